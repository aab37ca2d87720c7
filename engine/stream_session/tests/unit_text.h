// Test helpers: unit lists written as UTF-8 strings and shown as "a|b|c" so failures read plainly.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/stream_session/commit_units.h"

namespace orvel::engine::stream_session::testing {

inline Units unitsOf(std::initializer_list<std::string_view> parts) {
    Units units;
    for (std::string_view part : parts) units.push_back(text::toU32(part));
    return units;
}

inline Units split(std::string_view text) { return split_units(text::toU32(text)); }

inline std::string show(const Units& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i > 0) out += '|';
        out += text::toUtf8(units[i]);
    }
    return out;
}

inline std::string textOf(const Units& units) { return text::toUtf8(joinUnits(units)); }

}  // namespace orvel::engine::stream_session::testing
