// Joins a Latin name and a known extension whose dot was spoken or cut by a sentence mark
// («readme dot md», «config 点 json», «readme. md») back into «readme.md».
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

struct LatinDotNormalizer {
    struct OrphanRejoin {
        std::string old;          // the pasted text to replace
        std::string replacement;  // the same text with the name rejoined to its extension
        std::string remainder;    // what is left of the next chunk
    };

    static const std::vector<std::string>& extensions();
    static const std::vector<std::string>& extensionsAfterDian();

    // An early step before polishing.
    static std::string apply(const std::string& text);
    // After polishing: rejoins names the model split at a dot, for extensions the raw transcript carried.
    static std::string repairAfterPolish(const std::string& polished, const std::string& raw);
    // At the seam of two streamed chunks, when the first was cut at a spoken dot.
    static std::optional<OrphanRejoin> orphanRejoin(const std::optional<std::string>& lastPasted,
                                                    const std::string& next, bool cutBySpokenDot);

    // The extension group: optional dotted name parts and one of the words, not followed by a letter or digit.
    static std::string right(const std::vector<std::string>& words, bool caseInsensitive);
    static std::string join(const std::string& text, const text::Regex& rule);
    static std::string joinUntilStable(const std::string& text, const std::vector<const text::Regex*>& rules);
    static std::vector<std::string> extensionsCarried(const std::string& raw);
};

}  // namespace orvel::textcleanup
