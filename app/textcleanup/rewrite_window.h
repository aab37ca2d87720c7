// The log excerpt of one rewrite: "was=" with the changed stretch before, " now=" with it after, each
// with a few characters of context, so a log line shows what a pass did without the whole dictation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace orvel::textcleanup {

struct RewriteWindow {
    // Characters of context on each side that every logged rewrite carries.
    static constexpr std::size_t kContextCharacters = 12;

    // None when the texts are equal. Line feeds in the excerpts become blanks, so one rewrite stays one log line.
    static std::optional<std::string> describe(const std::string& before, const std::string& after,
                                               std::size_t window = kContextCharacters);
};

}  // namespace orvel::textcleanup
