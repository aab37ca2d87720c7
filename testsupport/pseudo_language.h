// The pseudo language, whose catalog (scripts/build-pseudo-catalog; ORVEL_PSEUDO_LOCALE_DIR, else the
// build tree's pseudo-locale folder above the test program) gives every interface text of the
// sources between "⟦" and "⟧": a text shown without being looked up stands out unmarked. Qt-free.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"
#include "testsupport/interface_language.h"

namespace orvel::testsupport {

// The pseudo language for the scope's life: its catalog in use, the folder it comes from named, and
// what was in use before put back at the end. `ready()` says whether the catalog was found.
class PseudoLanguageScope {
public:
    PseudoLanguageScope() {
        if (const char* before = std::getenv("ORVEL_LOCALE_DIR")) before_ = before;
        if (const auto dir = folder()) {
            setenv("ORVEL_LOCALE_DIR", dir->c_str(), 1);
            ready_ = text::InterfaceText::use("qps");
        }
    }
    ~PseudoLanguageScope() {
        if (before_)
            setenv("ORVEL_LOCALE_DIR", before_->c_str(), 1);
        else
            unsetenv("ORVEL_LOCALE_DIR");
    }
    PseudoLanguageScope(const PseudoLanguageScope&) = delete;
    PseudoLanguageScope& operator=(const PseudoLanguageScope&) = delete;

    bool ready() const { return ready_; }

private:
    static std::optional<std::filesystem::path> folder() {
        if (const char* dir = std::getenv("ORVEL_PSEUDO_LOCALE_DIR"); dir && *dir) return dir;
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return std::nullopt;
        for (auto up = program.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path())
            if (std::filesystem::exists(up / "pseudo-locale/qps/LC_MESSAGES/orvel.mo", error))
                return up / "pseudo-locale";
        return std::nullopt;
    }

    InterfaceLanguageScope language_;
    std::optional<std::string> before_;
    bool ready_ = false;
};

// Whether a text shown to the user came whole from the catalog: it opens with the mark and closes
// with its end (a placeholder's value may hold further marked texts).
inline bool lookedUp(const std::string& shown) {
    static const std::string open = "⟦", close = "⟧";
    return shown.size() >= open.size() + close.size() && shown.compare(0, open.size(), open) == 0 &&
           shown.compare(shown.size() - close.size(), close.size(), close) == 0;
}

// Whether a shown text holds a letter outside its marked pieces (a placeholder's value may hold
// further marked texts) once the given words (the user's, the product's name) are taken out: then it
// was never looked up.
inline bool hasUnmarkedLetters(std::string shown, const std::set<std::string>& words = {}) {
    std::vector<std::string> longestFirst(words.begin(), words.end());
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& word : longestFirst)
        for (std::size_t at; !word.empty() && (at = shown.find(word)) != std::string::npos;)
            shown.replace(at, word.size(), " ");
    static const std::string open = "⟦", close = "⟧";
    for (;;) {
        const auto start = shown.rfind(open);
        if (start == std::string::npos) break;
        const auto end = shown.find(close, start);
        if (end == std::string::npos) break;
        shown.replace(start, end + close.size() - start, " ");
    }
    for (const char32_t c : text::toU32(shown))
        if (u_isalpha(static_cast<UChar32>(c))) return true;
    return false;
}

}  // namespace orvel::testsupport
