// Joins a window decode onto the text committed before the window when the audio positions of that
// text say how much of it the window heard again: the whole overlap is aligned, tolerating the words
// the new decode heard otherwise, so a short repeat at the seam cannot pass for it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {

// What the window's audio holds of the base, estimated from where the base's words were heard.
struct HeardAgain {
    double units = 0.0;        // speech units at the end of the base that lie in the window's audio
    double beyondShare = 1.0;  // share of the window's audio after the end of the base, in [0, 1]
};

// How many leading head units (at most `mostHeadUnits`) the tail's end is aligned to across the whole
// overlap, where the overlap holds at least `leastTailUnits` tail units and half of its tail units
// match; nullopt when no such alignment exists. Of ends that align as well, the one nearest
// `aroundHeadUnits` (the head units the base's audio is expected to hold), the shorter on a draw.
std::optional<std::size_t> heardOverlap(const Units& tail, const Units& head, double leastTailUnits,
                                        std::size_t mostHeadUnits = SIZE_MAX, double aroundHeadUnits = 0.0);

// The tail of `newUnits` after the base, as strip_overlap gives it, with the overlap found where the
// window heard the base again. A cut that would keep a repeat of the base, or no cut at all, keeps only
// the share of the decode that lies beyond the base's audio.
Units strip_heard_overlap(const Units& baseUnits, const Units& newUnits, const HeardAgain& heard,
                          const StreamSettings& settings = streamSettings());

}  // namespace orvel::engine::stream_session
