/*
 * Formats a paste's outcome for the log, and cuts from a delivered text the short tail that a
 * landing check searches for in the field.
 */
#include "app/delivery/paste_report.h"

#include <cstddef>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::delivery {

std::string PasteReport::logFields() const {
    const char* landing = landed == Landing::yes ? "yes" : landed == Landing::no ? "no" : "unknown";
    return std::string("posted=") + (posted ? "yes" : "no") + " landed=" + landing +
           (intoPasswordField ? " field=password" : "");
}

namespace {

bool isLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string PasteReport::landingProbe(const std::string& delivered) {
    auto points = text::toU32(delivered);
    // The last non-empty line.
    std::u32string line, last;
    for (char32_t c : points) {
        if (isLineBreak(c)) {
            // Only a line with content replaces the last one, so trailing line breaks do not lose
            // it.
            if (!line.empty()) last = line;
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) last = line;
    // A text of nothing but line breaks has no such line and is taken whole.
    std::u32string chosen = last.empty() ? std::u32string(points.begin(), points.end()) : last;
    std::size_t begin = 0, end = chosen.size();
    while (begin < end && isHorizontalSpace(chosen[begin])) ++begin;
    while (end > begin && isHorizontalSpace(chosen[end - 1])) --end;
    std::string trimmed = text::toUtf8(std::u32string_view(chosen).substr(begin, end - begin));
    auto clusters = text::graphemes(trimmed);
    // Counted in grapheme clusters, so the cut at 12 does not split an accented letter or an
    // emoji.
    std::size_t from = clusters.size() > 12 ? clusters.size() - 12 : 0;
    std::vector<std::string> tail(clusters.begin() + static_cast<std::ptrdiff_t>(from), clusters.end());
    std::string tailText;
    for (const auto& g : tail) tailText += g;
    // Walks back to the last blank and keeps what follows if that is at least 3 clusters, which
    // drops a word cut in half at the front. "please send the report" gives the tail "d the
    // report" and then "report"; "we can go on" would leave only "on", so the whole tail is
    // returned.
    for (std::size_t i = tail.size(); i > 0; --i) {
        auto lastPoints = text::toU32(tail[i - 1]);
        if (!lastPoints.empty() && text::isWhitespace(lastPoints.front())) {
            if (tail.size() - i >= 3) {
                std::string candidate;
                for (std::size_t k = i; k < tail.size(); ++k) candidate += tail[k];
                return candidate;
            }
            return tailText;
        }
    }
    return tailText;
}

}  // namespace orvel::delivery
