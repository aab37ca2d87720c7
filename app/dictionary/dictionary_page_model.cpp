/*
 * Keeps sorted in-memory copies of the stored words and rules and runs each change to them through
 * one fixed sequence. Input is first checked against those copies, then the gate and backup are
 * asked, then the store is written, and last both lists are reloaded. Because the checks come
 * first, a refused entry costs no backup. A change that is refused or fails to save returns before
 * the reload, so the lists stay as they were.
 */
#include "app/dictionary/dictionary_page_model.h"

#include <algorithm>

#include "app/dictionary/localized_standard_order.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

// The store and gate are held by reference and must outlive the model. Loading here fills the
// lists before the first duplicate or pin check reads them.
DictionaryPageModel::DictionaryPageModel(DictionaryStore& store, DictionaryWriteGate& gate,
                                         std::function<runtime::WallTime()> now)
    : store_(store), gate_(gate), now_(std::move(now)) {
    refresh();
}

// A failed fetch leaves that list empty instead of keeping its earlier rows, and no error is
// reported. Both sorts are stable, so ties keep the order in which the store returned them.
void DictionaryPageModel::refresh() {
    auto words = store_.fetchWords();
    words_ = words ? std::move(words.value()) : std::vector<VocabularyWord>{};
    std::stable_sort(words_.begin(), words_.end(), [](const VocabularyWord& a, const VocabularyWord& b) {
        return LocalizedStandard::less(a.word, b.word);
    });
    auto rules = store_.fetchRules();
    rules_ = rules ? std::move(rules.value()) : std::vector<WordReplacement>{};
    std::stable_sort(rules_.begin(), rules_.end(),
                     [](const WordReplacement& a, const WordReplacement& b) { return a.dateAdded > b.dateAdded; });
}

std::vector<VocabularyWord> DictionaryPageModel::pinnedWords() const {
    std::vector<VocabularyWord> pinned;
    for (const auto& word : words_)
        if (word.isAlwaysInjected) pinned.push_back(word);
    std::stable_sort(pinned.begin(), pinned.end(), [](const VocabularyWord& a, const VocabularyWord& b) {
        if (a.dateAdded != b.dateAdded) return a.dateAdded > b.dateAdded;
        return text::toU32(a.word) < text::toU32(b.word);
    });
    return pinned;
}

// Asks the gate before making the backup, so a blocked write leaves no backup behind. `detail` is
// set only for backupFailed. Callers run this last before the store write, once nothing else can
// refuse the change.
DictionaryPageModel::Admission DictionaryPageModel::admit(std::string& detail) {
    if (gate_.isMainAppRunning()) return Admission::blocked;
    auto backup = gate_.backupBeforeWrite();
    if (!backup) {
        detail = backup.error().text();
        return Admission::backupFailed;
    }
    return Admission::go;
}

DictionaryPageModel::AddOutcome DictionaryPageModel::addWord(const std::string& textValue, bool pinned) {
    return addWord(textValue, pinned, RowCheck::Strictness::entry);
}

// The word comes back as a new row: it gets the current time as its date, and its pin is granted
// only if there is still room under the cap.
DictionaryPageModel::AddOutcome DictionaryPageModel::restoreWord(const std::string& textValue, bool pinned) {
    return addWord(textValue, pinned, RowCheck::Strictness::stored);
}

DictionaryPageModel::AddOutcome DictionaryPageModel::addWord(const std::string& textValue, bool pinned,
                                                             RowCheck::Strictness strictness) {
    using K = AddOutcome::Kind;
    const std::string trimmed = text::trim(textValue);
    if (trimmed.empty()) return {K::empty};
    if (auto refused = RowCheck::field(trimmed, RowCheck::Field::word, strictness))
        return AddOutcome(std::move(*refused));
    // Both sides are compared by key, so the stored spelling can differ from the one entered; the
    // outcome hands back the stored one.
    const std::string key = RowCheck::wordKey(trimmed);
    for (const auto& word : words_)
        if (RowCheck::wordKey(word.word) == key) return {K::duplicate, false, 0, word.word};
    std::string detail;
    switch (admit(detail)) {
        case Admission::blocked: return {K::blockedMainAppRunning};
        case Admission::backupFailed: return {K::backupFailed, false, 0, detail};
        case Admission::go: break;
    }
    // A full pin list does not stop the word from being added. With 11 pinned, a twelfth pin is
    // granted; with 12, 12 < 12 is false, so the word is saved unpinned and the outcome is
    // addedButPinRejected with limit 12.
    const bool granted = pinned && pinnedWords().size() < static_cast<std::size_t>(kPinCap);
    VocabularyWord word(trimmed, now_(), granted);
    if (auto saved = store_.insert(word); !saved) return {K::saveFailed, false, 0, saved.error().description()};
    refresh();
    if (pinned && !granted) return {K::addedButPinRejected, false, kPinCap};
    return {K::added, granted};
}

DictionaryPageModel::RuleAddOutcome DictionaryPageModel::addRule(
    const std::string& triggerText, const std::string& replacementText,
    const std::function<bool(const std::string&)>& isOrdinaryWord) {
    using K = RuleAddOutcome::Kind;
    // The trigger is spaced before any check, so the checks and the stored row see the same form.
    // The replacement is only trimmed.
    const std::string trigger = text::ScriptBoundaryWhitespace::spaced(text::trim(triggerText));
    const std::string replacement = text::trim(replacementText);
    if (trigger.empty() || replacement.empty()) return {K::empty};
    for (const auto& [value, field] :
         {std::pair{&trigger, RowCheck::Field::trigger}, {&replacement, RowCheck::Field::replacement}}) {
        if (auto refused = RowCheck::field(*value, field)) {
            // Text that survives trimming can still count as empty for the row check; it gets the
            // same outcome as blank input.
            if (refused->problem == RowCheck::Problem::empty) return {K::empty};
            return RuleAddOutcome(std::move(*refused));
        }
    }
    // A trigger can yield several spellings, and one shared with an existing rule refuses the
    // whole new rule. Disabled rules count too, as isEnabled is not looked at.
    const auto fresh = RowCheck::spellings(trigger);
    for (const auto& rule : rules_)
        for (const auto& spelling : fresh)
            for (const auto& stored : RowCheck::spellings(rule.originalText))
                if (spelling == stored) return {K::duplicate, spelling};
    const TriggerSanity sanity =
        ReplacementRulePromotion::sanity(trigger, isOrdinaryWord, ReplacementRulePromotion::WordSplit::anyWhiteSpace);
    // Only these two kinds refuse the trigger; any other verdict lets the rule through.
    if (sanity.kind == TriggerSanity::Kind::numeralOnly || sanity.kind == TriggerSanity::Kind::ordinaryWord)
        return {K::triggerRefused, {}, sanity};
    std::string detail;
    switch (admit(detail)) {
        case Admission::blocked: return {K::blockedMainAppRunning};
        case Admission::backupFailed: return {K::backupFailed, detail};
        case Admission::go: break;
    }
    WordReplacement rule(trigger, replacement, now_(), true);
    if (auto saved = store_.insert(rule); !saved) return {K::saveFailed, saved.error().description()};
    refresh();
    return {K::added};
}

DictionaryPageModel::PinOutcome DictionaryPageModel::setPinned(const VocabularyWord& word, bool pinned) {
    using K = PinOutcome::Kind;
    // The flag on the passed row decides, not the one in the list; when it already matches,
    // nothing is backed up or written.
    if (word.isAlwaysInjected == pinned) return {K::done};
    // The cap applies to pinning only, so unpinning works even when the list is full.
    if (pinned && pinnedWords().size() >= static_cast<std::size_t>(kPinCap)) return {K::limitReached, kPinCap};
    std::string detail;
    switch (admit(detail)) {
        case Admission::blocked: return {K::blockedMainAppRunning};
        case Admission::backupFailed: return {K::backupFailed, 0, detail};
        case Admission::go: break;
    }
    VocabularyWord changed = word;
    changed.isAlwaysInjected = pinned;
    if (auto saved = store_.update(changed); !saved) return {K::saveFailed, 0, saved.error().description()};
    refresh();
    return {K::done};
}

// `write` runs at most once and before this returns, so the callers' lambdas can capture their
// arguments by reference. Those arguments may be elements of the lists, which the reload replaces,
// so they must not be read after it.
DictionaryPageModel::DeleteOutcome DictionaryPageModel::admitAndWrite(const std::function<StoreResult<Done>()>& write) {
    using K = DeleteOutcome::Kind;
    std::string detail;
    switch (admit(detail)) {
        case Admission::blocked: return {K::blockedMainAppRunning};
        case Admission::backupFailed: return {K::backupFailed, detail};
        case Admission::go: break;
    }
    if (auto saved = write(); !saved) return {K::saveFailed, saved.error().description()};
    refresh();
    return {K::done};
}

// Unlike pinning, this has no shortcut for an unchanged value: setting the same state again still
// makes a backup and writes the row.
DictionaryPageModel::DeleteOutcome DictionaryPageModel::setRuleEnabled(const WordReplacement& rule, bool enabled) {
    WordReplacement changed = rule;
    changed.isEnabled = enabled;
    return admitAndWrite([&] { return store_.update(changed); });
}

DictionaryPageModel::DeleteOutcome DictionaryPageModel::remove(const VocabularyWord& word) {
    return admitAndWrite([&] { return store_.remove(word); });
}

DictionaryPageModel::DeleteOutcome DictionaryPageModel::removeRule(const WordReplacement& rule) {
    return admitAndWrite([&] { return store_.remove(rule); });
}

}  // namespace orvel::dictionary
