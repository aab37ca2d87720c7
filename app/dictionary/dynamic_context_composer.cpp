// Tiered composition of the bias prompt.
#include "app/dictionary/dynamic_context_composer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "app/dictionary/internal/term_runs.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

// Fills one comma-separated bias text from five sources in falling priority: pinned terms,
// vocabulary found in the context text, dictionary words, built-in terms, and terms taken from the
// context text itself. One Chooser runs through all the tiers, so duplicates and budget are judged
// against everything chosen so far. Positions noted between tiers later cut the list back into
// segments for sorting and counting, so the tiers must run in this order. Pinned and dictionary
// terms that found no room are returned, and each such set is logged once while its fingerprint is
// remembered.
struct TierLimits {
    std::size_t characters;
    std::size_t terms;
};
// The limits are ceilings on the running total, not shares per tier. If pinned terms already take
// 600 characters, the context and dictionary tiers can add nothing, while built-in terms still
// have 80 left.
constexpr TierLimits kPinnedTier{760, 90};
constexpr TierLimits kContextTier{562, 72};
constexpr TierLimits kDictionaryTier{562, 72};
// Lies 118 characters and 10 terms above the dictionary ceiling, and 80 characters and 8 terms
// below the screen ceiling, so a long list in one tier cannot use up the next tier's room.
constexpr TierLimits kBuiltInTier{680, 82};
constexpr TierLimits kScreenTier{760, 90};
constexpr std::size_t kSeparatorLength = 2;  // ", "
// Counted in code points of a run, whereas the minimum below is counted in graphemes.
constexpr std::size_t kMinTokenLength = 3;
constexpr std::size_t kMinOtherScreenTermLength = 5;

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "DynamicContextComposer");
    return instance;
}

// Collects terms across all tiers in the order offered. characters equals the grapheme length of
// the chosen terms joined with ", ", so both fields must change together.
class Chooser {
public:
    // Offers one candidate; false ends the tier.
    bool offer(const std::string& candidate, TierLimits limits) {
        std::string term = text::trim(candidate);
        // Blank and repeated candidates return true: they cost nothing and must not end the tier.
        // The comparison is case-sensitive, so two spellings that differ in case both count.
        if (term.empty()) return true;
        if (std::find(chosen.begin(), chosen.end(), term) != chosen.end()) return true;
        // The first term has no separator. "Orvel" costs 5 and a following "Qt" costs 2 + 2,
        // giving 9, the length of "Orvel, Qt".
        const std::size_t cost = text::graphemeCount(term) + (chosen.empty() ? 0 : kSeparatorLength);
        // The first term that does not fit ends the tier; later, shorter ones are not tried, so
        // priority order is kept.
        if (characters + cost > limits.characters || chosen.size() >= limits.terms) return false;
        chosen.push_back(std::move(term));
        characters += cost;
        return true;
    }
    std::vector<std::string> chosen;
    std::size_t characters = 0;
};

// Sort key for dictionary terms: composed and decomposed forms of an accented letter compare
// equal. If the normalizer cannot be had, the raw code points serve.
std::u32string nfcScalars(const std::string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text::toU32(s);
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(s), status);
    std::string utf8;
    normalized.toUTF8String(utf8);
    return text::toU32(utf8);
}

bool isAsciiRun(const std::u32string& run) {
    return std::all_of(run.begin(), run.end(), [](char32_t c) { return c < 0x80; });
}

// Trims as Chooser does, so that recordDrop can match these terms against the chosen ones by exact
// text.
std::vector<std::string> trimmedNonEmpty(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& item : list) {
        std::string t = text::trim(item);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

std::string BiasOccupancy::logLine() const {
    // Converted to int before subtracting, so a total above the maximum becomes negative and is
    // clamped to 0 instead of wrapping.
    const int termHeadroom = std::max(0, static_cast<int>(DynamicContextComposer::kMaxTerms) -
                                             (pinnedTerms + dictionaryTerms + builtInTerms + screenTerms));
    const int characterHeadroom = std::max(0, static_cast<int>(DynamicContextComposer::kMaxCharacters) - characters);
    // Writes counts only, not the terms themselves.
    return "bias tiers pinned=" + std::to_string(pinnedTerms) + " dict=" + std::to_string(dictionaryTerms) +
           " builtin=" + std::to_string(builtInTerms) + " screen=" + std::to_string(screenTerms) +
           " chars=" + std::to_string(characters) + "/" + std::to_string(DynamicContextComposer::kMaxCharacters) +
           " headroom=" + std::to_string(termHeadroom) + "t/" + std::to_string(characterHeadroom) + "c";
}

// Takes the runs of at least three characters that are wholly ASCII and hold a letter, so "mp3"
// stays and "2026" goes. Repeats are found without regard to case and the first spelling wins:
// "Orvel ORVEL" gives just "Orvel".
std::vector<std::string> DynamicContextComposer::latinTokens(const std::string& textValue) {
    std::vector<std::string> tokens;
    std::set<std::string> seen;
    for (const auto& run : termRuns(textValue)) {
        if (run.size() < kMinTokenLength || !isAsciiRun(run)) continue;
        if (!std::any_of(run.begin(), run.end(), [](char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }))
            continue;
        std::string token = text::toUtf8(run);
        if (seen.insert(text::toLower(token)).second) tokens.push_back(std::move(token));
    }
    return tokens;
}

// Only letters can clear allUpper, so "HTTP2" is allCaps; "Linux" is capitalized and "camelCase"
// is other. A token without letters would also come out as allCaps, but latinTokens passes none.
TermShape DynamicContextComposer::shape(const std::string& token) {
    const std::u32string scalars = text::toU32(token);
    bool allUpper = true;
    for (char32_t c : scalars)
        if (u_isalpha(static_cast<UChar32>(c)) && !u_isupper(static_cast<UChar32>(c))) allUpper = false;
    // Must be tested before the first letter, or an all-caps token would be classed as
    // capitalized.
    if (allUpper) return TermShape::allCaps;
    if (!scalars.empty() && u_isupper(static_cast<UChar32>(scalars.front()))) return TermShape::capitalized;
    return TermShape::other;
}

// Returns capitalized tokens first, then all-caps, then the rest, each group in text order. The
// caller offers them in that order, so the likelier names get the remaining room first.
std::vector<std::string> DynamicContextComposer::screenDerivedTerms(const std::optional<std::string>& textValue,
                                                                    const std::vector<std::string>& dictionary) {
    if (!textValue || textValue->empty()) return {};
    std::set<std::string> known;
    for (const auto& entry : dictionary) {
        std::string k = text::toLower(text::trim(entry));
        if (!k.empty()) known.insert(std::move(k));
    }
    std::vector<std::string> capitalized, allCaps, other;
    for (auto& token : latinTokens(*textValue)) {
        // Vocabulary words are left out whatever their case, including those the dictionary tier
        // had no room for, so they do not come back in as screen terms.
        if (known.count(text::toLower(token))) continue;
        switch (shape(token)) {
            case TermShape::capitalized: capitalized.push_back(std::move(token)); break;
            case TermShape::allCaps: allCaps.push_back(std::move(token)); break;
            case TermShape::other:
                // Plain lowercase words need five graphemes: "then" is left out, "meeting" is
                // kept.
                if (text::graphemeCount(token) >= kMinOtherScreenTermLength) other.push_back(std::move(token));
                break;
        }
    }
    capitalized.insert(capitalized.end(), allCaps.begin(), allCaps.end());
    capitalized.insert(capitalized.end(), other.begin(), other.end());
    return capitalized;
}

// Counts by the same shapes as screenDerivedTerms, but without the five-grapheme minimum, so other
// can be higher than the number of terms offered there. A known word counts only as inDictionary.
ScreenCandidates DynamicContextComposer::screenCandidates(const std::string& textValue,
                                                          const std::set<std::string>& dictionary) {
    std::set<std::string> known;
    for (const auto& entry : dictionary) known.insert(text::toLower(entry));
    ScreenCandidates counts;
    for (const auto& token : latinTokens(textValue)) {
        if (known.count(text::toLower(token))) {
            ++counts.inDictionary;
            continue;
        }
        switch (shape(token)) {
            case TermShape::capitalized: ++counts.capitalized; break;
            case TermShape::allCaps: ++counts.allCaps; break;
            case TermShape::other: ++counts.other; break;
        }
    }
    return counts;
}

// Computes the trimmed pinned and vocabulary terms minus the chosen ones. The result is returned
// on every call; only the log line is held back for a set already remembered.
std::set<std::string> DynamicContextComposer::recordDrop(const std::vector<std::string>& chosen,
                                                         const std::vector<std::string>& pinned,
                                                         const std::vector<std::string>& vocabulary) {
    std::set<std::string> dropped;
    for (auto& t : trimmedNonEmpty(pinned)) dropped.insert(std::move(t));
    for (auto& t : trimmedNonEmpty(vocabulary)) dropped.insert(std::move(t));
    for (const auto& term : chosen) dropped.erase(term);
    if (dropped.empty()) return dropped;
    // FNV-1a over the sorted terms, each ended by a byte no UTF-8 text holds.
    std::uint64_t fingerprint = 14695981039346656037ull;
    // The set iterates in sorted order, so the same terms give the same fingerprint whatever order
    // they came in. The end byte keeps "ab", "c" apart from "a", "bc".
    for (const auto& term : dropped) {
        for (unsigned char c : term) fingerprint = (fingerprint ^ c) * 1099511628211ull;
        fingerprint = (fingerprint ^ 0xffu) * 1099511628211ull;
    }
    // Held over both the lookup and the insertion, so two threads with the same set cannot both
    // log it.
    std::lock_guard<std::mutex> guard(dropLogLock_);
    if (std::find(loggedDropSets_.begin(), loggedDropSets_.end(), fingerprint) == loggedDropSets_.end()) {
        loggedDropSets_.push_back(fingerprint);
        // Bounds the memory by forgetting the oldest fingerprint; a forgotten set is logged again
        // when it returns.
        if (loggedDropSets_.size() > kRememberedDropSets) loggedDropSets_.pop_front();
        logger().notice(std::to_string(dropped.size()) + " term(s) dropped from the composed bias (over " +
                        std::to_string(kMaxTerms) + " terms / " + std::to_string(kMaxCharacters) +
                        " characters): " + dropDigest(dropped));
    }
    return dropped;
}

std::size_t DynamicContextComposer::rememberedDropSets() {
    std::lock_guard<std::mutex> guard(dropLogLock_);
    return loggedDropSets_.size();
}

// Lists the first terms in sorted order and counts the rest. With a limit of 3, the terms a to e
// would give "a, b, c and 2 more".
std::string DynamicContextComposer::dropDigest(const std::set<std::string>& dropped) {
    std::vector<std::string> first;
    for (const auto& term : dropped) {
        if (first.size() == kDropDigestTerms) break;
        first.push_back(term);
    }
    std::string digest = text::join(first, ", ");
    if (dropped.size() > first.size()) digest += " and " + std::to_string(dropped.size() - first.size()) + " more";
    return digest;
}

namespace {

// A letter or digit of a script that separates its words with spaces.
bool isSpacedWordCharacter(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // Ideographs are alphanumeric to ICU, so they need their own test; text in them has no spaces
    // to mark where a word ends.
    if (!u_isalnum(cp) || u_hasBinaryProperty(cp, UCHAR_IDEOGRAPHIC)) return false;
    UErrorCode status = U_ZERO_ERROR;
    switch (uscript_getScript(cp, &status)) {
        case USCRIPT_HIRAGANA:
        case USCRIPT_KATAKANA:
        case USCRIPT_THAI:
        case USCRIPT_LAO:
        case USCRIPT_KHMER:
        case USCRIPT_MYANMAR: return false;
        default: return true;
    }
}

}  // namespace

// Case-sensitive, so the caller lowercases both sides. A neighbour matters only on a side where
// the term itself has a spaced-script letter or digit: "c++" may be followed directly by a letter.
bool DynamicContextComposer::holdsWholeWord(const std::u32string& text, const std::u32string& term) {
    if (term.empty()) return false;
    const bool startsWithWord = isSpacedWordCharacter(term.front());
    const bool endsWithWord = isSpacedWordCharacter(term.back());
    // Moves on by one character, so overlapping matches are tried as well. In "start the art",
    // "art" at 2 is joined to the "t" before it and is refused; the one at 10 is accepted.
    for (auto at = text.find(term); at != std::u32string::npos; at = text.find(term, at + 1)) {
        const auto end = at + term.size();
        const bool joinedBefore = startsWithWord && at > 0 && isSpacedWordCharacter(text[at - 1]);
        const bool joinedAfter = endsWithWord && end < text.size() && isSpacedWordCharacter(text[end]);
        if (!joinedBefore && !joinedAfter) return true;
    }
    return false;
}

ComposedBias DynamicContextComposer::composeReportingOccupancy(const std::vector<std::string>& vocabulary,
                                                               const std::vector<std::string>& pinned,
                                                               const std::optional<std::string>& contextText,
                                                               const std::vector<std::string>& builtIn,
                                                               bool wholeDictionary,
                                                               const std::vector<std::string>& fresh) {
    Chooser chooser;
    // Pinned terms beyond kPinnedCandidates are not offered, yet recordDrop gets the full list and
    // reports them as dropped unless another tier chose them.
    const std::size_t pinnedCount = std::min(pinned.size(), kPinnedCandidates);
    for (std::size_t i = 0; i < pinnedCount; ++i)
        if (!chooser.offer(pinned[i], kPinnedTier)) break;
    const std::size_t afterPinned = chooser.chosen.size();

    const bool hasContext = contextText && !contextText->empty();
    if (hasContext) {
        const std::u32string lowered = text::toU32(text::toLower(*contextText));
        // Words present in the context go ahead of the general dictionary tier under the same
        // ceiling, so a long vocabulary cannot crowd them out.
        for (const auto& word : vocabulary) {
            const std::string trimmed = text::trim(word);
            if (trimmed.empty() || !holdsWholeWord(lowered, text::toU32(text::toLower(trimmed)))) continue;
            if (!chooser.offer(trimmed, kContextTier)) break;
        }
    }
    // Offers the whole vocabulary or only the fresh words. Those the context tier already took are
    // skipped as duplicates at no cost.
    const std::vector<std::string>& dictionaryTier = wholeDictionary ? vocabulary : fresh;
    for (const auto& word : dictionaryTier)
        if (!chooser.offer(word, kDictionaryTier)) break;
    const std::size_t afterDictionary = chooser.chosen.size();
    // Called before the built-in and screen tiers, so the drop report reflects only the choices
    // made for pinned and dictionary terms.
    std::set<std::string> dropped = recordDrop(chooser.chosen, pinned, dictionaryTier);

    for (const auto& term : builtIn)
        if (!chooser.offer(term, kBuiltInTier)) break;
    const std::size_t afterBuiltIn = chooser.chosen.size();
    for (const auto& term : screenDerivedTerms(hasContext ? contextText : std::nullopt, vocabulary))
        if (!chooser.offer(term, kScreenTier)) break;

    std::vector<std::string> ordered(chooser.chosen.begin(), chooser.chosen.begin() + static_cast<long>(afterPinned));
    std::vector<std::string> dictionaryTerms(chooser.chosen.begin() + static_cast<long>(afterPinned),
                                             chooser.chosen.begin() + static_cast<long>(afterDictionary));
    // Sorting follows choosing: offer order decides which words get in, sorting only where they
    // stand. The same set therefore gives the same text whichever of the two tiers chose each
    // word. Pinned, built-in and screen terms keep their choice order.
    std::stable_sort(dictionaryTerms.begin(), dictionaryTerms.end(),
                     [](const std::string& a, const std::string& b) { return nfcScalars(a) < nfcScalars(b); });
    ordered.insert(ordered.end(), dictionaryTerms.begin(), dictionaryTerms.end());
    ordered.insert(ordered.end(), chooser.chosen.begin() + static_cast<long>(afterDictionary), chooser.chosen.end());

    ComposedBias result;
    if (!ordered.empty()) result.text = text::join(ordered, ", ");
    result.dropped = std::move(dropped);
    // Tier counts are differences of the noted positions: 3, 10 and 12 with 15 chosen in all give
    // 3, 7, 2 and 3. Reordering does not change the character total.
    result.occupancy =
        BiasOccupancy{static_cast<int>(afterPinned), static_cast<int>(afterDictionary - afterPinned),
                      static_cast<int>(afterBuiltIn - afterDictionary),
                      static_cast<int>(chooser.chosen.size() - afterBuiltIn), static_cast<int>(chooser.characters)};
    return result;
}

}  // namespace orvel::dictionary
