// Drops an English head word spoken before its Chinese equivalent at the very start of a transcript
// («For 对于这个问题» → «对于这个问题»).
#pragma once

#include <string>

namespace orvel::textcleanup {

struct HeadGlossCollapser {
    static std::string apply(const std::string& text);
};

}  // namespace orvel::textcleanup
