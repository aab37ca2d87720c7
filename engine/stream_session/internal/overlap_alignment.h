// Tolerant comparisons of the end of earlier text with the start of a new decode: a scored unit
// alignment, and a comparison of both sides as fused lower-case strings.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "engine/stream_session/commit_units.h"

namespace orvel::engine::stream_session {

inline constexpr int OVERLAP_SEARCH_UNITS = 512;
inline constexpr int OVERLAP_ALIGN_UNITS = 128;
inline constexpr int OVERLAP_MIN_MATCHES = 8;
inline constexpr int FUSED_OVERLAP_MIN_CHARS = 8;

// How many leading head units repeat the end of the tail (0: no acceptable overlap).
std::size_t alignedOverlap(std::span<const Unit> tail, std::span<const Unit> head);

// The new units after an overlap of the fused lower-case strings of at least 8 code points that starts
// at an earlier unit's start and ends at a new unit's end; nullopt when there is none.
std::optional<Units> fusedCut(const Units& baseSpeech, const Units& newSpeech, const std::vector<int>& newAt,
                              const Units& newUnits);

}  // namespace orvel::engine::stream_session
