// Character counting and cutting for the live cursor delivery's roles: lengths and cuts are in
// user-perceived characters, measured from the end so the cost does not grow with the dictation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvel::livedelivery::delivery_text {

std::int64_t chars(const std::string& t);
std::string n(std::int64_t v);
std::string dropFirst(const std::string& t, std::size_t count);
std::string dropLast(const std::string& t, std::size_t count);
std::string lastChars(const std::string& t, std::size_t count);
// The text before the last `count` characters, cut to as much as its prior context can use.
std::string contextBefore(const std::string& t, std::size_t count);

}  // namespace orvel::livedelivery::delivery_text
