/*
 * Looks at the characters around a Han span to tell whether they make it plain Chinese, and walks
 * a text window by window for callers that rewrite such spans. The four context checks only read
 * the text and work in character positions, not bytes: two walk backwards from an index, and two
 * take a half-open range from lo to hi and look at both sides of it. The scan alone takes the text
 * as mutable. The quantity, time and spatial checks read constant tables built on first use.
 */
#include "app/textcleanup/internal/ordinary_han_usage.h"

#include <algorithm>
#include <vector>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

struct Tables {
    CharacterSet numerals{"零", "〇", "两", "半", "几", "多", "数", "十", "百", "千", "万", "亿",
                          "九", "七", "五", "三", "一", "二", "四", "六", "八", "%",  "％"};
    CharacterSet units{"秒", "钟", "分", "点", "时", "小", "天", "日", "周", "号", "月", "年", "岁", "个", "次",
                       "倍", "成", "度", "折", "级", "种", "组", "步", "轮", "批", "米", "平", "方", "里", "寸",
                       "尺", "层", "间", "套", "克", "斤", "吨", "升", "元", "块", "欧", "刀", "磅", "人", "位",
                       "名", "家", "台", "件", "条", "项", "份", "张", "本", "页", "行", "字", "篇"};
    CharacterSet timeUnits{"秒", "钟", "分", "点", "时", "小", "天", "日", "周",
                           "号", "月", "年", "岁", "星", "期", "礼", "拜"};
    std::vector<std::string> relativeMarkers{"以前", "以后", "之前", "之后", "以内", "之内", "前", "后", "内"};
    CharacterSet directions{"左", "右", "上", "下", "前", "后", "内", "外", "里", "东", "西", "南", "北"};
    std::vector<std::string> spatialFollowers{"两",   "对",   "平衡", "摇摆", "排列", "滑动", "移动",
                                              "翻转", "镜像", "居中", "间距", "结构", "布局", "分栏",
                                              "方向", "各",   "左",   "右",   "上",   "下"};
    std::vector<std::string> spatialProperties{"距离", "长度", "间距", "宽度", "边距",
                                               "位置", "方向", "留白", "空白", "高度"};
    std::vector<std::string> spatialPreceders{"前后", "上下", "左右", "内外"};
    std::vector<std::string> swapVerbs{"调换", "互换", "对调", "颠倒"};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

constexpr std::size_t kMaxSkippedUnits = 3;
constexpr std::size_t kMaxSkippedTimeUnits = 2;
constexpr std::size_t kSpatialLookahead = 8;  // characters
constexpr std::size_t kSpatialLookbehind = 2;

bool isSpace(const std::string& c) { return c == " "; }

// The numeric type covers digits; the table lets in entries such as "%" that have none, so the
// position after "50%" counts as following a quantity.
bool isNumeral(const std::string& c) { return hasNumericType(firstScalar(c)) || tables().numerals.count(c) > 0; }

bool spells(const Characters& chars, std::size_t from, const std::string& word) {
    const Characters w = characters(word);
    if (from + w.size() > chars.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k) {
        if (chars[from + k] != w[k]) return false;
    }
    return true;
}

}  // namespace

// The scalar count is tested first because firstScalar looks at one scalar only: an ideograph
// followed by a variation selector would otherwise pass.
bool OrdinaryHanUsage::isSingleScalarHan(std::string_view character) {
    if (!isSingleScalar(character)) return false;
    return text::CharacterClass::isHanIdeograph(firstScalar(character));
}

// Calls `visit` only at starts where the next `width` characters are all Han. The visitor receives
// just the position, so one that rewrites needs its own access to `chars`, and the size is read
// again on each pass because it may have changed. It returns how far to move on, counted from the
// start in the text as it then stands, or nothing to move on by one. The result is true once a
// visit has returned a step; a width of zero visits nothing.
bool OrdinaryHanUsage::scanHanWindows(Characters& chars, std::size_t width,
                                      const std::function<std::optional<std::size_t>(std::size_t start)>& visit) {
    bool rewritten = false;
    std::size_t i = 0;
    while (width > 0 && i + width <= chars.size()) {
        // With width 3 and "诺a迪", the count stops at 1, so the scan moves on by 2 and resumes at
        // "迪".
        std::size_t han = 0;
        while (han < width && isSingleScalarHan(chars[i + han])) ++han;
        if (han < width) {
            i += han + 1;  // no window that holds this character is all Han
            continue;
        }
        if (const auto stepPast = visit(i)) {
            i += *stepPast;
            rewritten = true;
        } else {
            ++i;
        }
    }
    return rewritten;
}

// Walks back from `index` over spaces, then up to three unit characters, then spaces again, and
// asks whether a numeral stands there. For "三平方米" with index 4 it skips "米", "方" and "平" and lands
// on "三", so the answer is true. Reaching the start of the text without a numeral gives false.
bool OrdinaryHanUsage::followsAQuantity(const Characters& chars, std::size_t index) {
    long k = static_cast<long>(index) - 1;
    while (k >= 0 && isSpace(chars[static_cast<std::size_t>(k)])) --k;
    if (k < 0) return false;
    std::size_t skipped = 0;
    while (skipped < kMaxSkippedUnits && tables().units.count(chars[static_cast<std::size_t>(k)])) {
        if (k == 0) return false;  // a unit with nothing before it
        --k;
        ++skipped;
    }
    while (isSpace(chars[static_cast<std::size_t>(k)])) {
        if (k == 0) return false;
        --k;
    }
    return isNumeral(chars[static_cast<std::size_t>(k)]);
}

// Looks for a numeral, one to three time-unit characters and a relative marker ending just before
// `index`, with spaces allowed before the index and after the numeral.
bool OrdinaryHanUsage::followsATimeCountedFromNow(const Characters& chars, std::size_t index) {
    const Tables& t = tables();
    std::size_t e = index;
    while (e > 0 && isSpace(chars[e - 1])) --e;
    // A marker that fails only moves the search on to the next, so a short marker cannot hide a
    // longer one: in "三天以后", "后" alone fails because "以" is no time unit, while "以后" matches.
    for (const std::string& marker : t.relativeMarkers) {
        const std::size_t length = characters(marker).size();
        if (e < length + 1) continue;
        const std::size_t s = e - length;
        if (!spells(chars, s, marker)) continue;
        // The unit must itself have a character before it; this also keeps s − 2, the start of the
        // next walk, from going below zero.
        if (!t.timeUnits.count(chars[s - 1]) || s - 1 == 0) continue;
        long j = static_cast<long>(s) - 2;
        bool exhausted = false;
        // In "三个月后", "月" has already been accepted as the unit, so this loop skips "个" and stops
        // on "三".
        for (std::size_t skip = 0; skip < kMaxSkippedTimeUnits; ++skip) {
            const std::string& c = chars[static_cast<std::size_t>(j)];
            if (!(t.timeUnits.count(c) || c == "个")) break;
            if (j == 0) {
                exhausted = true;
                break;
            }
            --j;
        }
        if (exhausted) continue;
        while (j >= 0 && isSpace(chars[static_cast<std::size_t>(j)])) --j;
        if (j < 0) continue;
        if (isNumeral(chars[static_cast<std::size_t>(j)])) return true;
    }
    return false;
}

// Widens the span by one or two Han characters, to one side at a time, and asks the lexicon about
// each result. The range is half-open, so chars[hi] is the first character after the span.
bool OrdinaryHanUsage::isPartOfALongerWord(const Characters& chars, std::size_t lo, std::size_t hi,
                                           const std::function<bool(const std::string&)>& isLexiconWord) {
    const std::string span = joined(chars, lo, hi);
    // Takes a signed index so that lo − 1 and lo − 2 may fall below zero and be refused here. The
    // conditions below call it before they index `chars`, and that order keeps the reads in range.
    auto hanAt = [&](long i) {
        return i >= 0 && static_cast<std::size_t>(i) < chars.size() &&
               isSingleScalarHan(chars[static_cast<std::size_t>(i)]);
    };
    const long l = static_cast<long>(lo);
    const long h = static_cast<long>(hi);
    if (hanAt(h) && isLexiconWord(span + chars[hi])) return true;
    if (hanAt(l - 1) && isLexiconWord(chars[lo - 1] + span)) return true;
    if (hanAt(h) && hanAt(h + 1) && isLexiconWord(span + chars[hi] + chars[hi + 1])) return true;
    if (hanAt(l - 1) && hanAt(l - 2) && isLexiconWord(chars[lo - 2] + chars[lo - 1] + span)) return true;
    return false;
}

// Requires every character of the span to be a direction, then needs one sign of layout talk
// nearby. With "左右" as the span, "左右的间距" passes through the property list, and "前后左右" through the
// pair just before it.
bool OrdinaryHanUsage::isSpatial(const Characters& chars, std::size_t lo, std::size_t hi) {
    const Tables& t = tables();
    for (std::size_t k = lo; k < hi; ++k) {
        if (!t.directions.count(chars[k])) return false;
    }
    const std::string after = joined(chars, hi, std::min(chars.size(), hi + kSpatialLookahead));
    const std::string before = joined(chars, lo >= kSpatialLookbehind ? lo - kSpatialLookbehind : 0, lo);
    for (const std::string& f : t.spatialFollowers) {
        if (text::startsWith(after, f)) return true;
    }
    if (text::startsWith(after, "的")) {
        // substr counts bytes, so the encoded length of "的" is cut off rather than 1.
        const std::string rest = after.substr(std::string("的").size());
        for (const std::string& p : t.spatialProperties) {
            if (text::startsWith(rest, p)) return true;
        }
    }
    for (const std::string& p : t.spatialPreceders) {
        if (before == p) return true;
    }
    // Unlike the followers, a swap verb may stand anywhere in the eight characters after the span,
    // not just at their start.
    return containsAny(after, t.swapVerbs);
}

}  // namespace orvel::textcleanup
