// Small deterministic repairs of a model reply: an editor's note cut off, invented Traditional
// characters turned back, bracketed additions refused, and spaces between CJK characters removed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::polish {

struct PolishCommentaryStripper {
    static std::string strip(const std::string& reply);
};

struct PolishScriptDriftGuard {
    static std::string revertInventedTraditional(const std::string& original, const std::string& polished);
};

struct StreamingCommentaryGuard {
    struct Admission {
        std::string text;
        std::vector<std::string> refusedSpans;
    };
    static std::vector<std::string> bracketSpans(const std::string& text);
    static Admission admit(const std::string& original, const std::string& polished);
};

struct PolishHanSpaceStripper {
    static std::string strip(const std::string& text);
};

}  // namespace orvel::polish
