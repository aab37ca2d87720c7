// Commit units: a run of Latin letters and digits, or any other single code point. Every comparison
// and commit decision of a stream counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::engine::stream_session {

using Unit = std::u32string;
using Units = std::vector<Unit>;

// Speech units of a unit list with the index of each in the full list.
struct SpeechUnits {
    Units units;
    std::vector<int> at;
};

Units split_units(std::u32string_view text);
std::size_t common_prefix_len(const Units& a, const Units& b);
// Index just after the last boundary mark among the first `limit` units; 0 when there is none.
std::size_t lastBoundaryEnd(const Units& units, long limit);
SpeechUnits speechOnly(const Units& units);
// Whether the unit at j (or after it, when it is 儿) begins a number.
bool opensADigit(const Units& units, std::size_t j);

std::u32string joinUnits(const Units& units);
std::u32string joinUnits(const Units& units, std::size_t from, std::size_t to);

}  // namespace orvel::engine::stream_session
