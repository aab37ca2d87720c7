/*
 * Compares a delivered text with the field's later content and reports where only the marks
 * between letters and digits changed. Both texts are split into a Layout, the delivery's run of
 * letters and digits is located inside the field's, and the gaps are then compared pairwise under
 * the offset found. A separate step turns a list of such edits into one JSON line and leaves
 * appending and trimming to LearnerDiagnosticsLog. The two steps share no state; the caller
 * carries the edits across.
 */
#include "app/learning/punctuation_edit_log.h"

#include <unicode/uchar.h>

#include "app/learning/learner_diagnostics_log.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::learning {

namespace {

constexpr std::size_t kContextCharacters = 8;
constexpr char kUnitSeparator = '\x1f';

// Judged by the first scalar's general category, so a letter with combining accents is still a
// letter, and so is a Han character.
bool isAlphanumeric(const std::string& character) {
    const std::u32string scalars = text::toU32(character);
    return !scalars.empty() && (U_GET_GC_MASK(static_cast<UChar32>(scalars[0])) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A text as its letters and digits with the gaps between them: with n of them there are n + 1 gaps,
// the first before the first letter or digit and the last after the last.
struct Layout {
    std::vector<std::string> characters;
    std::vector<std::size_t> alphanumerics;  // character indices

    explicit Layout(const std::string& textValue) : characters(text::graphemes(textValue)) {
        for (std::size_t k = 0; k < characters.size(); ++k)
            if (isAlphanumeric(characters[k])) alphanumerics.push_back(k);
    }
    std::size_t count() const { return alphanumerics.size(); }
    // Gaps run from 0 to count(). In "hi, you" gap 2 lies between i and y: it starts at index 2,
    // ends before index 4 and covers the comma and the space.
    std::size_t gapStart(std::size_t gap) const { return gap == 0 ? 0 : alphanumerics[gap - 1] + 1; }
    std::size_t gapEnd(std::size_t gap) const { return gap == count() ? characters.size() : alphanumerics[gap]; }
    // Whitespace is left out, so a gap that differs only in spacing compares equal; anything else
    // that is neither letter nor digit, symbols included, counts as a mark.
    std::string marks(std::size_t gap) const {
        std::string out;
        for (std::size_t k = gapStart(gap); k < gapEnd(gap); ++k)
            if (!text::CharacterClass::everyScalarIs(characters[k], text::isWhitespace)) out += characters[k];
        return out;
    }
    std::string range(std::size_t from, std::size_t to) const {
        std::string out;
        for (std::size_t k = from; k < to; ++k) out += characters[k];
        return out;
    }
    // The letters and digits, each followed by a separator, so a search can only match whole characters.
    std::string keyed() const {
        std::string out;
        for (std::size_t k : alphanumerics) (out += characters[k]) += kUnitSeparator;
        return out;
    }
};

}  // namespace

std::string PunctuationEditLog::rawValue(Position position) {
    switch (position) {
        case Position::start: return "start";
        case Position::middle: return "middle";
        case Position::end: return "end";
    }
    return {};
}

nlohmann::ordered_json PunctuationEditLog::Entry::toJson() const {
    nlohmann::ordered_json object;
    object["at"] = at;
    object["app"] = app;
    object["edits"] = nlohmann::ordered_json::array();
    for (const auto& edit : edits) {
        nlohmann::ordered_json item;
        item["before"] = edit.before;
        item["after"] = edit.after;
        item["left"] = edit.left;
        item["right"] = edit.right;
        item["position"] = rawValue(edit.position);
        object["edits"].push_back(std::move(item));
    }
    return object;
}

std::optional<std::vector<PunctuationEditLog::Edit>> PunctuationEditLog::edits(const std::string& pasted,
                                                                               const std::string& edited) {
    const Layout delivered(pasted), field(edited);
    const std::size_t n = delivered.count(), m = field.count();
    if (n == 0 || m < n) return std::nullopt;

    // The delivery's letters and digits must stand in the field exactly once, in one piece.
    const std::string needle = kUnitSeparator + delivered.keyed();
    const std::string haystack = kUnitSeparator + field.keyed();
    const std::size_t found = haystack.find(needle);
    // The second search restarts one byte on because two hits can overlap: in "haha" both hits of
    // "ha" share the separator between them.
    if (found == std::string::npos || haystack.find(needle, found + 1) != std::string::npos) return std::nullopt;
    // Separators before the hit equal the field's letters and digits before it. For "hi" in "Ok,
    // hi" the hit is at byte 4, two separators precede it, and gap k of the delivery is gap k + 2
    // of the field.
    std::size_t offset = 0;
    for (std::size_t k = 0; k < found; ++k) offset += haystack[k] == kUnitSeparator ? 1 : 0;

    std::vector<Edit> out;
    for (std::size_t gap = 0; gap <= n; ++gap) {
        // When the field has more letters or digits before or after the delivery, the outer gap
        // there also borders foreign text, so its marks are not compared.
        if (gap == 0 && offset != 0) continue;
        if (gap == n && offset + n != m) break;
        const std::string before = delivered.marks(gap), after = field.marks(gap + offset);
        if (before == after) continue;
        // The gap itself is in neither context: "hi there" changed to "hi, there" gives left "hi"
        // and right "there".
        const std::size_t start = delivered.gapStart(gap), end = delivered.gapEnd(gap);
        const std::size_t leftFrom = start > kContextCharacters ? start - kContextCharacters : 0;
        const std::size_t rightTo = std::min(delivered.characters.size(), end + kContextCharacters);
        out.push_back({before, after, delivered.range(leftFrom, start), delivered.range(end, rightTo),
                       gap == 0   ? Position::start
                       : gap == n ? Position::end
                                  : Position::middle});
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::filesystem::path PunctuationEditLog::url(const std::filesystem::path& dataFolder) {
    return dataFolder / "punctuation-edits.jsonl";
}

void PunctuationEditLog::record(const std::vector<Edit>& edits, const std::string& app,
                                std::chrono::system_clock::time_point now, const std::filesystem::path& file) {
    const Entry entry{LearnerDiagnosticsLog::timestamp(now), app, edits};
    LearnerDiagnosticsLog::appendLine(entry.toJson(), file, kMaxBytes);
}

}  // namespace orvel::learning
