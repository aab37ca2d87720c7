// The Dictionary page's write path, shared with the orvel-dictionary command: adding a word (optionally
// pinned), adding a rule, pinning, enabling a rule, deleting. Every write passes the write gate and
// makes a verified backup first, and answers an outcome value instead of failing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/dictionary/replacement_rule_promotion.h"
#include "app/dictionary/row_check.h"

namespace orvel::dictionary {

class DictionaryPageModel {
public:
    static constexpr int kPinCap = 12;

    struct AddOutcome {
        enum class Kind {
            added,
            addedButPinRejected,
            duplicate,
            backupFailed,
            saveFailed,
            blockedMainAppRunning,
            empty,
            refused
        };
        AddOutcome(Kind kind, bool pinned = false, int limit = 0, std::string detail = {})
            : kind(kind), pinned(pinned), limit(limit), detail(std::move(detail)) {}
        explicit AddOutcome(RowCheck::Refusal refusal) : kind(Kind::refused), refusal(std::move(refusal)) {}
        Kind kind;
        bool pinned = false;  // added
        int limit = 0;        // addedButPinRejected
        std::string detail;   // duplicate: the stored spelling; backupFailed / saveFailed: the error text
        std::optional<RowCheck::Refusal> refusal;  // refused: what the word may not hold, with its message
        bool operator==(const AddOutcome&) const = default;
    };
    struct RuleAddOutcome {
        enum class Kind {
            duplicate,
            triggerRefused,
            backupFailed,
            saveFailed,
            added,
            blockedMainAppRunning,
            empty,
            refused
        };
        RuleAddOutcome(Kind kind, std::string detail = {}, TriggerSanity sanity = {})
            : kind(kind), detail(std::move(detail)), sanity(std::move(sanity)) {}
        explicit RuleAddOutcome(RowCheck::Refusal refusal) : kind(Kind::refused), refusal(std::move(refusal)) {}
        Kind kind;
        std::string detail;    // duplicate: the colliding spelling, lowercased; failures: the error text
        TriggerSanity sanity;  // triggerRefused
        std::optional<RowCheck::Refusal> refusal;  // refused: what the trigger or replacement may not hold
        bool operator==(const RuleAddOutcome&) const = default;
    };
    struct PinOutcome {
        enum class Kind { done, limitReached, blockedMainAppRunning, backupFailed, saveFailed };
        PinOutcome(Kind kind, int limit = 0, std::string detail = {})
            : kind(kind), limit(limit), detail(std::move(detail)) {}
        Kind kind;
        int limit = 0;
        std::string detail;
        bool operator==(const PinOutcome&) const = default;
    };
    struct DeleteOutcome {
        enum class Kind { done, blockedMainAppRunning, backupFailed, saveFailed };
        DeleteOutcome(Kind kind, std::string detail = {}) : kind(kind), detail(std::move(detail)) {}
        Kind kind;
        std::string detail;
        bool operator==(const DeleteOutcome&) const = default;
    };

    DictionaryPageModel(DictionaryStore& store, DictionaryWriteGate& gate, std::function<runtime::WallTime()> now);

    // Words in localized standard order; rules newest first.
    const std::vector<VocabularyWord>& words() const { return words_; }
    const std::vector<WordReplacement>& rules() const { return rules_; }
    // Pinned words, newest first; equal dates by plain code-point order.
    std::vector<VocabularyWord> pinnedWords() const;
    void refresh();

    // Both adds take only what the row check takes, so every row they store a backup carries back.
    AddOutcome addWord(const std::string& text, bool pinned);
    // Undo of a deletion: puts back a word as it was stored, which an earlier build may have taken
    // with a tab or past the entry's length; only what no backup could carry is refused.
    AddOutcome restoreWord(const std::string& text, bool pinned);
    // `isOrdinaryWord` refuses a single everyday word as a trigger; empty: no such test.
    RuleAddOutcome addRule(const std::string& trigger, const std::string& replacement,
                           const std::function<bool(const std::string&)>& isOrdinaryWord);
    PinOutcome setPinned(const VocabularyWord& word, bool pinned);
    DeleteOutcome setRuleEnabled(const WordReplacement& rule, bool enabled);
    DeleteOutcome remove(const VocabularyWord& word);
    DeleteOutcome removeRule(const WordReplacement& rule);

private:
    AddOutcome addWord(const std::string& text, bool pinned, RowCheck::Strictness strictness);
    // Gate and backup; an error text when the write may not go ahead.
    enum class Admission { go, blocked, backupFailed };
    Admission admit(std::string& detail);
    // Admits the change, runs `write` on the store and reloads the lists when it saved.
    DeleteOutcome admitAndWrite(const std::function<StoreResult<Done>()>& write);

    DictionaryStore& store_;
    DictionaryWriteGate& gate_;
    std::function<runtime::WallTime()> now_;
    std::vector<VocabularyWord> words_;
    std::vector<WordReplacement> rules_;
};

}  // namespace orvel::dictionary
