// The text a user gets for a transcript: the review commands run as a user runs them, so every case
// goes through the whole preparation chain (and, for English the recogniser heard, the engine's shape).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvel_build_paths.h"

namespace orvel::polish::testing {

// `input` quoted for the shell: every "'" closes the quote, adds an escaped one and opens it again.
inline std::string shellQuoted(const std::string& input) {
    std::string out = "'";
    for (char c : input) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The second line of orvel-polish's answer: the delivered text.
inline std::string deliveredLine(const std::string& out) {
    const std::size_t first = out.find('\n');
    if (first == std::string::npos) return out;
    return out.substr(first + 1, out.find('\n', first + 1) - first - 1);
}

// A transcript as the recogniser or a transcription server wrote it, delivered without a polish backend.
inline std::string delivered(const std::string& transcript) {
    return deliveredLine(commandOutput("printf '%s' " + shellQuoted(transcript) + " | " ORVEL_POLISH_TOOL
                                       " --no-polish-backend 2>/dev/null"));
}

// Bare words as the English recogniser hears them (lower case, no marks): shaped by the engine, then
// delivered.
inline std::string heardAndDelivered(const std::string& words) {
    return deliveredLine(commandOutput("printf '%s' " + shellQuoted(words) + " | " ORVEL_TEXTPASS_TOOL
                                       " english-shape | " ORVEL_POLISH_TOOL " --no-polish-backend 2>/dev/null"));
}

// What the engine sends for bare recogniser words.
inline std::string shapedByEngine(const std::string& words) {
    return commandOutput("printf '%s' " + shellQuoted(words) + " | " ORVEL_TEXTPASS_TOOL " english-shape 2>/dev/null");
}

struct DeliveredCase {
    std::string said;
    std::string delivered;
};

template <typename Road>
void expectDelivered(Road road, const std::vector<DeliveredCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(road(c.said), c.delivered) << "said: " << c.said;
}

}  // namespace orvel::polish::testing
