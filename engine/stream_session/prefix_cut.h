// Where the committed text ends inside a new decode of the same window, and the small cut helpers
// that the overlap stitching shares.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/stream_session/commit_units.h"

namespace orvel::streaming {

inline constexpr int PREFIX_ALIGN_MIN_UNITS = 8;
inline constexpr int PREFIX_ALIGN_UNITS_PER_EDIT = 30;
inline constexpr int PREFIX_ALIGN_MAX_EDITS = 4;
inline constexpr int PREFIX_TAIL_ANCHOR_MIN_UNITS = 6;
inline constexpr int PREFIX_SHORT_ANCHOR_MIN_UNITS = 3;

// The index in `new_units` at which the continuation after the committed text begins, found by an
// edit-tolerant alignment of the speech units or, failing that, a verbatim anchor; nullopt when no
// trustworthy place exists. `whole_cover`: `new_units` is a decode of all the audio the committed
// text came from (a decode from the stream's first sample), so the place that matches best is
// taken with up to a quarter of the committed units edited.
std::optional<std::size_t> prefix_overlap_cut(const Units& committed_units, const Units& new_units,
                                              bool whole_cover = false);

// Leading new speech units covering the committed speech units by the longest verbatim tail anchor.
std::optional<std::size_t> prefix_tail_anchor(const Units& base_speech, const Units& new_speech, int budget,
                                              int min_units = PREFIX_TAIL_ANCHOR_MIN_UNITS);

// Cut index in `new_units` after new speech unit number `best_j` (1-based); steps over the new
// decode's punctuation only when the committed text itself ends with a mark.
std::size_t prefix_cut_after(const Units& committed_units, const Units& new_units, const std::vector<int>& new_at,
                             std::size_t best_j);

// The units after counted speech unit `k` (1-based), without the punctuation right after it.
Units cut_repeat(const Units& new_units, const std::vector<int>& new_at, std::size_t k);

// The units that hold no Han character, with their positions.
SpeechUnits drop_han_reading(const Units& units, const std::vector<int>& at);

// Whether the last non-white-space unit of `base_units` sits at `anchor_index`.
bool base_tail_is_bare(const Units& base_units, int anchor_index);

// Whether the new decode begins with exactly one Han unit that glosses the English word before the
// overlap ("is" 是, "in" 在, ...).
bool k1_translation_gloss(const Units& base_canon, const Units& new_canon);

}  // namespace orvel::streaming
