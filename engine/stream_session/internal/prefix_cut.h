// Where the committed text ends inside a new decode of the same window, and the small cut helpers
// that the overlap stitching shares.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/stream_session/commit_units.h"

namespace orvel::engine::stream_session {

inline constexpr int PREFIX_ALIGN_MIN_UNITS = 8;
inline constexpr int PREFIX_ALIGN_UNITS_PER_EDIT = 30;
inline constexpr int PREFIX_ALIGN_MAX_EDITS = 4;
inline constexpr int PREFIX_TAIL_ANCHOR_MIN_UNITS = 6;
inline constexpr int PREFIX_SHORT_ANCHOR_MIN_UNITS = 3;

// The index in `newUnits` at which the continuation after the committed text begins, found by an
// edit-tolerant alignment of the speech units or, failing that, a verbatim anchor; nullopt when no
// trustworthy place exists. `wholeCover`: `newUnits` is a decode of all the audio the committed
// text came from (a decode from the stream's first sample), so the place that matches best is
// taken with up to a quarter of the committed units edited.
std::optional<std::size_t> prefixOverlapCut(const Units& committedUnits, const Units& newUnits,
                                            bool wholeCover = false);

// Leading new speech units covering the committed speech units by the longest verbatim tail anchor.
std::optional<std::size_t> prefixTailAnchor(const Units& baseSpeech, const Units& newSpeech, int budget,
                                            int minUnits = PREFIX_TAIL_ANCHOR_MIN_UNITS);

// Cut index in `newUnits` after new speech unit number `bestJ` (1-based); steps over the new
// decode's punctuation only when the committed text itself ends with a mark.
std::size_t prefixCutAfter(const Units& committedUnits, const Units& newUnits, const std::vector<int>& newAt,
                           std::size_t bestJ);

// The units after counted speech unit `k` (1-based), without the punctuation right after it.
Units cutRepeat(const Units& newUnits, const std::vector<int>& newAt, std::size_t k);

// The units that hold no Han character, with their positions.
SpeechUnits dropHanReading(const Units& units, const std::vector<int>& at);

// Whether the last non-white-space unit of `baseUnits` sits at `anchorIndex`.
bool baseTailIsBare(const Units& baseUnits, int anchorIndex);

// Whether the new decode begins with exactly one Han unit that glosses the English word before the
// overlap ("is" 是, "in" 在, ...).
bool k1TranslationGloss(const Units& baseCanon, const Units& newCanon);

}  // namespace orvel::engine::stream_session
