/*
 * Turns raw clipboard data into plain text, mainly to decide whether a board holds anything beyond
 * blank placeholders. The type name selects a decoder for UTF-8, UTF-16, HTML or RTF, and whatever
 * cannot be decoded with confidence yields no text, which the blank test counts as real content.
 * The shape and type summaries reduce captured or live items to counts and sorted strings that can
 * be logged and compared.
 */
#include "app/delivery/clipboard_access.h"

#include <algorithm>
#include <set>

#include "app/delivery/cursor_paster.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

constexpr char32_t kObjectReplacement = 0xFFFC;

bool isOneOf(const std::string& type, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return type == n; });
}

// Strict decoding: an odd byte count, a reversed byte order mark or an unpaired surrogate gives
// none, so the caller can use failure as a sign to try the other byte order.
std::optional<std::string> decodeUtf16(const Bytes& data, bool bigEndian) {
    if (data.size() % 2 != 0) return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto a = static_cast<char16_t>(data[i]);
        const auto b = static_cast<char16_t>(data[i + 1]);
        units.push_back(bigEndian ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a));
    }
    // A leading mark is removed only when it reads as 0xFEFF. The bytes FE FF read as
    // little-endian give 0xFFFE, which rejects this order.
    if (!units.empty() && (units.front() == 0xFEFF || units.front() == 0xFFFE)) {
        if (units.front() == 0xFFFE) return std::nullopt;  // wrong byte order; the caller tries the other
        units.erase(units.begin());
    }
    // Unpaired surrogates mean this is not UTF-16 in this byte order.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one right after it: D83D DE00 passes and both units are
            // stepped over, while D83D 0041 fails.
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return text::fromU16(units);
}

std::string decodeEntities(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const auto semi = s.find(';', i);
        // A semicolon more than 10 characters away, or none at all, means a bare ampersand: it is
        // kept as text and scanning resumes at the next character.
        if (semi == std::string::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        const std::string name = s.substr(i + 1, semi - i - 1);
        if (name == "nbsp")
            out += "\u00A0";
        else if (name == "amp")
            out += "&";
        else if (name == "lt")
            out += "<";
        else if (name == "gt")
            out += ">";
        else if (name == "quot")
            out += "\"";
        else if (name == "apos")
            out += "'";
        else if (!name.empty() && name[0] == '#') {
            char32_t cp = 0;
            try {
                // "&#65;" and "&#x41;" both give 0x41, the letter A.
                cp = (name.size() > 1 && (name[1] == 'x' || name[1] == 'X'))
                         ? static_cast<char32_t>(std::stoul(name.substr(2), nullptr, 16))
                         : static_cast<char32_t>(std::stoul(name.substr(1)));
            } catch (...) {
                // std::stoul throws when there are no digits or the number is too large, as in
                // "&#;"; the replacement character keeps the result from looking blank.
                cp = 0xFFFD;
            }
            out += text::toUtf8(cp);
        } else {
            out += "?";  // an unknown entity still stands for a visible character
        }
        i = semi;
    }
    return out;
}

// The plain string of an HTML fragment; an embedded object stands as U+FFFC, as a rich-text
// reader would show it.
std::string htmlPlainString(const std::string& html) {
    // Text outside tags is copied and tags are dropped without adding spaces or line breaks, which
    // is enough for a blank test but not for display.
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            const auto close = html.find('>', i);
            std::string tag =
                text::toLower(html.substr(i + 1, (close == std::string::npos ? html.size() : close) - i - 1));
            for (const char* attachment : {"img", "object", "embed", "video", "audio", "svg", "iframe", "picture"}) {
                const std::string a(attachment);
                // The character after the name must not be alphanumeric, so "img src=..." matches
                // but "imgx" does not. Closing tags start with a slash and never match, so an
                // element is marked once.
                if (tag.rfind(a, 0) == 0 &&
                    (tag.size() == a.size() || !std::isalnum(static_cast<unsigned char>(tag[a.size()]))))
                    out += text::toUtf8(kObjectReplacement);
            }
            if (tag.rfind("style", 0) == 0 || tag.rfind("script", 0) == 0) {
                const std::string endTag = "</" + tag.substr(0, tag.rfind("style", 0) == 0 ? 5 : 6);
                const auto end = text::toLower(html).find(endTag, close == std::string::npos ? html.size() : close);
                // Stops at the closing tag itself, which the next pass drops like any other tag;
                // without a closing tag the rest of the input is skipped.
                i = end == std::string::npos ? html.size() : end;
                continue;
            }
            if (close == std::string::npos) break;
            i = close + 1;
            continue;
        }
        out.push_back(html[i]);
        ++i;
    }
    // Entities are decoded after the tags are gone, so "&lt;b&gt;" stays as the visible text "<b>"
    // and is not taken for a tag.
    return decodeEntities(out);
}

// The plain string of an RTF document: control words and destinations dropped; a picture or an
// embedded object stands as U+FFFC.
std::string rtfPlainString(const std::string& rtf) {
    std::string out;
    std::size_t i = 0;
    // The depth of the group being dropped, or -1 while text is kept. In "{\rtf1{\fonttbl{\f0
    // Arial;}}Hi}" it becomes 2 at fonttbl, the inner group closes at depth 3 without effect, the
    // close at depth 2 resets it, and "Hi" is kept.
    int skipDepth = -1;
    int depth = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '}') {
            // Compared before the decrement, because the depth still names the group that this
            // brace closes.
            if (depth == skipDepth) skipDepth = -1;
            --depth;
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < rtf.size() && !std::isalpha(static_cast<unsigned char>(rtf[i + 1]))) {
                const char sym = rtf[i + 1];
                // The starred form marks a destination a reader may ignore, so the rest of its
                // group is dropped.
                if (sym == '*' && skipDepth < 0)
                    skipDepth = depth;
                else if ((sym == '\\' || sym == '{' || sym == '}') && skipDepth < 0)
                    out.push_back(sym);
                else if (sym == '\'' && i + 3 < rtf.size() && skipDepth < 0) {
                    // Two hex digits follow the quote: \'41 gives 0x41, the letter A, and four
                    // characters are consumed.
                    out += text::toUtf8(static_cast<char32_t>(std::stoul(rtf.substr(i + 2, 2), nullptr, 16)));
                    i += 4;
                    continue;
                }
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
            const std::string word = rtf.substr(i + 1, j - i - 1);
            std::string number;
            while (j < rtf.size() && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j]))))
                number += rtf[j++];
            // One space after a control word is its delimiter and not text: "\b Hi" yields "Hi".
            if (j < rtf.size() && rtf[j] == ' ') ++j;
            if (skipDepth < 0) {
                if (word == "pict" || word == "object" || word == "shppict") {
                    out += text::toUtf8(kObjectReplacement);
                    // The marker is written before skipping starts, so the picture's own hex data
                    // never reaches the text.
                    skipDepth = depth;
                } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info") {
                    skipDepth = depth;
                } else if (word == "par" || word == "line") {
                    out.push_back('\n');
                } else if (word == "tab") {
                    out.push_back('\t');
                } else if (word == "u" && !number.empty()) {
                    // RTF writes values above 32767 as negative numbers; the mask restores them,
                    // for example -3913 becomes 0xF0B7.
                    out += text::toUtf8(static_cast<char32_t>(std::stol(number) & 0xFFFF));
                }
            }
            i = j;
            continue;
        }
        // Raw line breaks in RTF source are only formatting; real ones come from the par and line
        // words.
        if (skipDepth < 0 && c != '\r' && c != '\n') out.push_back(c);
        ++i;
    }
    return out;
}

// An empty string counts as blank.
bool isBlank(const std::string& s) {
    for (char32_t c : text::toU32(s)) {
        if (!text::isWhitespace(c)) return false;
    }
    return true;
}

}  // namespace

const char* ClipboardAccess::name(Behavior behavior) {
    switch (behavior) {
        case Behavior::allow: return "allow";
        case Behavior::ask: return "ask";
        case Behavior::deny: return "deny";
        case Behavior::standard: return "standard";
        case Behavior::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<std::string> ClipboardAccess::placeholderText(const Bytes& data, const std::string& type) {
    const std::string raw = textOf(data);
    if (isOneOf(type, {"public.utf8-plain-text", "NSStringPboardType", "text/plain", "text/plain;charset=utf-8",
                       "UTF8_STRING", "STRING", "TEXT"})) {
        if (!text::isValidUtf8(raw)) return std::nullopt;
        return raw;
    }
    if (isOneOf(type, {"public.utf16-plain-text", "public.utf16-external-plain-text",
                       "CorePasteboardFlavorType 0x75747874", "text/plain;charset=utf-16"})) {
        // Little-endian goes first, so data without a byte order mark that is valid both ways is
        // read as little-endian.
        if (auto s = decodeUtf16(data, false)) return s;
        return decodeUtf16(data, true);
    }
    if (isOneOf(type, {"public.html", "Apple HTML pasteboard type", "text/html"})) {
        if (!text::isValidUtf8(raw)) return std::nullopt;
        const std::string plain = htmlPlainString(raw);
        // An embedded object makes the whole datum undecodable, so a picture surrounded by spaces
        // is not mistaken for a blank placeholder.
        if (plain.find(text::toUtf8(kObjectReplacement)) != std::string::npos) return std::nullopt;
        return plain;
    }
    if (isOneOf(type, {"public.rtf", "NeXT Rich Text Format v1.0 pasteboard type", "text/rtf", "application/rtf"})) {
        const std::string plain = rtfPlainString(raw);
        if (plain.find(text::toUtf8(kObjectReplacement)) != std::string::npos) return std::nullopt;
        return plain;
    }
    return std::nullopt;
}

bool ClipboardAccess::hasReadableData(const Pasteboard& board) {
    auto items = board.items();
    if (!items) return false;
    for (const auto& item : *items) {
        for (const auto& [type, data] : item.entries) {
            // A datum that is present but empty still counts as readable here.
            if (data) return true;
        }
    }
    return false;
}

bool ClipboardAccess::hasOnlyBlankReadableData(const Pasteboard& board) {
    auto items = board.items();
    // An unreadable board and one without items are both "not blank", since nothing was seen to
    // prove it.
    if (!items || items->empty()) return false;
    bool sawDatum = false;
    for (const auto& item : *items) {
        for (const auto& [type, data] : item.entries) {
            if (!data) continue;
            sawDatum = true;
            if (data->empty()) continue;
            auto text = placeholderText(*data, type);
            // One datum that is undecodable or has visible text settles the answer, so unknown
            // types err towards keeping the clipboard's content.
            if (!text || !isBlank(*text)) return false;
        }
    }
    // Items whose data could not be read at all do not make the board blank; at least one datum
    // must have been seen.
    return sawDatum;
}

ClipboardAccess::Shape ClipboardAccess::shape(const CapturedItems& items) {
    Shape s;
    s.items = items.size();
    for (const auto& item : items) {
        // Types are added up per item without removing duplicates: two items with three types each
        // give 6.
        s.types += item.size();
        for (const auto& [type, data] : item) s.bytes += data.size();
    }
    return s;
}

ClipboardAccess::LiveShape ClipboardAccess::liveShape(const Pasteboard& board) {
    LiveShape s;
    auto items = board.items();
    // A board that cannot be read gives the same zero counts as an empty one.
    if (!items) return s;
    s.items = items->size();
    for (const auto& item : *items) s.types += item.entries.size();
    return s;
}

std::string ClipboardAccess::typeSummary(const CapturedItems& items) {
    std::vector<std::string> perItem;
    for (const auto& item : items) {
        std::vector<std::string> pairs;
        for (const auto& [type, data] : item) pairs.push_back(type + ":" + std::to_string(data.size()));
        // Sorting makes the summary independent of the order in which an item lists its types,
        // which the restore check relies on when it compares two summaries. The order of the items
        // still matters.
        std::sort(pairs.begin(), pairs.end());
        perItem.push_back(text::join(pairs, ", "));
    }
    return text::join(perItem, " | ");
}

std::string ClipboardAccess::liveTypeSummary(const Pasteboard& board) {
    return typeSummary(CursorPaster::captureItems(board));
}

void ClipboardAccess::writeBack(const CapturedItems& items, Pasteboard& board) {
    CursorPaster::writeItems(items, board);
}

std::string ClipboardAccess::wholeDictationLogLine(const std::optional<LiveShape>& shape, Behavior behavior,
                                                   bool restoreEnabled, std::optional<bool> override) {
    std::string line = "clipboard: whole-dictation paste ";
    if (shape)
        line += "items=" + std::to_string(shape->items) + " types=" + std::to_string(shape->types) + " ";
    else
        line += "shape not read ";
    line += std::string("access=") + name(behavior) + " ";
    // An explicit false wins over the setting and an explicit true turns restoring on; with no
    // override the setting decides.
    if (override == false)
        line += "restore SKIPPED (no data readable to give back)";
    else if (override == true || restoreEnabled)
        line += "restore by CursorPaster";
    else
        line += "restore off (setting): clipboard keeps the dictated text";
    return line;
}

}  // namespace orvel::delivery
