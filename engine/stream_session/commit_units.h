// Commit units: a run of Latin letters and digits, or any other single code point. Every comparison
// and commit decision of a stream counts them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::streaming {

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
std::size_t last_boundary_end(const Units& units, long limit);
SpeechUnits speech_only(const Units& units);
// Whether the unit at j (or after it, when it is 儿) begins a number.
bool opens_a_digit(const Units& units, std::size_t j);

std::u32string join_units(const Units& units);
std::u32string join_units(const Units& units, std::size_t from, std::size_t to);

}  // namespace orvel::streaming
