#include "app/dictionary/row_check.h"

#include "app/text/interface_format.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

using Field = RowCheck::Field;
using Problem = RowCheck::Problem;

bool dictionaryText(Field field) {
    return field == Field::word || field == Field::trigger || field == Field::replacement;
}

// Earlier builds' entries kept a pasted tab or line break in a word or trigger; a prompt's name came
// only through a backup, which never took one.
bool oneLine(Field field, RowCheck::Strictness strictness) {
    if (field == Field::promptId || field == Field::promptTitle) return true;
    return strictness == RowCheck::Strictness::entry && (field == Field::word || field == Field::trigger);
}

bool lineBreakOrTab(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029; }

bool control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace

// A word and a trigger are matched against speech and shown in lists: a character nobody sees, or
// one that turns the text around, only makes two entries look alike or a list read wrongly.
bool RowCheck::isHiddenCharacter(char32_t c) {
    if (c == 0x061c || c == 0x180e || c == 0x200b || c == 0x200e || c == 0x200f || c == 0xfeff) return true;
    if ((c >= 0x202a && c <= 0x202e) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f)) return true;
    // Hangul fillers, drawn as nothing; interlinear annotation marks; tag characters.
    if (c == 0x115f || c == 0x1160 || c == 0x3164 || c == 0xffa0 || (c >= 0xfff9 && c <= 0xfffb)) return true;
    if (c >= 0xe0000 && c <= 0xe007f) return true;
    // Non-characters: never text.
    return (c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe;
}

std::size_t RowCheck::maxCharacters(Field field, Strictness strictness) {
    if (strictness == Strictness::stored && dictionaryText(field)) return kMaxStoredDictionaryCharacters;
    switch (field) {
        case Field::word: return kMaxWordCharacters;
        case Field::trigger: return kMaxTriggerCharacters;
        case Field::replacement: return kMaxReplacementCharacters;
        case Field::promptId:
        case Field::promptTitle: return kMaxPromptNameCharacters;
        case Field::promptText: return kMaxPromptTextCharacters;
    }
    return 0;
}

std::optional<RowCheck::Refusal> RowCheck::field(std::string_view text, Field field, Strictness strictness) {
    const auto refused = [&](Problem problem) { return Refusal{field, problem, {}, strictness}; };
    // A replacement of blanks alone is a rule the learner may keep (it removes what was misheard);
    // an empty one, no writer makes.
    if ((field == Field::word || field == Field::trigger) && text::trim(text).empty()) return refused(Problem::empty);
    if (field == Field::replacement && text.empty()) return refused(Problem::empty);
    if (field == Field::trigger && spellings(text).empty()) return refused(Problem::empty);
    // Stray bytes that are not UTF-8 (a row an older store kept) count as one character each and are
    // no control: only the characters they stand for are judged.
    const std::u32string characters = text::toU32(text);
    if (characters.size() > maxCharacters(field, strictness)) return refused(Problem::tooLong);
    // Earlier builds stored a direction mark or a zero-width space in a word (a Hebrew word, a paste):
    // only a new entry is refused one, and a stored row travels byte for byte.
    const bool words = (field == Field::word || field == Field::trigger) && strictness == Strictness::entry;
    for (const char32_t c : characters) {
        if (lineBreakOrTab(c)) {
            if (oneLine(field, strictness)) return refused(Problem::lineBreak);
            continue;
        }
        if (control(c)) return refused(Problem::control);
        if (words && isHiddenCharacter(c)) return refused(Problem::hidden);
    }
    return std::nullopt;
}

std::optional<RowCheck::Refusal> RowCheck::prompt(std::string_view id, std::string_view title,
                                                  std::string_view promptText) {
    if (auto refused = field(id, Field::promptId)) return refused;
    if (auto refused = field(title, Field::promptTitle)) return refused;
    return field(promptText, Field::promptText);
}

std::string RowCheck::wordKey(std::string_view word) { return text::toLower(text::trim(word)); }

std::vector<std::string> RowCheck::spellings(std::string_view trigger) {
    std::vector<std::string> out;
    for (const auto& piece : text::split(trigger, ",")) {
        std::string spelling = text::toLower(text::trim(piece));
        if (!spelling.empty()) out.push_back(std::move(spelling));
    }
    return out;
}

std::optional<RowCheck::Refusal> RowCheck::Rows::word(std::string_view word) {
    if (auto refused = field(word, Field::word, Strictness::stored)) return refused;
    std::string key = wordKey(word);
    if (words_.count(key)) return Refusal{Field::word, Problem::duplicate, key, Strictness::stored};
    words_.insert(std::move(key));
    return std::nullopt;
}

std::optional<RowCheck::Refusal> RowCheck::Rows::rule(std::string_view trigger, std::string_view replacement) {
    if (auto refused = field(trigger, Field::trigger, Strictness::stored)) return refused;
    if (auto refused = field(replacement, Field::replacement, Strictness::stored)) return refused;
    // One rule may list a spelling twice ("zq, ZQ"), as the page lets it: only other rules collide.
    const auto own = spellings(trigger);
    for (const auto& spelling : own) {
        if (spellings_.count(spelling))
            return Refusal{Field::trigger, Problem::duplicate, spelling, Strictness::stored};
    }
    spellings_.insert(own.begin(), own.end());
    return std::nullopt;
}

std::string RowCheck::Refusal::message() const {
    const std::string limit =
        text::InterfaceFormat::integer(static_cast<std::int64_t>(maxCharacters(field, strictness)));
    switch (problem) {
        case Problem::empty:
            return field == Field::word ? text::tx("Enter a word first")
                                        : text::tx("Enter what was misheard and what it should say instead");
        case Problem::duplicate:
            return field == Field::word ? text::fill(text::tx("“{0}” is already in the dictionary"), {detail})
                                        : text::fill(text::tx("“{0}” already has a rewrite rule"), {detail});
        case Problem::tooLong:
            switch (field) {
                case Field::word: return text::fill(text::tx("A word can be at most {0} characters long"), {limit});
                case Field::trigger:
                    return text::fill(text::tx("The misheard text can be at most {0} characters long"), {limit});
                case Field::replacement:
                    return text::fill(text::tx("The correct text can be at most {0} characters long"), {limit});
                default: return text::fill(text::tx("That text can be at most {0} characters long"), {limit});
            }
        case Problem::lineBreak:
            switch (field) {
                case Field::word: return text::tx("A word can't hold a tab or a line break");
                case Field::trigger: return text::tx("The misheard text can't hold a tab or a line break");
                default: return text::tx("That text can't hold a tab or a line break");
            }
        case Problem::control: return text::tx("That text holds a control character, which can't be stored");
        case Problem::hidden:
            return text::tx("That text holds an invisible or text-direction character, which can't be stored");
    }
    return {};
}

}  // namespace orvel::dictionary
