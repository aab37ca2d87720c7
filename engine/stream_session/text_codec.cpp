/*
 * Converts text between UTF-8 and code points and lower-cases it, using ICU for anything beyond
 * ASCII. Each function first tries an ASCII path that needs no ICU, which also handles empty
 * input. Otherwise the text passes through ICU's UTF-16 string.
 */
#include "engine/stream_session/text_codec.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace orvel::engine::stream_session {

std::u32string toU32(std::string_view utf8) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // as ASCII.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::u32string(utf8.begin(), utf8.end());
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
    // Sized in code points, not UTF-16 units: a character outside the basic plane takes two units
    // but one slot here.
    std::u32string out(static_cast<std::size_t>(text.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        text.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    // A failed conversion gives an empty string, not a half-filled buffer.
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string toUtf8(std::u32string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
        return std::string(text.begin(), text.end());
    }
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(
        reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::u32string toLower(std::u32string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
        std::u32string out(text);
        for (char32_t& c : out) {
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        }
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                               static_cast<int32_t>(text.size()));
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would become a dotless "ı".
    unicode.toLower(icu::Locale::getRoot());
    // Counted after lower-casing, since the mapping can change the number of code points.
    std::u32string out(static_cast<std::size_t>(unicode.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        unicode.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
    return out;
}

}  // namespace orvel::engine::stream_session
