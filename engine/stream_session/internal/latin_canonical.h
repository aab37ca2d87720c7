// A canonical form of speech units in which differences of Latin spelling vanish (letter case,
// spelled-out letters, a split-off s, erhua; with `numbers` also digits against Chinese numerals and
// glued numbers), used only to compare two decodes; and the aligned cut of a new decode.
#pragma once

#include <optional>
#include <vector>

#include "engine/stream_session/commit_units.h"

namespace orvel::engine::stream_session {

// The canonical units, each with the full-list position after which a cut keeps what follows
// (one less than a given position for the earlier pieces of a split run, so possibly -1).
SpeechUnits canonicalizeLatin(const Units& units, const std::vector<int>& at, bool numbers = false);

// The new units after the aligned overlap of the last 128 earlier and first 128 new speech units.
std::optional<Units> alignedCut(const Units& baseSpeech, const Units& newSpeech, const std::vector<int>& newAt,
                                const Units& newUnits);

}  // namespace orvel::engine::stream_session
