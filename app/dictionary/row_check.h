// What a stored row may hold: a dictionary word, a rewrite rule's trigger and replacement, a custom
// polish prompt. One check for every place a row comes in (the Dictionary page, the learner, the
// settings import) and for what a backup writes out, judged with one of two strictnesses:
// - as an entry (the page, the learner): one-line words and triggers of a few hundred characters;
// - as stored (a backup's import and export, an undo): what any earlier build's entry could store,
//   which the entry no longer takes (a tab or a line break pasted into a word or trigger, an
//   invisible or text-direction character in one, a longer word), so that a dictionary an earlier
//   build kept is still backed up and restored.
// Both refuse what never belongs in a row: a blank word or trigger, a control character, a word twice
// ignoring case, a trigger spelling in two rules. Whatever the stored check refuses, the entry
// refuses too, with a message.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::dictionary {

struct RowCheck {
    enum class Field { word, trigger, replacement, promptId, promptTitle, promptText };
    enum class Strictness { entry, stored };
    enum class Problem {
        empty,      // a word or trigger of white space only (a trigger: no spelling between its
                    // commas), an empty replacement
        tooLong,    // more characters than the field holds
        lineBreak,  // a tab or a line break in a field of one line
        control,    // another control character
        hidden,     // an invisible, text-direction or non-character code point in a word or trigger
                    // (an entry only)
        duplicate,  // a word again, ignoring case, or a trigger spelling another rule has
    };
    struct Refusal {
        Field field;
        Problem problem;
        std::string detail;  // duplicate: the word or spelling met before, trimmed and lowercased
        Strictness strictness = Strictness::entry;
        bool operator==(const Refusal&) const = default;
        // What an entry tells the user (empty and duplicate have messages of their own at the entry).
        std::string message() const;
    };

    // Counted in Unicode characters, so a word of Chinese characters holds as many as a Latin one.
    static constexpr std::size_t kMaxWordCharacters = 256;
    static constexpr std::size_t kMaxTriggerCharacters = 1024;
    // A signature, an address, a paragraph a user keeps at hand.
    static constexpr std::size_t kMaxReplacementCharacters = 10000;
    static constexpr std::size_t kMaxPromptNameCharacters = 256;
    static constexpr std::size_t kMaxPromptTextCharacters = 65536;
    // A stored word, trigger or replacement: earlier builds' entries set no length, so the bound lies
    // far beyond any row a person keeps, and only keeps each row of a backup bounded.
    static constexpr std::size_t kMaxStoredDictionaryCharacters = 65536;
    static std::size_t maxCharacters(Field field, Strictness strictness = Strictness::entry);

    // One field. Tabs and line breaks are text a user means in a replacement and a prompt's text
    // (and, as stored, in a word or trigger an earlier build kept); prompts' titles and ids may be
    // empty, as the stored prompts' form allows.
    static std::optional<Refusal> field(std::string_view text, Field field, Strictness strictness = Strictness::entry);
    // Prompts come in only through a backup, whose bounds never changed: one strictness serves both.
    static std::optional<Refusal> prompt(std::string_view id, std::string_view title, std::string_view promptText);

    // An invisible, text-direction or non-character code point: never in a word or a trigger.
    static bool isHiddenCharacter(char32_t c);

    // Two words are the same when their trimmed, lowercased texts are.
    static std::string wordKey(std::string_view word);
    // A trigger's spellings: its comma-separated pieces, trimmed and lowercased, empty ones dropped.
    static std::vector<std::string> spellings(std::string_view trigger);

    // The rows of one whole dictionary as stored, met one after another (a backup's terms, then its
    // rules): each row alone, then words unique ignoring case and each trigger spelling in one rule
    // only.
    class Rows {
    public:
        std::optional<Refusal> word(std::string_view word);
        // `trigger` as it is stored (after the spacing between scripts).
        std::optional<Refusal> rule(std::string_view trigger, std::string_view replacement);

    private:
        std::set<std::string> words_;
        std::set<std::string> spellings_;
    };
};

}  // namespace orvel::dictionary
