// Tidies what the polish leaves: a pause mark next to a terminal mark («好的，。» → «好的。») and a
// terminal written twice («真的吗？？» → «真的吗？»); "…" never collapses.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct PunctuationPairCollapser {
    static std::string apply(const std::string& text);
};

}  // namespace orvel::textcleanup
