// Joins a new window decode onto the text committed before the window without repeating it: a cascade
// of comparisons from the strictest to the most tolerant finds the repeat, and the seam decides what
// goes between the two texts.
#pragma once

#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {

// The units that follow the base: the seam, then the rest of the new decode.
Units join_overlap(const Units& baseUnits, const Units& newUnits, const StreamSettings& settings = streamSettings());

// A tail of `newUnits`: all of it when nothing repeats the base, possibly empty when all of it does.
Units strip_overlap(const Units& baseUnits, const Units& newUnits, const StreamSettings& settings = streamSettings());

// Nothing, one space, or the punctuation run that strip_overlap removed just before `kept`.
Units seamPrefix(const Units& baseUnits, const Units& newUnits, const Units& kept);

}  // namespace orvel::engine::stream_session
