// Joins a new window decode onto the text committed before the window without repeating it: a cascade
// of comparisons from the strictest to the most tolerant finds the repeat, and the seam decides what
// goes between the two texts.
#pragma once

#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::streaming {

// The units that follow the base: the seam, then the rest of the new decode.
Units join_overlap(const Units& base_units, const Units& new_units, const StreamSettings& settings = stream_settings());

// A tail of `new_units`: all of it when nothing repeats the base, possibly empty when all of it does.
Units strip_overlap(const Units& base_units, const Units& new_units, const StreamSettings& settings = stream_settings());

// Nothing, one space, or the punctuation run that strip_overlap removed just before `kept`.
Units seam_prefix(const Units& base_units, const Units& new_units, const Units& kept);

}  // namespace orvel::streaming
