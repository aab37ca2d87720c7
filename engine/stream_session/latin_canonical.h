// A canonical form of speech units in which differences of Latin spelling vanish (letter case,
// spelled-out letters, a split-off s, erhua; with `numbers` also digits against Chinese numerals and
// glued numbers), used only to compare two decodes; and the aligned cut of a new decode.
#pragma once

#include <optional>
#include <vector>

#include "engine/stream_session/commit_units.h"

namespace orvel::streaming {

// The canonical units, each with the full-list position after which a cut keeps what follows
// (one less than a given position for the earlier pieces of a split run, so possibly -1).
SpeechUnits canonicalize_latin(const Units& units, const std::vector<int>& at, bool numbers = false);

// The new units after the aligned overlap of the last 128 earlier and first 128 new speech units.
std::optional<Units> aligned_cut(const Units& base_speech, const Units& new_speech, const std::vector<int>& new_at,
                                 const Units& new_units);

}  // namespace orvel::streaming
