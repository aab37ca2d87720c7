/*
 * Measures, cuts, converts and searches UTF-8 text, with ICU for Unicode knowledge and PCRE2 for
 * patterns. Forward walks rest on one decoder that moves on even over ill-formed bytes, while case
 * mapping, word breaks and transliteration go through a UTF-16 copy. Word segments and regex
 * matches are reported as byte offsets, so they can be cut straight from the caller's string.
 * Break iterators and match data are kept per thread and reused; transliterators are shared behind
 * a lock and cloned for each call.
 */
#include "app/text/unicode_text.h"

// Has to come before the header: it makes the unsuffixed pcre2 names stand for the 8-bit
// functions, which take UTF-8.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <unicode/brkiter.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace orvel::text {

namespace {

// Decodes one code point at `i` (advancing it); malformed input yields U+FFFD.
inline char32_t next(std::string_view s, std::size_t& i) {
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    // The macro reads the first byte without a check, so callers must ensure i < s.size(). It
    // moves at least one byte even on ill-formed input, which is what ends the loops built on this
    // function, and reports such input as a negative value.
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Ill-formed sequences turn into U+FFFD here too, so a round trip through ICU does not keep such
// bytes.
icu::UnicodeString toIcu(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string fromIcu(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

std::u32string toU32(std::string_view utf8) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room and the loop does not
    // reallocate.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) out.push_back(next(utf8, i));
    return out;
}

std::string toUtf8(char32_t c) {
    char buf[4];
    int32_t len = 0;
    // The append macro below checks nothing. Surrogates and values past U+10FFFF are replaced
    // first, so what is written is well-formed and fits the four bytes: 0xD800 comes out as EF BF
    // BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, static_cast<UChar32>(c));
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string toUtf8(std::u32string_view codePoints) {
    std::string out;
    out.reserve(codePoints.size());
    for (char32_t c : codePoints) out += toUtf8(c);
    return out;
}

std::u16string toU16(std::string_view utf8) {
    icu::UnicodeString u = toIcu(utf8);
    // The units are copied out while the ICU string that owns the buffer is still alive.
    return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

std::string fromU16(std::u16string_view utf16) {
    icu::UnicodeString u(reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()));
    return fromIcu(u);
}

// Decodes by hand instead of calling next, which would hide the difference between an ill-formed
// sequence and a genuine U+FFFD in the text.
bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        UChar32 c;
        int32_t pos = static_cast<int32_t>(i);
        U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), pos, static_cast<int32_t>(bytes.size()), c);
        if (c < 0) return false;
        i = static_cast<std::size_t>(pos);
    }
    return true;
}

// An ill-formed sequence counts as one code point, in line with what toU32 produces.
std::size_t codePointCount(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size(); ++n) next(utf8, i);
    return n;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) n += next(utf8, i) > 0xFFFF ? 2 : 1;
    return n;
}

// Walks from the start, so the cost grows with the index. An index past the end gives the size of
// the text.
std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::size_t codePointIndex) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < codePointIndex && i < utf8.size(); ++n) next(utf8, i);
    return i;
}

// An offset inside a character counts that character in full: in "a你", byte 2 lies within 你 and
// gives 2, the same as byte 4.
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size() && i < byteOffset;) n += next(utf8, i) > 0xFFFF ? 2 : 1;
    return n;
}

// An offset between the halves of a surrogate pair moves to the end of the character: for "😀",
// unit 1 gives byte 4, so the result does not split a character.
std::size_t byteOffsetOfUtf16(std::string_view utf8, std::size_t utf16Offset) {
    std::size_t i = 0, n = 0;
    while (i < utf8.size() && n < utf16Offset) {
        n += next(utf8, i) > 0xFFFF ? 2 : 1;
    }
    return i;
}

// A start past the end becomes the size of the text, where substr is still valid and returns
// nothing. A length of npos takes the rest without walking it.
std::string substrCodePoints(std::string_view utf8, std::size_t start, std::size_t length) {
    const std::size_t b = byteOffsetOfCodePoint(utf8, start);
    if (length == std::string::npos) return std::string(utf8.substr(b));
    std::size_t e = b;
    for (std::size_t n = 0; n < length && e < utf8.size(); ++n) next(utf8, e);
    return std::string(utf8.substr(b, e - b));
}

namespace {

// Break iterators are costly to create: keep one clone per thread and kind.
icu::BreakIterator* threadBreakIterator(bool words, const char* locale) {
    // The map owns the iterators, so a returned pointer is good only on this thread and while it
    // lives. An iterator also remembers its last text, which is why each caller sets a new one
    // before moving it.
    thread_local std::map<std::pair<bool, std::string>, std::unique_ptr<icu::BreakIterator>> cache;
    auto key = std::make_pair(words, std::string(locale ? locale : ""));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc(key.second.c_str());
    std::unique_ptr<icu::BreakIterator> bi(words ? icu::BreakIterator::createWordInstance(loc, status)
                                                 : icu::BreakIterator::createCharacterInstance(loc, status));
    // Nothing is stored on failure, so the next call tries again. Callers take the null as a sign
    // to use their fallback.
    if (U_FAILURE(status)) return nullptr;
    return cache.emplace(key, std::move(bi)).first->second.get();
}

}  // namespace

std::vector<std::string> graphemeSlices(std::string_view utf8) {
    std::vector<std::string> out;
    if (utf8.empty()) return out;
    icu::BreakIterator* bi = threadBreakIterator(false, "");
    UErrorCode status = U_ZERO_ERROR;
    // The break iterator walks the UTF-8 bytes in place, so each character is a slice of the input
    // without a round trip through UTF-16.
    UText* ut = bi ? utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status) : nullptr;
    if (ut && U_SUCCESS(status)) bi->setText(ut, status);
    // Without a usable iterator the text is cut into code points instead: accents then stand apart
    // from their letters, but the slices still join back to the input.
    if (!ut || U_FAILURE(status)) {
        if (ut) utext_close(ut);
        for (std::size_t i = 0; i < utf8.size();) {
            const std::size_t start = i;
            next(utf8, i);
            out.emplace_back(utf8.substr(start, i - start));
        }
        return out;
    }
    out.reserve(utf8.size() / 2);
    int32_t start = bi->first();
    // Boundaries over a UTF-8 UText are byte offsets, so each start and end pair can be passed to
    // substr as it is, with ill-formed bytes kept.
    for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next())
        out.emplace_back(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    utext_close(ut);
    return out;
}

// Well-formed text is sliced directly. Otherwise it is decoded and encoded again first, so each
// ill-formed sequence becomes a U+FFFD piece and the pieces no longer join back to the input.
std::vector<std::string> graphemes(std::string_view utf8) {
    if (isValidUtf8(utf8)) return graphemeSlices(utf8);
    return graphemeSlices(toUtf8(toU32(utf8)));
}

std::size_t graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    icu::UnicodeString u = toIcu(utf8);
    icu::BreakIterator* bi = threadBreakIterator(false, "");
    // The same fallback as in graphemeSlices, so count and slices still agree when no iterator can
    // be made.
    if (!bi) return codePointCount(utf8);
    bi->setText(u);
    std::size_t n = 0;
    bi->first();
    while (bi->next() != icu::BreakIterator::DONE) ++n;
    return n;
}

bool isLatinLetter(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    // Both tests are needed: the script alone does not require a letter, and the letter test alone
    // would let Cyrillic or Han through.
    return u_isalpha(static_cast<UChar32>(c)) && uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_LATIN;
}

bool isAsciiLetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
// Uses the Unicode White_Space property, which includes no-break spaces such as U+00A0; ICU's
// u_isWhitespace leaves those out.
bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
// Covers the Unicode punctuation categories only. Signs such as + and € are symbols and belong to
// isSymbol.
bool isPunctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

char32_t firstScalar(std::string_view character) {
    if (character.empty()) return 0;
    std::size_t i = 0;
    // A UTF-8 character has at most four bytes, so decoding a four-byte prefix is enough however
    // long the string is. Empty input has already returned 0.
    return next(character.substr(0, std::min<std::size_t>(4, character.size())), i);
}

bool isWhitespaceCharacter(std::string_view character) {
    // Only the first code point decides, so a blank with a combining accent on it still counts as
    // white space.
    return !character.empty() && isWhitespace(firstScalar(character));
}

bool isSymbol(char32_t c) {
    const int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_MATH_SYMBOL || t == U_CURRENCY_SYMBOL || t == U_MODIFIER_SYMBOL || t == U_OTHER_SYMBOL;
}

std::string trimStart(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t j = i;
        // Decodes on a trial index and takes it over only after the character has proved to be
        // white space, so i stays at the start of the first one to keep. Ill-formed bytes decode
        // to U+FFFD and stop the trim.
        if (!isWhitespace(next(utf8, j))) break;
        i = j;
    }
    return std::string(utf8.substr(i));
}

std::string trimEnd(std::string_view utf8) {
    std::size_t end = utf8.size();
    while (end > 0) {
        int32_t pos = static_cast<int32_t>(end);
        UChar32 c;
        // Steps back over one whole character. An ill-formed end gives a negative value, which
        // stops the loop and leaves those bytes in place.
        U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), 0, pos, c);
        if (c < 0 || !isWhitespace(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(pos);
    }
    return std::string(utf8.substr(0, end));
}

// The inner result is a temporary that lives until the call ends, and trimEnd returns a copy, so
// no view outlasts its string.
std::string trim(std::string_view utf8) { return trimEnd(trimStart(utf8)); }

std::string toLower(std::string_view utf8) { return fromIcu(toIcu(utf8).toLower(icu::Locale::getRoot())); }

std::u32string toLower(std::u32string_view codePoints) {
    // The stream rules lower-case every word of every window: ASCII words skip ICU.
    if (std::all_of(codePoints.begin(), codePoints.end(), [](char32_t c) { return c < 0x80; })) {
        // For ASCII the full mapping is just this shift of A to Z, so the shortcut gives the same
        // result as the path through ICU.
        std::u32string out(codePoints);
        for (char32_t& c : out) {
            if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
        }
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(codePoints.data()),
                                                               static_cast<int32_t>(codePoints.size()));
    unicode.toLower(icu::Locale::getRoot());
    // Sized after the mapping, because lower-casing can lengthen the text. The buffer has no room
    // for a terminator; ICU reports that as a warning, which U_SUCCESS accepts.
    std::u32string out(static_cast<std::size_t>(unicode.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written =
        unicode.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
    return out;
}

// Bytes of 0x80 and above are left alone, so UTF-8 sequences stay whole and the length does not
// change; Ä keeps its case.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string toUpper(std::string_view utf8) { return fromIcu(toIcu(utf8).toUpper(icu::Locale::getRoot())); }
std::string foldCase(std::string_view utf8) { return fromIcu(toIcu(utf8).foldCase()); }
// Folding catches pairs that lower-casing misses: "Straße" and "STRASSE" both fold to "strasse",
// whereas toLower would keep the ß.
bool equalsIgnoringCase(std::string_view a, std::string_view b) { return foldCase(a) == foldCase(b); }

std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> out;
    // An empty separator would be found at start again and again without moving on, so the text is
    // returned whole.
    if (separator.empty()) {
        out.emplace_back(text);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(separator, start);
        if (pos == std::string_view::npos) {
            // The remainder is added even when empty, so n separators give n + 1 pieces, empty
            // text gives one empty piece, and join with the same separator restores the input.
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, pos - start));
        start = pos + separator.size();
    }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

// substr shortens the length to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
    // The size check must come first: without it the unsigned subtraction would wrap and substr
    // would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty search string would match at the same place without end.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find(from, start);
        if (pos == std::string_view::npos) break;
        out.append(text.substr(start, pos - start));
        out.append(to);
        // The search goes on behind the match in the source, so inserted text is not searched
        // again: replacing "a" by "aa" in "aa" gives "aaaa" and stops.
        start = pos + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::vector<WordSegment> words(std::string_view utf8, const char* locale) {
    std::vector<WordSegment> out;
    if (utf8.empty()) return out;
    icu::UnicodeString u = toIcu(utf8);
    icu::BreakIterator* bi = threadBreakIterator(true, locale);
    // There is no fallback for words: without an iterator the result is empty, just as for empty
    // text.
    if (!bi) return out;
    bi->setText(u);
    // Map UTF-16 boundaries back to byte offsets in one forward walk.
    std::size_t byte = 0;
    int32_t unit = 0;
    // Moves only forward, so targets must not decrease; the loop below asks for start and then end
    // of successive segments. In "我们 ab" the second word spans units 3 to 5, which come out as
    // bytes 7 to 9. toIcu and next both put U+FFFD for ill-formed input, which keeps the two
    // counts in step.
    auto advanceTo = [&](int32_t target) {
        while (unit < target && byte < utf8.size()) unit += next(utf8, byte) > 0xFFFF ? 2 : 1;
        return byte;
    };
    int32_t start = bi->first();
    std::size_t startByte = 0;
    for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next()) {
        startByte = advanceTo(start);
        const std::size_t endByte = advanceTo(end);
        // The status belongs to the boundary just reached, the end of this segment. UBRK_WORD_NONE
        // marks stretches such as blanks and punctuation, which are passed over.
        if (bi->getRuleStatus() != UBRK_WORD_NONE) {
            out.push_back({startByte, endByte, std::string(utf8.substr(startByte, endByte - startByte))});
        }
    }
    return out;
}

std::string transform(std::string_view utf8, const std::string& transformId) {
    // The lock covers both the lookup and the cloning, since the map and its originals are shared
    // by all threads.
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<icu::Transliterator>> cache;
    std::unique_ptr<icu::Transliterator> local;
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(transformId);
        if (it == cache.end()) {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::Transliterator> t(
                icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(transformId), UTRANS_FORWARD, status));
            // An id ICU does not know returns the text as it came. Nothing is cached for it, so
            // each such call tries to create it again.
            if (U_FAILURE(status) || !t) return std::string(utf8);
            it = cache.emplace(transformId, std::move(t)).first;
        }
        // Transliterators are not thread-safe to use concurrently: work on a clone.
        local.reset(it->second->clone());
    }
    // The lock is released by now, so threads transliterate side by side, each on its own clone.
    icu::UnicodeString u = toIcu(utf8);
    local->transliterate(u);
    return fromIcu(u);
}

// --- Regex --------------------------------------------------------------------------------------

struct Regex::Impl {
    pcre2_code* code = nullptr;
    // Counts the capturing groups only; group 0, the whole match, comes on top, hence the + 1
    // wherever offset pairs are sized.
    uint32_t groupCount = 0;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

namespace {

// Match data is per thread so one compiled pattern can be used from several threads. It is sized by
// the number of groups, not tied to one compiled pattern: a pattern freed and another compiled at the
// same address must never find match data too small for its groups.
pcre2_match_data* threadMatchData(uint32_t groupCount) {
    struct MatchData {
        pcre2_match_data* data = nullptr;
        uint32_t pairs = 0;
        ~MatchData() {
            if (data) pcre2_match_data_free(data);
        }
    };
    thread_local MatchData md;
    const uint32_t pairs = groupCount + 1;
    // The block only grows: a larger one also serves patterns with fewer groups. Its offsets last
    // until the next match on this thread, so search copies them out before it returns.
    if (!md.data || md.pairs < pairs) {
        if (md.data) pcre2_match_data_free(md.data);
        md.data = pcre2_match_data_create(pairs, nullptr);
        md.pairs = pairs;
    }
    return md.data;
}

}  // namespace

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    // UTF and UCP make \w, \b and caseless matching follow Unicode, so "Grüße" is one word.
    // MATCH_INVALID_UTF lets a subject with ill-formed bytes be searched instead of failing with
    // an error.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & kCaseless) options |= PCRE2_CASELESS;
    if (flags & kMultiline) options |= PCRE2_MULTILINE;
    if (flags & kDotAll) options |= PCRE2_DOTALL;
    if (flags & kExtended) options |= PCRE2_EXTENDED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), options, &error,
                                &offset, nullptr);
    // A pattern that does not compile ends the process, so text from elsewhere has to pass through
    // regexEscape before it becomes part of a pattern.
    if (!impl_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "Regex: invalid pattern /%s/ at %zu: %s\n", pattern_.c_str(),
                     static_cast<std::size_t>(offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
    // The result can be ignored: where JIT is not available, pcre2_match runs the pattern in its
    // interpreter.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->groupCount);
}

// Defaulted here, where Impl is a complete type, because destroying it through the pointer needs
// its definition. A moved-from Regex has no Impl left and may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// A match holds offsets and no text, so the subject must be the same string that was searched. A
// group that is out of range or took no part gives an empty string.
std::string Regex::Match::str(std::string_view subject, std::size_t group) const {
    if (group >= groups.size() || !groups[group].matched()) return {};
    return std::string(subject.substr(groups[group].begin, groups[group].end - groups[group].begin));
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t startByte) const {
    // A start equal to the size is allowed, since a pattern may still match the empty string at
    // the end.
    if (startByte > subject.size()) return std::nullopt;
    pcre2_match_data* md = threadMatchData(impl_->groupCount);
    // The whole subject is passed with a start offset, not a cut-off tail, so look-behind and \b
    // can still see what comes before the start.
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), startByte, 0,
                               md, nullptr);
    // No match and a matching error both come back negative and are not told apart here.
    if (rc < 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.groups.resize(impl_->groupCount + 1);
    for (uint32_t g = 0; g <= impl_->groupCount; ++g) {
        // rc is one more than the highest group that took part. For (a)|(b) on "a" it is 2, so
        // group 2 has no offsets to read; on "b" it is 3 and group 1 is marked unset. Both kinds
        // keep their default state.
        if (g < static_cast<uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET) {
            m.groups[g].begin = ov[2 * g];
            m.groups[g].end = ov[2 * g + 1];
        }
    }
    return m;
}

bool Regex::matches(std::string_view subject) const { return search(subject).has_value(); }

bool Regex::fullMatch(std::string_view subject) const {
    pcre2_match_data* md = threadMatchData(impl_->groupCount);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, nullptr);
    return rc >= 0;
}

std::vector<Regex::Match> Regex::searchAll(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t start = 0;
    // Includes the position at the very end, where an empty match is still possible.
    while (start <= subject.size()) {
        auto m = search(subject, start);
        if (!m) break;
        std::size_t nextStart = m->end();
        if (m->end() == m->begin()) {
            // Empty match: step over one whole code point.
            if (nextStart >= subject.size()) {
                out.push_back(std::move(*m));
                break;
            }
            std::size_t i = nextStart;
            // Without this step an empty match would be found at the same place forever. Decoding
            // a whole character keeps the next search from starting in the middle of one.
            next(subject, i);
            nextStart = i;
        }
        out.push_back(std::move(*m));
        start = nextStart;
    }
    return out;
}

namespace {

std::string substitute(pcre2_code* code, std::string_view subject, std::string_view replacement, bool global) {
    // The extended syntax gives backslashes and forms like ${1:-x} a meaning in the replacement. A
    // group that took no part is inserted as empty text instead of causing an error.
    uint32_t options = PCRE2_SUBSTITUTE_EXTENDED | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
    if (global) options |= PCRE2_SUBSTITUTE_GLOBAL;
    std::string out(subject.size() + replacement.size() + 64, '\0');
    // The first round uses a guessed size, the second the size PCRE2 asked for.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Goes in as the capacity and comes out as the length written, without the closing zero,
        // or as the size needed when the buffer was too small.
        PCRE2_SIZE outLen = out.size();
        const int rc = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
                                        nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()),
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &outLen);
        if (rc >= 0) {
            out.resize(outLen);
            return out;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.assign(outLen + 1, '\0');
            continue;
        }
        std::fprintf(stderr, "Regex: substitution failed (%d)\n", rc);
        // On failure the text passes through unchanged instead of being lost.
        return std::string(subject);
    }
    return std::string(subject);
}

}  // namespace

// Unlike the free replaceAll, the replacement is a template: $1 inserts a group, and a literal
// dollar sign has to be written $$.
std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
    return substitute(impl_->code, subject, replacement, true);
}

std::string Regex::replaceFirst(std::string_view subject, std::string_view replacement) const {
    return substitute(impl_->code, subject, replacement, false);
}

std::string regexEscape(std::string_view literal) {
    // The hash matters under kExtended, where it starts a comment, and the hyphen inside a
    // character class. Going byte by byte is enough, since the bytes of a non-ASCII character do
    // not equal an ASCII sign.
    static const std::string_view special = "\\^$.|?*+()[]{}-/#";
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        if (special.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace orvel::text
