#include "app/textcleanup/latin_stutter_collapser.h"

#include "app/shared/unicode_text.h"

namespace orvel::textcleanup {
namespace {

// Word characters: Latin-1 letters, ASCII letters and digits, apostrophes and the hyphen.
#define ORVEL_WORD_CHARS "\\x{00C0}-\\x{00FF}A-Za-z0-9'\\x{2019}\\-"

constexpr int kMaxPairPasses = 8;  // each pass halves a run: 256 copies collapse completely

const text::Regex& pair() {
    static const text::Regex regex(std::string("(?<![" ORVEL_WORD_CHARS "])(") +
                                       "[\\x{00C0}-\\x{00FF}A-Za-z][" ORVEL_WORD_CHARS "]+" +
                                       ")([,，][ \\t]*|[ \\t]+)\\1(?![" ORVEL_WORD_CHARS "])",
                                   text::Regex::kCaseless);
    return regex;
}

const text::Regex& pronounPair() {
    static const text::Regex regex("(?<![" ORVEL_WORD_CHARS "])I(?:[,，][ \\t]*|[ \\t]+)(?=I(?![" ORVEL_WORD_CHARS
                                   "]))");
    return regex;
}

#undef ORVEL_WORD_CHARS

}  // namespace

std::string LatinStutterCollapser::apply(const std::string& text) {
    std::string out = pronounPair().replaceAll(text, "");
    if (!pair().matches(out)) return out;
    for (int pass = 0; pass < kMaxPairPasses; ++pass) {
        std::string next = pair().replaceAll(out, "$1");
        if (next == out) break;
        out = std::move(next);
    }
    return out;
}

}  // namespace orvel::textcleanup
