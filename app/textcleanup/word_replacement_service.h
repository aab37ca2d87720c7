// Applies the user's rewrite rules: every spoken form of a trigger, in any letter case, becomes the
// replacement. Forms in Latin script match whole words only; forms in scripts written without
// spaces (Chinese, Japanese, Thai, Korean syllables) match anywhere.
#pragma once

#include <string>
#include <vector>

#include "app/textcleanup/rewrite_rule_source.h"

namespace orvel::textcleanup {

class WordReplacementService {
public:
    // A text is left as it is when the rules cannot be read.
    static std::string applyReplacements(const std::string& text, const RewriteRuleSource& rules);
    static std::string applyReplacements(const std::string& text, const std::vector<RewriteRule>& rules);
};

}  // namespace orvel::textcleanup
