// Five ordered rewrite rules over spoken Chinese decimals.
#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"

#include <utility>
#include <vector>

namespace orvel::numbers {

namespace {

using text::Regex;

// The rules run in this order, each on the result of the one before. For .三.点五 the first removes
// the leading dot and the second the inner one, giving 三点五.
const std::vector<std::pair<Regex, std::string>>& rules() {
    static const std::vector<std::pair<Regex, std::string>> instance = [] {
        // The lookahead excludes counted actions and things, so 点一下 is not taken for a decimal.
        const std::string tail = "点儿?[零一二三四五六七八九](?![下个次遍])";
        std::vector<std::pair<Regex, std::string>> r;
        r.emplace_back(Regex("(^|\\p{Han})\\.([零一二三四五六七八九])(?=\\.?" + tail + ")"), "$1$2");
        r.emplace_back(Regex("([零一二三四五六七八九])\\.(?=" + tail + ")"), "$1");
        // Handles a dot after the spoken point: 三点.五 becomes 三点五.
        r.emplace_back(Regex("(点儿?)\\.(?=[零一二三四五六七八九])"), "$1");
        r.emplace_back(Regex("(?<![零一二三四五六七八九十百千万亿第])([零一二三四五六七八九]点儿?)、"
                             "(?=[零一二三四五六七八九]点儿?[零一二三四五六七八九])"),
                       "$1");
        r.emplace_back(Regex("(?<![零一二三四五六七八九十百千万亿第点])([零一二三四五六七八九])、"
                             "(?=[零一二三四五六七八九]点儿?[零一二三四五六七八九])"),
                       "$1点");
        return r;
    }();
    return instance;
}

}  // namespace

// Matches text that ends in a lone digit with 点 or 点儿, where a decimal may have been cut. 二十三点
// does not match.
const text::Regex& ChineseNumeralStrayDotNormalizer::seamCutGuard() {
    static const Regex guard("(?<![零一二三四五六七八九十百千万亿第])[零一二三四五六七八九]点儿?$");
    return guard;
}

std::string ChineseNumeralStrayDotNormalizer::apply(std::string_view input) {
    // Every rule needs 点 and also a dot or 、, so other text can skip the regexes.
    if (input.find("点") == std::string_view::npos) return std::string(input);
    if (input.find('.') == std::string_view::npos && input.find("、") == std::string_view::npos) {
        return std::string(input);
    }
    std::string out(input);
    for (const auto& [pattern, templ] : rules()) out = pattern.replaceAll(out, templ);
    return out;
}

}  // namespace orvel::numbers
