// Percent words of Chinese, English, German, the Romance languages, Russian, Japanese and Korean.
#include "app/numbers/percent_form_normalizer.h"

#include <utility>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

using text::Regex;

// Rewrites digits beside a percent word as digits with a sign, through regexes compiled once on
// first use. A plain substring check lets texts without such a word return before the patterns are
// touched. The replacements then run one after another on the same string. Apart from a single Han
// digit before パーセント, the number must already be in digits, so 百分之五十 passes through unchanged.
struct Patterns {
    Regex chinese{"百分之[ \\t]*(\\d+(?:[.,]\\d+)?)"};
    Regex english{"(?<![A-Za-zÄÖÜäöüß])(\\d+(?:[.,]\\d+)?)[ \\t]+percent(?![A-Za-zÄÖÜäöüß])", Regex::kCaseless};
    Regex german{"(?<![A-Za-zÄÖÜäöüß])(\\d+(?:[.,]\\d+)?)[ \\t]+prozent(?![A-Za-zÄÖÜäöüß])", Regex::kCaseless};
    // The lookbehind refuses the tail of a longer numeral; without it 二十五パーセント would become 二十5%.
    Regex japaneseSingleDigit{"(?<![零〇一二两三四五六七八九十百千万点])([零〇一二三四五六七八九十])[ \\t]*パーセント"};
    std::vector<std::pair<Regex, std::string>> others;

    Patterns() {
        // Digits, dots and commas are barred before the number so that a match cannot begin in its
        // middle: '1.234.567 por ciento' stays as it is.
        const std::string prefix = "(?<![A-Za-zÄÖÜäöüßА-яЁё0-9.,])(\\d+(?:[.,]\\d+)?)[ \\t]+";
        // No letter may follow, so 'процентный' is not cut after 'процент'.
        const std::string suffix = "(?![A-Za-zÀ-ÿА-яЁё])";
        const std::pair<const char*, const char*> words[] = {
            {"pour[ \\t]*cent", "$1 %"},     // French
            {"por[ \\t]*ciento", "$1 %"},    // Spanish
            {"per[ \\t]*cento", "$1%"},      // Italian
            {"por[ \\t]+cento", "$1%"},      // Portuguese needs the space: porcento is no word
            {"процент(?:а|ов|ы)?", "$1 %"},  // Russian
        };
        for (const auto& [word, templ] : words)
            others.emplace_back(Regex(prefix + word + suffix, Regex::kCaseless), templ);
        others.emplace_back(Regex("(\\d+(?:[.,]\\d+)?)[ \\t]*(?:パーセント|퍼센트)"), "$1%");
    }
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// Covers the same twelve characters as the japaneseSingleDigit class; one added only there would
// come back unconverted.
std::string hanDigit(const std::string& c) {
    static const std::pair<const char*, const char*> table[] = {{"零", "0"}, {"〇", "0"}, {"一", "1"}, {"二", "2"},
                                                                {"三", "3"}, {"四", "4"}, {"五", "5"}, {"六", "6"},
                                                                {"七", "7"}, {"八", "8"}, {"九", "9"}, {"十", "10"}};
    for (const auto& [han, digits] : table) {
        if (c == han) return digits;
    }
    return c;
}

bool mayHoldPercent(std::string_view input) {
    if (input.find("百分之") != std::string_view::npos || input.find("パーセント") != std::string_view::npos ||
        input.find("퍼센트") != std::string_view::npos) {
        return true;
    }
    const std::string lower = text::toLower(input);
    // 'cent' also covers the French, Italian and Portuguese forms, but not 'ciento'. Extra hits
    // such as 'center' only cost time, whereas a percent word added to Patterns and not matched
    // here would never be replaced.
    for (const char* word : {"percent", "prozent", "cent", "ciento", "процент"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::string PercentFormNormalizer::apply(std::string_view input) {
    if (!mayHoldPercent(input)) return std::string(input);
    const Patterns& p = patterns();
    std::string out = p.chinese.replaceAll(input, "$1%");
    out = p.english.replaceAll(out, "$1%");
    out = p.german.replaceAll(out, "$1 %");
    const auto matches = p.japaneseSingleDigit.searchAll(out);
    // Offsets refer to out before the edits, so the last match goes first: 三パーセント shrinks from 18
    // bytes to 2, which would shift the matches behind it.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        out.replace(it->begin(), it->end() - it->begin(), hanDigit(it->str(out, 1)) + "%");
    }
    for (const auto& [pattern, templ] : p.others) out = pattern.replaceAll(out, templ);
    return out;
}

}  // namespace orvel::numbers
