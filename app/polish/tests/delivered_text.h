// The text a user gets for a transcript: the review commands run as a user runs them, so every case
// goes through the whole preparation chain (and, for English the recogniser heard, the engine's shape).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "orvel_build_paths.h"
#include "testsupport/shell_command.h"

namespace orvel::polish::testing {

using orvel::testsupport::shellQuoted;

inline std::string commandOutput(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A command that crashes, or is not there, has delivered nothing, whatever it wrote first.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": wait status " << status;
    return out;
}

// The second line of orvel-polish's answer: the delivered text.
inline std::string deliveredLine(const std::string& out) {
    const std::size_t first = out.find('\n');
    if (first == std::string::npos) return out;
    return out.substr(first + 1, out.find('\n', first + 1) - first - 1);
}

using Road = std::function<std::string(const std::string&)>;

// A transcript as a transcription server wrote it, delivered without a polish backend to a user whose
// spoken languages are `languages` ("de", "en,de"). The languages are pinned, so the machine's own
// language never decides a case.
inline Road deliveredFor(const std::string& languages) {
    return [languages](const std::string& transcript) {
        return deliveredLine(commandOutput(
            "printf '%s' " + shellQuoted(transcript) +
            " | " ORVEL_POLISH_TOOL " --no-polish-backend --recogniser server --setting SpokenLanguages=" + languages +
            " 2>/dev/null"));
    };
}

// The same for a speaker of English.
inline std::string delivered(const std::string& transcript) { return deliveredFor("en")(transcript); }

// Bare words as the English recogniser hears them (lower case, no marks): shaped by the engine, then
// delivered to a speaker of English.
inline std::string heardAndDelivered(const std::string& words) {
    return deliveredLine(
        commandOutput("printf '%s' " + shellQuoted(words) +
                      " | " ORVEL_TEXTPASS_TOOL " english-shape | " ORVEL_POLISH_TOOL
                      " --no-polish-backend --recogniser english --setting SpokenLanguages=en 2>/dev/null"));
}

// Bare recogniser words delivered to a user who never chose spoken languages, on a desktop whose
// language is `lang` ("de_DE.UTF-8"): the spoken languages are guessed from it.
inline Road heardOnADesktopIn(const std::string& lang) {
    return [lang](const std::string& words) {
        return deliveredLine(commandOutput(
            "printf '%s' " + shellQuoted(words) +
            " | " ORVEL_TEXTPASS_TOOL " english-shape | env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + lang +
            " " ORVEL_POLISH_TOOL " --no-polish-backend --recogniser english 2>/dev/null"));
    };
}

// A transcription server's text delivered on such a desktop.
inline Road deliveredOnADesktopIn(const std::string& lang) {
    return [lang](const std::string& transcript) {
        return deliveredLine(commandOutput(
            "printf '%s' " + shellQuoted(transcript) + " | env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + lang +
            " " ORVEL_POLISH_TOOL " --no-polish-backend --recogniser server 2>/dev/null"));
    };
}

// A transcription server's text delivered to a user whose spoken languages are `languages`, on a
// desktop whose language is `lang`.
inline Road deliveredForOnADesktopIn(const std::string& languages, const std::string& lang) {
    return [languages, lang](const std::string& transcript) {
        return deliveredLine(commandOutput(
            "printf '%s' " + shellQuoted(transcript) + " | env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=" + lang +
            " " ORVEL_POLISH_TOOL " --no-polish-backend --recogniser server --setting SpokenLanguages=" + languages +
            " 2>/dev/null"));
    };
}

// What the engine sends for bare recogniser words.
inline std::string shapedByEngine(const std::string& words) {
    return commandOutput("printf '%s' " + shellQuoted(words) + " | " ORVEL_TEXTPASS_TOOL " english-shape 2>/dev/null");
}

struct DeliveredCase {
    std::string said;
    std::string delivered;
};

template <typename Deliver>
void expectDelivered(Deliver road, const std::vector<DeliveredCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(road(c.said), c.delivered) << "said: " << c.said;
}

// One row delivered to a speaker of each of `languages` ("en", "de"): the same text whether the user
// set the sentence's own language or English.
struct DeliveredRow {
    std::vector<std::string> languages;
    std::string said;
    std::string delivered;
};

inline void expectDeliveredTo(const std::vector<DeliveredRow>& rows) {
    for (const auto& row : rows) {
        for (const auto& language : row.languages) {
            EXPECT_EQ(deliveredFor(language)(row.said), row.delivered)
                << "said: " << row.said << " (to a speaker of " << language << ")";
        }
    }
}

}  // namespace orvel::polish::testing
