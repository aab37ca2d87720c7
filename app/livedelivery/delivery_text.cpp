#include "app/livedelivery/internal/delivery_text.h"

#include <algorithm>
#include <string_view>

#include "app/text/unicode_text.h"

namespace orvel::livedelivery::delivery_text {

namespace {

// Where the last `count` characters of the text begin, in bytes. Only a stretch at the end is
// measured, so the cost does not grow with the length of the dictation; the first character of the
// stretch may be cut and is not counted.
std::size_t tailStart(const std::string& t, std::size_t count) {
    if (count == 0) return t.size();
    for (std::size_t window = count * 2 + 16; t.size() > window; window *= 4) {
        std::size_t start = t.size() - window;
        while (start < t.size() && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
        const auto g = text::graphemes(std::string_view(t).substr(start));
        if (g.size() > count) {
            std::size_t bytes = 0;
            for (std::size_t i = g.size() - count; i < g.size(); ++i) bytes += g[i].size();
            return t.size() - bytes;
        }
    }
    const auto g = text::graphemes(t);
    std::size_t bytes = 0;
    for (std::size_t i = g.size() > count ? g.size() - count : 0; i < g.size(); ++i) bytes += g[i].size();
    return t.size() - bytes;
}

}  // namespace

std::int64_t chars(const std::string& t) { return static_cast<std::int64_t>(text::graphemeCount(t)); }
std::string n(std::int64_t v) { return std::to_string(v); }

std::string dropFirst(const std::string& t, std::size_t count) {
    const auto g = text::graphemes(t);
    std::string out;
    for (std::size_t i = std::min(count, g.size()); i < g.size(); ++i) out += g[i];
    return out;
}

std::string dropLast(const std::string& t, std::size_t count) { return t.substr(0, tailStart(t, count)); }
std::string lastChars(const std::string& t, std::size_t count) { return t.substr(tailStart(t, count)); }

std::string contextBefore(const std::string& t, std::size_t count) {
    const std::size_t end = tailStart(t, count);
    const std::string before = t.substr(0, end);
    return lastChars(before, 401);
}

}  // namespace orvel::livedelivery::delivery_text
