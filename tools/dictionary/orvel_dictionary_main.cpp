// orvel-dictionary: review command over the dictionary store. Every write goes through the write gate
// and a verified backup, exactly as the Dictionary page's writes do.
//
//   orvel-dictionary [--store FILE] list
//   orvel-dictionary [--store FILE] add-word WORD [--pin]
//   orvel-dictionary [--store FILE] add-rule TRIGGER REPLACEMENT
//   orvel-dictionary [--store FILE] pin|unpin WORD
//   orvel-dictionary [--store FILE] enable|disable TRIGGER
//   orvel-dictionary [--store FILE] delete-word WORD | delete-rule TRIGGER
//   orvel-dictionary [--store FILE] backups
//   orvel-dictionary [--store FILE] hold        (holds the application lock until standard input closes)
//
// --data-dir DIR works on the store of that data folder, --user-folders on the application's own;
// without one a review run reads a scratch folder of its own, removed when it exits, and refuses
// writes and a hold.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/review_data_folder.h"
#include "app/runtime/utc_stamp.h"
#include "app/text/unicode_text.h"

using namespace orvel;
using namespace orvel::dictionary;

namespace {

// Runs one dictionary command per call and turns its outcome into a message and an exit status.
// main first takes the folder options and --store off the arguments, which settles the store's
// path, and refuses writes when no store was named. Holding the lock and checking backups need
// only that path and finish before the store is opened; the other commands open it and work
// through a page model joined to a write gate. Words and rules are looked up in the model by their
// text, and the entry found is handed back to the model to change. Status 2 means bad usage, 1 a
// refusal or failure.
int usage() {
    std::cerr << "usage: orvel-dictionary [--store FILE | --data-dir DIR | --user-folders] list | "
                 "add-word WORD [--pin] | add-rule TRIGGER REPLACEMENT |\n"
                 "       pin WORD | unpin WORD | enable TRIGGER | disable TRIGGER | delete-word WORD |\n"
                 "       delete-rule TRIGGER | backups | hold\n";
    return 2;
}

// Ignores case, and trims the argument but not the stored word: " orvel " finds "Orvel". The first
// match wins. The pointer leads into the model's own list, so use it before that list changes;
// null means no match.
const VocabularyWord* findWord(const DictionaryPageModel& model, const std::string& word) {
    for (const auto& w : model.words())
        if (text::toLower(w.word) == text::toLower(text::trim(word))) return &w;
    return nullptr;
}

// Matches triggers the way findWord matches words. Disabled rules are found too, which the enable
// command depends on.
const WordReplacement* findRule(const DictionaryPageModel& model, const std::string& trigger) {
    for (const auto& r : model.rules())
        if (text::toLower(r.originalText) == text::toLower(text::trim(trigger))) return &r;
    return nullptr;
}

// Success goes to standard output and failure to standard error. The result is the exit status, so
// a command can end with `return report(...)`.
int report(bool ok, const std::string& message) {
    (ok ? std::cout : std::cerr) << message << "\n";
    return ok ? 0 : 1;
}

const char* blockedText = "refused: another Orvel process holds the dictionary (its write lock is held)";

// Also serves enable and disable, because setRuleEnabled returns the same outcome type as the
// removals. `what` is printed only when the change was done.
int reportDelete(const DictionaryPageModel::DeleteOutcome& outcome, const std::string& what) {
    using K = DictionaryPageModel::DeleteOutcome::Kind;
    switch (outcome.kind) {
        case K::done: return report(true, what);
        case K::blockedMainAppRunning: return report(false, blockedText);
        case K::backupFailed: return report(false, "refused: the backup failed: " + outcome.detail);
        case K::saveFailed: return report(false, "failed to save: " + outcome.detail);
    }
    // Reached only if kind holds none of the listed values; the switch has no default, so a
    // compiler can warn when a new kind is not handled.
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::vector<std::string> args(argv + 1, argv + argc);
    // Runs before args[0] is examined, so --store and the command are read from what this call
    // leaves in args.
    if (const auto error = runtime::ReviewDataFolder::takeOption(args)) {
        std::cerr << "orvel-dictionary: " << *error << "\n";
        return 2;
    }
    std::filesystem::path storeURL = DictionaryStoreLocation::storeURL(runtime::AppSupportLocation::containerURL());
    // True once a data folder is chosen or --store is given; the refusal of writes below rests on
    // this flag alone.
    bool storeNamed = runtime::ReviewDataFolder::current().has_value();
    // Looked for only at the front, and it takes precedence over the path from the data folder.
    if (args.size() >= 2 && args[0] == "--store") {
        storeURL = args[1];
        storeNamed = true;
        // Drops the option and its value so that args[0] is the command: {--store, FILE, pin,
        // WORD} becomes {pin, WORD}.
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return usage();
    const std::string command = args[0];
    // A hold takes the application's lock, which guards only a store someone else uses: in the
    // scratch folder it would guard nothing, so it is refused as a write is.
    static const std::vector<std::string> writes = {"add-word", "add-rule",    "pin",         "unpin", "enable",
                                                    "disable",  "delete-word", "delete-rule", "hold"};
    // Comes before the lock is taken or the store opened, so a refused command touches neither.
    // Commands not in the list, such as list and backups, go on without a named store.
    if (!storeNamed && std::find(writes.begin(), writes.end(), command) != writes.end()) {
        std::cerr << "orvel-dictionary "
                  << runtime::ReviewDataFolder::unnamedWriteRefusal(command,
                                                                    "a store with --store FILE or --data-dir DIR")
                  << "\n";
        return 2;
    }

    // Handled before the store is opened, since the lock needs only its path.
    if (command == "hold") {
        if (!ApplicationInstanceLock::hold(storeURL))
            return report(false, "the lock is already held by another process");
        // std::endl flushes the line, so a script reading through a pipe learns that the lock is
        // held before this process blocks on its input.
        std::cout << "holding " << ApplicationInstanceLock::lockURL(storeURL).string() << std::endl;
        std::string ignored;
        // Lines that arrive are discarded; the wait ends when standard input closes or fails.
        while (std::getline(std::cin, ignored)) {}
        ApplicationInstanceLock::release();
        return 0;
    }
    if (command == "backups") {
        for (const auto& backup : DictionaryStoreBackup::automaticBackups(storeURL)) {
            // A verdict is present only when there is a problem to describe; an empty one prints
            // as "integrity ok".
            const auto verdict = DictionaryStoreBackup::verifyReadable(backup);
            std::cout << backup.filename().string() << "  " << (verdict ? verdict->text() : "integrity ok") << "\n";
        }
        return 0;
    }

    // `opened` owns the store that the reference, and through it the model, use below, so it has
    // to stay in scope until the command ends.
    auto opened = DictionaryStore::open(storeURL);
    if (!opened) return report(false, "could not open " + storeURL.string() + ": " + opened.error().description());
    DictionaryStore& store = *opened.value();
    // The gate must be given the same path the store was opened from, as it decides on writes to
    // that store.
    LiveDictionaryWriteGate gate(storeURL);
    DictionaryPageModel model(store, gate, [] { return std::chrono::system_clock::now(); });

    if (command == "list") {
        std::cout << "words (" << model.words().size() << "):\n";
        for (const auto& w : model.words())
            std::cout << "  " << (w.isAlwaysInjected ? "[pinned] " : "") << w.word << "  (added "
                      << runtime::utcIsoStamp(w.dateAdded) << ")\n";
        std::cout << "rules (" << model.rules().size() << "):\n";
        for (const auto& r : model.rules())
            std::cout << "  " << (r.isEnabled ? "" : "[disabled] ") << r.originalText << " -> " << r.replacementText
                      << "  (added " << runtime::utcIsoStamp(r.dateAdded) << ")\n";
        return 0;
    }
    // With too few arguments a command matches no branch and falls through to the usage at the
    // end, as the size checks on the later commands do too.
    if (command == "add-word" && args.size() >= 2) {
        // --pin counts only directly after the word. A word with a space needs quoting: `add-word
        // New York` adds "New" and ignores the rest.
        const bool pin = args.size() >= 3 && args[2] == "--pin";
        const auto outcome = model.addWord(args[1], pin);
        using K = DictionaryPageModel::AddOutcome::Kind;
        switch (outcome.kind) {
            case K::added: return report(true, std::string("added") + (outcome.pinned ? " (pinned)" : ""));
            // Reported as success with status 0, because the word was stored and only the pin was
            // turned down by the limit.
            case K::addedButPinRejected:
                return report(true,
                              "added, not pinned: " + std::to_string(outcome.limit) + " words are pinned already");
            case K::duplicate: return report(false, "already in the vocabulary as '" + outcome.detail + "'");
            case K::backupFailed: return report(false, "refused: the backup failed: " + outcome.detail);
            case K::saveFailed: return report(false, "failed to save: " + outcome.detail);
            case K::blockedMainAppRunning: return report(false, blockedText);
            case K::empty: return report(false, "nothing to add");
            // The refusal is dereferenced in this case only; the other kinds do not read it.
            case K::refused: return report(false, "refused: " + outcome.refusal->message());
        }
    }
    if (command == "add-rule" && args.size() >= 3) {
        // Fetched only for this command. The model gets it as a callback that tells whether a word
        // is an ordinary one, the ground for the "everyday word" refusal below.
        const auto lexicon = lexicon::SystemLexicon::system();
        const auto outcome = model.addRule(
            args[1], args[2], [lexicon](const std::string& word) { return lexicon->isOrdinaryWord(word); });
        using K = DictionaryPageModel::RuleAddOutcome::Kind;
        switch (outcome.kind) {
            case K::added: return report(true, "added");
            case K::duplicate: return report(false, "'" + outcome.detail + "' is already a trigger of a rule");
            case K::triggerRefused:
                // sanity.word goes into the message only when the trigger was not refused as
                // numerals.
                return report(false, outcome.sanity.kind == TriggerSanity::Kind::numeralOnly
                                         ? "refused: a trigger of numerals only"
                                         : "refused: '" + outcome.sanity.word + "' is an everyday word");
            case K::backupFailed: return report(false, "refused: the backup failed: " + outcome.detail);
            case K::saveFailed: return report(false, "failed to save: " + outcome.detail);
            case K::blockedMainAppRunning: return report(false, blockedText);
            case K::empty: return report(false, "trigger and replacement are both needed");
            case K::refused: return report(false, "refused: " + outcome.refusal->message());
        }
    }
    if ((command == "pin" || command == "unpin") && args.size() >= 2) {
        const VocabularyWord* word = findWord(model, args[1]);
        if (!word) return report(false, "no such word");
        // Both commands share this call: pin passes true and unpin false.
        const auto outcome = model.setPinned(*word, command == "pin");
        using K = DictionaryPageModel::PinOutcome::Kind;
        switch (outcome.kind) {
            case K::done: return report(true, command == "pin" ? "pinned" : "unpinned");
            case K::limitReached: return report(false, std::to_string(outcome.limit) + " words are pinned already");
            case K::blockedMainAppRunning: return report(false, blockedText);
            case K::backupFailed: return report(false, "refused: the backup failed: " + outcome.detail);
            case K::saveFailed: return report(false, "failed to save: " + outcome.detail);
        }
    }
    if ((command == "enable" || command == "disable") && args.size() >= 2) {
        const WordReplacement* rule = findRule(model, args[1]);
        if (!rule) return report(false, "no such rule");
        // Adding "d" to the command gives the message: "enable" becomes "enabled".
        return reportDelete(model.setRuleEnabled(*rule, command == "enable"), command + "d");
    }
    if (command == "delete-word" && args.size() >= 2) {
        const VocabularyWord* word = findWord(model, args[1]);
        if (!word) return report(false, "no such word");
        return reportDelete(model.remove(*word), "deleted");
    }
    if (command == "delete-rule" && args.size() >= 2) {
        const WordReplacement* rule = findRule(model, args[1]);
        if (!rule) return report(false, "no such rule");
        return reportDelete(model.removeRule(*rule), "deleted");
    }
    // Unknown commands end here too, after the store was opened, so a store that cannot be opened
    // is reported with status 1 before the usage is shown.
    return usage();
}
