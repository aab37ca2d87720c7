// The settings backup file: one JSON document with the dictionary's words and rules, the custom
// polish prompts, the shortcut settings, the polish exclusions and a fixed list of preferences.
// The same format serves the user's export and the safety copy every import writes first. Dates
// are seconds since 2001-01-01 00:00:00 UTC; members are written in sorted order, pretty-printed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/clock.h"
#include "app/polish/polish_prompts.h"
#include "app/polish/polish_skip_rules.h"
#include "app/runtime/result.h"

namespace orvel::settings {

struct SettingsBackup {
    static constexpr std::int64_t kCurrentVersion = 1;
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double kReferenceDateOffset = 978307200.0;
    // A real backup is far smaller; anything larger is refused before it is parsed.
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxTermsOrRules = 50000;
    // Checked before the file's tree is built, far beyond any real backup: an export nests four
    // levels deep and holds under 600,000 JSON values at 50,000 words and 50,000 rules.
    static constexpr std::size_t kMaxNesting = 16;
    static constexpr std::size_t kMaxJsonValues = 1000000;
    static constexpr std::size_t kMaxExcludedApps = 1000;
    static constexpr std::size_t kMaxPrompts = 100;
    // An app's identifier or name, a carried text value. Words, rules and prompts hold what the
    // dictionary's row check lets them hold.
    static constexpr std::size_t kMaxNameBytes = 256;
    // The dates a backup may carry, in its own seconds: 1900-01-01 to 2200-01-01 UTC.
    static constexpr double kEarliestDate = -3187296000.0;
    static constexpr double kLatestDate = 6279811200.0;

    enum class ValueKind { string, boolean, integer };
    struct Value;
    struct Registration {
        std::string key;
        ValueKind kind;
        // Whether the key's reader takes a value of this kind, asked of the reader itself; none:
        // every value of the kind reads.
        std::function<bool(const Value&)> takes;
    };
    static const std::vector<Registration>& hotkeyRegistrations();
    static const std::vector<Registration>& preferenceRegistrations();
    // The keys of both lists: the only names "unsetKeys" may hold.
    static const std::set<std::string>& carriedKeys();

    struct Value {
        std::variant<std::string, bool, std::int64_t> value;
        ValueKind kind() const;
        bool operator==(const Value&) const = default;
    };
    using Values = std::map<std::string, Value>;

    struct Term {
        std::string word;
        double dateAdded = 0;  // seconds since 2001
        bool isAlwaysInjected = false;
        bool operator==(const Term&) const = default;
    };
    struct Rule {
        std::string originalText;
        std::string replacementText;
        double dateAdded = 0;
        bool isEnabled = true;
        bool operator==(const Rule&) const = default;
    };
    struct DictionarySection {
        std::vector<Term> terms;
        std::vector<Rule> rules;
        bool operator==(const DictionarySection&) const = default;
    };
    // The stored custom prompt's record; a list of them and the stored list share one JSON form.
    using Prompt = polish::CustomPrompt;

    struct Document {
        std::int64_t version = kCurrentVersion;
        double exportedAt = 0;
        DictionarySection dictionary;
        std::vector<Prompt> prompts;
        Values hotkeys;
        std::vector<polish::ExcludedApp> polishExclusions;
        Values preferences;
        // Safety copies only: the carried keys that had no stored value, which importing the copy
        // removes again. Written as the extra member "unsetKeys"; other readers ignore it.
        std::optional<std::vector<std::string>> unsetKeys;
        // Safety copies only: stored custom prompts that did not decode, byte for byte, kept for the
        // record as the extra member "unreadablePromptsHex". No import applies them: polish cannot
        // read them either, and bytes from a file must never replace prompts that work.
        std::optional<std::string> unreadablePrompts;
        bool operator==(const Document&) const = default;
    };

    struct Failure {
        enum class Kind {
            unreadable,  // not JSON, a member missing or of the wrong type
            notABackup,  // nested deeper or holding more values than any backup
            unsupportedVersion,
            corruptValue,
            snapshotCouldNotBeWritten,
            tooLarge,
            tooManyEntries,
            tooManyInList,  // exclusions or prompts beyond their count (detail: the list)
            tooManyPinned,
            promptsUnreadable,
            valueNotAllowed,          // a carried key holds a value its readers cannot use
            duplicateEntry,           // a dictionary word again, or a trigger spelling of another rule
            entryCannotBeRestored,    // a stored row the import would refuse: no backup carries it
            settingCannotBeRestored,  // a stored setting the import would refuse (detail: its path)
            backupTooLarge,           // the current state encodes past kMaxFileBytes
            settingsNotWritten,       // the dictionary was imported, these settings (detail) not
            dictionaryInUse,          // another process holds the dictionary
            dictionaryBackupFailed,
            store,  // the dictionary store's own error
            file,   // reading or writing a file the user picked
        };
        Kind kind;
        std::string detail;
        std::int64_t version = 0;
        // What the user is shown.
        std::string description() const;
        bool operator==(const Failure&) const = default;
    };
    template <class T>
    using Result = runtime::Result<T, Failure>;

    // Throws only when the JSON writer fails (text that is not UTF-8).
    static std::string encode(const Document& document);
    // Reads a file and refuses it whole when anything in it is beyond what `refusal` allows.
    static Result<Document> decode(const std::string& bytes);
    // Why a document may not be imported: a row the dictionary's row check refuses (named by its
    // path), a list too long, more pinned words than the dictionary allows, a carried value its key
    // cannot hold, an unset key that is not carried or is named twice.
    static std::optional<Failure> refusal(const Document& document);
    // What a backup carries for a carried key whose stored value reads as `value`: the value, when the
    // import takes it; else what the key's readers make of it, in a form the import takes (the
    // spoken languages a reader knows of a list; a number past the largest a backup carries as that
    // largest, which the readers compare alike); else none, where the readers use the key's default
    // as though nothing were stored.
    static std::optional<Value> carriedAsRead(const std::string& key, const Value& value);
    // Why a document built from the stores may not be written: the import's whole judgement, so that
    // no export or safety copy is written that would not import again. A row the import would refuse
    // is `entryCannotBeRestored` (quoting it), a setting `settingCannotBeRestored` (its path).
    static std::optional<Failure> unrestorable(const Document& document);
    // The same for encoded bytes: past the file bound, `backupTooLarge`.
    static std::optional<Failure> unrestorable(const std::string& encoded);
    // An excluded application as a backup carries it: its name, which is only shown, as one line of at
    // most kMaxNameBytes (a window's class or a desktop entry's Name may be longer or hold a tab).
    static polish::ExcludedApp carriedExclusion(polish::ExcludedApp app);
    // Whether a backup carries the text as an identifier or name: one line of at most kMaxNameBytes.
    static bool carriesName(const std::string& text);
    // A piece of the file as a message quotes it: at most 40 characters, control characters shown as
    // "?", so no name or value makes the message long or breaks its lines.
    static std::string quoted(const std::string& text);
    // "%1$d dictionary terms, %2$d replacement rules, ..." of the document as read.
    static std::string previewSummary(const Document& document);
    // "yyyyMMdd-HHmmss-SSS" in UTC.
    static std::string timestamp(runtime::WallTime moment);
};

}  // namespace orvel::settings
