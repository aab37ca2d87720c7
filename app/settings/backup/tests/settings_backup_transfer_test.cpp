// Export and import on real stores: a dictionary.store SQLite file and file settings stores in a
// scratch folder, a manual clock for the safety copy's name.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/dictionary_store.h"
#include "app/settings/backup/settings_backup_transfer.h"
#include "app/delivery/paste_method.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/history/audio_retention_preference.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/polish/polish_engines.h"
#include "app/preferences/chinese_output_script.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/preferences/spoken_language.h"
#include "app/text/unicode_text.h"
#include "app/updates/update_check_policy.h"
#include "testsupport/sqlite_file.h"

using namespace orvel;
using namespace orvel::settings;
using namespace orvel::preferences;
namespace fs = std::filesystem;
using Kind = SettingsBackup::Failure::Kind;

namespace {

// Repeats whole strings, which the fill constructor of std::string cannot do for a character of
// several UTF-8 bytes. Zero times gives an empty string.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A missing file reads as empty text, so comparing before and after also works when no settings
// file has been written yet.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

runtime::SettingsData data(const std::string& text) { return runtime::SettingsData(text.begin(), text.end()); }

// One installation: a data folder with its dictionary store and a settings folder.
struct Installation {
    // The folders have to exist before the stores are opened in them, and reopenSettings() uses
    // settingsFolder, so it comes last.
    explicit Installation(const fs::path& root) : dataFolder(root / "data"), settingsFolder(root / "config") {
        fs::create_directories(dataFolder);
        fs::create_directories(settingsFolder);
        reopenSettings();
    }
    // Puts a new store object over the same folder, so later reads come from what is on disk and
    // not from the old object's memory. The defaults are registered again because they belong to
    // the object.
    void reopenSettings() {
        defaults = std::make_unique<runtime::FileSettingsStore>("com.orvelapp.orvel.shell", settingsFolder.string());
        defaults->registerDefaults(SettingsKeys::registeredDefaults());
    }
    // Made anew for each call, so it picks up a gate assigned or a settings store reopened since
    // the last one. The refresh hook captures this object and only counts, so the Installation
    // must stay where it is while a context is in use.
    SettingsBackupTransfer::Context context() {
        return {*defaults, dataFolder,
                clock,     SettingsKeys::registeredDefaults(),
                gate,      [this](const runtime::SettingsStore&) { ++liveRefreshes; }};
    }
    // Opens the dictionary afresh for each caller, who owns the result. Most callers drop it
    // within the statement or a block, so the tests hold no store of their own while an export or
    // import runs.
    std::unique_ptr<dictionary::DictionaryStore> store() {
        auto opened = dictionary::DictionaryStore::open(dataFolder / "dictionary.store");
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(opened.value());
    }
    // Inserts straight into the store and so goes round the Dictionary page's checks, which lets
    // tests plant words the page would refuse. A failed ASSERT leaves only this helper, not the
    // calling test.
    void addWord(const std::string& word, bool pinned = false) {
        dictionary::VocabularyWord w(word, runtime::WallTime{} + std::chrono::seconds(1765000000), pinned);
        ASSERT_TRUE(store()->insert(w));
    }
    // Dated 100 seconds after the words, so a rule's date cannot pass for a word's in a
    // comparison.
    void addRule(const std::string& trigger, const std::string& replacement) {
        dictionary::WordReplacement r(trigger, replacement, runtime::WallTime{} + std::chrono::seconds(1765000100));
        ASSERT_TRUE(store()->insert(r));
    }
    // Rows as comparable text: word, flag and date to the microsecond.
    std::vector<std::string> rows() {
        // Rows stay in the order the store returns them, so two equal lists agree in order as well
        // as content.
        std::vector<std::string> out;
        auto s = store();
        // The cast drops anything finer than a microsecond, so two dates that differ only below
        // that count as equal.
        const auto micros = [](runtime::WallTime t) {
            return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
        };
        const auto words = s->fetchWords();
        const auto rules = s->fetchRules();
        EXPECT_TRUE(words && rules);
        // The failure is already recorded by the EXPECT above; returning here avoids reading a
        // value that is not there.
        if (!words || !rules) return out;
        // The "w:" and "r:" prefixes keep a word and a rule from ever comparing equal.
        for (const auto& w : words.value())
            out.push_back("w:" + w.word + "|" + std::to_string(w.isAlwaysInjected) + "|" + micros(w.dateAdded));
        for (const auto& r : rules.value()) {
            out.push_back("r:" + r.originalText + "|" + r.replacementText + "|" + std::to_string(r.isEnabled) + "|" +
                          micros(r.dateAdded));
        }
        return out;
    }
    // Returns the raw bytes of the settings file, so an equal before and after means that no key,
    // spacing or order changed on disk.
    std::string settingsFile() const { return readFile(settingsFolder / "com.orvelapp.orvel.shell.json"); }
    std::vector<fs::path> safetyCopies() const {
        std::vector<fs::path> out;
        // The folder does not exist until a safety copy is made. With an error code the iterator
        // then comes out empty where it would otherwise throw, and the list is empty too.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dataFolder / "settings-backups", ec))
            out.push_back(entry.path());
        // Directory order is unspecified, so the paths are sorted to give callers a stable first
        // entry.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dataFolder, settingsFolder;
    std::unique_ptr<runtime::FileSettingsStore> defaults;
    // The time stands still until a test advances it, which is why the safety copy's name can be
    // spelled out as 20251216-065530-045.
    runtime::ManualClock clock{runtime::WallTime{} + std::chrono::milliseconds(1765868130045)};
    std::shared_ptr<dictionary::DictionaryWriteGate> gate;  // none: the live gate
    int liveRefreshes = 0;
};

class SettingsBackupTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps test processes that run at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("orvel-settings-backup-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        // With the error code, a failed removal is ignored and does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// A user's installation with something of every kind in it.
void populate(Installation& a) {
    // Two words, one of them pinned, and one rule. Later tests count on this: an appended word
    // lands at terms[2] and an appended rule at rules[1].
    a.addWord("Orvel", true);
    a.addWord("Kubernetes");
    a.addRule("cube control", "kubectl");
    a.defaults->set("primaryRecordingShortcut", "rightShift");
    a.defaults->set("InputMode", "wholeDictation");
    a.defaults->set("StreamingAgreementN", 1);
    a.defaults->set("SpokenLanguages", "zh,de");
    a.defaults->set("isSystemMuteEnabled", true);  // equal to its registered default
    // Stored as raw JSON bytes, the way the prompt list is kept in the settings. The flag is
    // false, unlike the value a prompt without the flag is given.
    a.defaults->set("customPrompts",
                    data(R"([{"id":"3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31","title":"Mine","promptText":"short",)"
                         R"("useSystemInstructions":false}])"));
    polish::PolishExclusionSettings::setExcludedApps({{"org.gnome.Terminal", "Terminal"}}, *a.defaults);
}

}  // namespace

// An export skips a value equal to its registered default and writes the others in the kind their
// key is registered with, whatever kind they were stored in.
TEST_F(SettingsBackupTransferTest, ExportCarriesOnlyValuesThatDifferFromTheirDefaults) {
    Installation a(root_ / "a");
    auto empty = SettingsBackupTransfer::currentDocument(a.context());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().hotkeys.empty());
    EXPECT_TRUE(empty.value().preferences.empty());
    // A plain export records no unset keys. They belong to a safety copy, which has to bring back
    // the absence of a value too.
    EXPECT_FALSE(empty.value().unsetKeys);

    a.defaults->set("isSystemMuteEnabled", true);             // at its registered default
    a.defaults->set("PolishEngineSelection", "qwen3-4b");     // the registered engine on Linux
    a.defaults->set("ShellIsMenuBarOnly", false);             // no registered default: carried
    a.defaults->set("ShortEnhancementWordThreshold", 7.0);    // a whole double reads as 7
    a.defaults->set("AudioRetentionDays", std::int64_t{30});  // a number read as text
    const auto values = SettingsBackupTransfer::exportValues(SettingsBackup::preferenceRegistrations(), *a.defaults,
                                                             SettingsKeys::registeredDefaults());
    // The equality is exact, so the mute switch and the polish engine, both at their defaults,
    // must be missing. The stored 7.0 comes out as the whole number 7, and the stored number 30 as
    // the text "30".
    EXPECT_EQ(values, (SettingsBackup::Values{{"ShellIsMenuBarOnly", {false}},
                                              {"ShortEnhancementWordThreshold", {std::int64_t{7}}},
                                              {"AudioRetentionDays", {std::string("30")}}}));
}

TEST_F(SettingsBackupTransferTest, ExportThenImportElsewhereGivesEqualRowsAndKeys) {
    Installation a(root_ / "a");
    populate(a);
    ASSERT_TRUE(SettingsBackupTransfer::exportTo(a.context(), root_ / "backup.json"));

    Installation b(root_ / "b");
    // The dictionary is replaced and not merged, so this word has to be gone when the rows are
    // compared with the source's.
    b.addWord("leftover");
    // Settings work differently from the dictionary: a key the file does not name keeps the value
    // it has here.
    b.defaults->set("retryTranscriptionShortcutEnabled", true);  // not in the file: kept
    const auto document = SettingsBackupTransfer::open(root_ / "backup.json");
    ASSERT_TRUE(document) << document.error().description();
    const auto imported = SettingsBackupTransfer::importDocument(b.context(), document.value());
    ASSERT_TRUE(imported) << imported.error().description();
    // The file name in the notice comes from the importing installation's clock, which no one has
    // advanced.
    EXPECT_EQ(imported.value().notice,
              "Your previous settings were saved to Settings.backup-20251216-065530-045.json "
              "before anything was replaced");
    // The refresh hook runs once for the whole import, not once for each key.
    EXPECT_EQ(b.liveRefreshes, 1);

    EXPECT_EQ(b.rows(), a.rows());
    for (const char* key : {"primaryRecordingShortcut", "InputMode", "StreamingAgreementN", "SpokenLanguages"}) {
        EXPECT_EQ(b.defaults->object(key), a.defaults->object(key)) << key;
    }
    EXPECT_EQ(polish::PolishExclusionSettings::excludedApps(*b.defaults),
              polish::PolishExclusionSettings::excludedApps(*a.defaults));
    // Prompts are compared as decoded lists, because the import may write the same list with other
    // spacing or member order.
    const auto prompts = [](const runtime::SettingsStore& store) {
        const auto stored = store.dataValue("customPrompts").value_or(runtime::SettingsData{});
        return polish::CustomPrompt::decodeList(std::string(stored.begin(), stored.end()));
    };
    // Without this check, two lists that both failed to decode could compare equal below.
    ASSERT_TRUE(prompts(*a.defaults));
    EXPECT_EQ(prompts(*b.defaults), prompts(*a.defaults));
    EXPECT_EQ(b.defaults->boolValue("retryTranscriptionShortcutEnabled"), true);
    // The stores on disk hold it, as a fresh reader sees.
    b.reopenSettings();
    EXPECT_EQ(b.defaults->stringValue("SpokenLanguages"), "zh,de");
}

// What the Dictionary page stores, a backup carries back: a term of 100 Chinese characters (300
// bytes), a signature of 1,100 bytes, an address with a tab and line breaks. Exported and imported
// elsewhere they arrive exactly; after another backup is imported over them, the safety copy brings
// them back.
TEST_F(SettingsBackupTransferTest, WhatThePageStoresExportsImportsAndComesBackFromTheSafetyCopy) {
    Installation user(root_ / "user");
    std::string term;
    // The character takes three bytes in UTF-8, so 100 of them are 300 bytes: over a limit of 256
    // counted in bytes, well under it in characters.
    for (int i = 0; i < 100; ++i) term += "\u8bcd";
    std::string signature = "Best regards,\nAda Lovelace\n";
    while (signature.size() < 1100) signature += "Analytical Engine Society, 12 Example Street. ";
    // Mixes a tab, a lone line feed and a CRLF pair; an export or import that normalized line ends
    // would change the row.
    const std::string address = "Ada Lovelace\tRoom 4\n12 Example Street\r\nLondon";
    {
        // The block drops the page, the gate and the store before the export starts.
        auto store = user.store();
        dictionary::LiveDictionaryWriteGate gate(user.dataFolder / "dictionary.store", &user.clock);
        dictionary::DictionaryPageModel page(*store, gate, [&user] { return user.clock.now(); });
        using Add = dictionary::DictionaryPageModel::AddOutcome::Kind;
        using AddRule = dictionary::DictionaryPageModel::RuleAddOutcome::Kind;
        // Adds through the page and not through addWord(), because this test is about what the
        // page itself accepts.
        ASSERT_EQ(page.addWord(term, true).kind, Add::added);
        ASSERT_EQ(page.addRule("my signature", signature, {}).kind, AddRule::added);
        ASSERT_EQ(page.addRule("my address", address, {}).kind, AddRule::added);
    }
    const auto rows = user.rows();
    ASSERT_EQ(rows.size(), 3u);

    ASSERT_TRUE(SettingsBackupTransfer::exportTo(user.context(), root_ / "backup.json"));
    const auto exported = SettingsBackupTransfer::open(root_ / "backup.json");
    ASSERT_TRUE(exported) << exported.error().description();
    Installation elsewhere(root_ / "elsewhere");
    const auto there = SettingsBackupTransfer::importDocument(elsewhere.context(), exported.value());
    ASSERT_TRUE(there) << there.error().description();
    // Compares text, flags and dates, so a replacement that lost its tab or its CRLF would show
    // here.
    EXPECT_EQ(elsewhere.rows(), rows);

    // Another backup over them; its safety copy is the only way back.
    Installation other(root_ / "other");
    other.addWord("replacement");
    auto incoming = SettingsBackupTransfer::currentDocument(other.context());
    ASSERT_TRUE(incoming);
    // Importing the other installation's document replaces all the user's rows, which from here on
    // exist only in the safety copy.
    const auto imported = SettingsBackupTransfer::importDocument(user.context(), incoming.value());
    ASSERT_TRUE(imported) << imported.error().description();
    EXPECT_EQ(user.rows(), other.rows());
    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    // Moves the stamp from 065530-045 to 065531-045, so the restoring import, which writes a
    // safety copy of its own, gets a fresh name and no numbered one.
    user.clock.advance(std::chrono::seconds(1));
    const auto restored = SettingsBackupTransfer::importDocument(user.context(), copy.value());
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(user.rows(), rows);
}

// Rows an earlier build's Dictionary page stored, which today's page refuses (a word pasted with a
// tab, a word of 300 characters, a trigger of 1,100): every backup carries them, they import
// elsewhere, and the safety copy written over them brings them back.
TEST_F(SettingsBackupTransferTest, RowsAnEarlierBuildStoredExportImportAndComeBackFromTheSafetyCopy) {
    Installation user(root_ / "user");
    populate(user);
    // 300 characters, or 900 bytes: over today's page limit by either count, but within what a
    // backup file may hold.
    std::string longWord;
    for (int i = 0; i < 300; ++i) longWord += "\u8bcd";
    std::string longTrigger;
    while (text::codePointCount(longTrigger) < 1100) longTrigger += "analytical engine ";
    // The piece has 18 characters, so the loop stops after 62 rounds at 1,116, and this trims it
    // to 1,100. The text is plain ASCII, so cutting by bytes cannot split a character.
    longTrigger.resize(1100);
    // These rows go in through the store, since the page would turn them away.
    user.addWord("Orvel\tpasted");
    user.addWord(longWord);
    user.addRule(longTrigger, "the Engine");
    // Invisible and direction characters an earlier build's entry took: a Hebrew word with its mark,
    // pasted zero-width spaces and a byte-order mark.
    user.addWord("\u05e9\u05dc\u05d5\u05dd\u200f");
    user.addWord("Twi\u200bce");
    // The byte-order mark opens the first spelling and the zero-width space sits inside the
    // second, so splitting or trimming the trigger must not drop either.
    user.addRule("\ufeffcube nettis, zero\u200bwidth", "Kubernetes");
    const auto rows = user.rows();
    // Three rows from populate() and six added here. The count makes sure that every odd row was
    // really stored before it is used as the reference.
    ASSERT_EQ(rows.size(), 9u);

    const auto exported = SettingsBackupTransfer::exportTo(user.context(), root_ / "backup.json");
    ASSERT_TRUE(exported) << exported.error().description();
    const auto opened = SettingsBackupTransfer::open(root_ / "backup.json");
    ASSERT_TRUE(opened) << opened.error().description();
    Installation elsewhere(root_ / "elsewhere");
    const auto there = SettingsBackupTransfer::importDocument(elsewhere.context(), opened.value());
    ASSERT_TRUE(there) << there.error().description();
    EXPECT_EQ(elsewhere.rows(), rows);

    Installation other(root_ / "other");
    other.addWord("replacement");
    auto incoming = SettingsBackupTransfer::currentDocument(other.context());
    ASSERT_TRUE(incoming);
    const auto imported = SettingsBackupTransfer::importDocument(user.context(), incoming.value());
    ASSERT_TRUE(imported) << imported.error().description();
    EXPECT_EQ(user.rows(), other.rows());
    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    user.clock.advance(std::chrono::seconds(1));
    // Importing the safety copy runs the same checks as any other file, so these rows return only
    // if the file rules are wider than the page's.
    const auto restored = SettingsBackupTransfer::importDocument(user.context(), copy.value());
    ASSERT_TRUE(restored) << restored.error().description();
    EXPECT_EQ(user.rows(), rows);
}

// A carried preference stored with a value the import would refuse (as `orvel-settings set` stores
// one) is one the application reads as though it were not there, or in the case of a number past
// what a backup carries, as the largest one it carries: the export and the safety copy carry it as
// it is read, import again, and what the application makes of the settings survives both.
TEST_F(SettingsBackupTransferTest, APreferenceStoredWithAValueItsReadersCannotUseTravelsAsTheyReadIt) {
    // Asks each setting's own reader and lists the answers as text. The comparison is then about
    // how the application behaves, which may stay the same while the stored values differ.
    const auto used = [](runtime::SettingsStore& s) {
        // The short-polish gate also wants a legacy store; an empty one in memory keeps values
        // from elsewhere out of the answer.
        runtime::InMemorySettingsStore legacy("com.orvelapp.orvel");
        const auto gate = polish::ShortPolishGate::current(s, legacy);
        // A fixed language list keeps the spoken-language and script answers from depending on the
        // machine that runs the test.
        const std::vector<std::string> preferred = {"en-US"};
        return std::vector<std::string>{
            "paste " + std::to_string(static_cast<int>(delivery::PasteMethods::current(s))),
            "key " + std::to_string(static_cast<int>(dictation::RecordingHotkeySettings::recordingKey(s))),
            "retention " + std::to_string(static_cast<int>(history::AudioRetention::current(s))),
            "gate " + std::to_string(livedelivery::StreamingDeliveryPreferences::currentGateSeconds(s)),
            "freshness " + std::to_string(static_cast<int>(livedelivery::StreamingFreshnesses::current(s))),
            "spoken " +
                text::join(SpokenLanguages::codes(SpokenLanguagePreference::current(s, std::nullopt, preferred)), ","),
            "interface " + std::to_string(static_cast<int>(InterfaceLanguageChoice::stored(s))),
            "script " + std::to_string(static_cast<int>(ChineseScriptPreference::current(s, preferred))),
            "polish " + std::string(polish::PolishEngineRouter::preferenceFrom(
                                        s.stringValue("PolishEngineSelection")) == polish::PolishEngine::qwen3_4b
                                        ? "qwen"
                                        : "other"),
            "short " + std::to_string(gate.enabled) +
                std::to_string(
                    polish::ShortPolishGate::isTooShort(gate, "one two three four five six seven eight nine ten")),
            "consent " + std::to_string(static_cast<int>(updates::UpdateCheckPolicy::consentStanding(s))),
        };
    };
    Installation user(root_ / "user");
    populate(user);
    // Mixes wrong kinds (a number for InputMode), unknown names and numbers out of range.
    // "zh,xx,zh" is partly usable, with one unknown code and one repeat. The overlong waveform
    // style is not among the answers compared, so it only shows that the export still goes
    // through.
    const std::vector<std::pair<const char*, runtime::SettingsValue>> unusable = {
        {"pasteMethod", "bogus"},
        {"primaryRecordingShortcut", "F13"},
        {"AudioRetentionDays", "-5"},
        {"InputMode", std::int64_t{5}},
        {"StreamingDeliveryGate", true},
        {"StreamingAgreementN", std::int64_t{7}},
        {"SpokenLanguages", "zh,xx,zh"},  // read as Chinese alone
        {"AppLanguagePreference", "tlh"},
        {"ChineseOutputScript", "cyrillic"},
        {"PolishEngineSelection", "gpt"},
        {"WaveformStyle", std::string(300, 'w')},
        {"ShortEnhancementWordThreshold", std::int64_t{99999999999}},  // every dictation counts as short
        {"shell.onboarding.hasAnsweredUpdateConsent", true},
        {"shell.updateChecksAllowed", false},
        {"shell.updateConsentRevision", std::int64_t{-1}},
    };
    for (const auto& [key, value] : unusable) user.defaults->set(key, value);
    // Taken after the unusable values are set, so the reference is how the readers treat those and
    // not the values populate() stored.
    const auto before = used(*user.defaults);

    const auto exported = SettingsBackupTransfer::exportTo(user.context(), root_ / "backup.json");
    ASSERT_TRUE(exported) << exported.error().description();
    const auto opened = SettingsBackupTransfer::open(root_ / "backup.json");
    ASSERT_TRUE(opened) << opened.error().description();
    Installation elsewhere(root_ / "elsewhere");
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(elsewhere.context(), opened.value()));
    // The new installation starts without any of these keys, so equal answers mean the export
    // carried each one in a form that its reader treats alike.
    EXPECT_EQ(used(*elsewhere.defaults), before);

    Installation other(root_ / "other");
    auto incoming = SettingsBackupTransfer::currentDocument(other.context());
    ASSERT_TRUE(incoming);
    const auto imported = SettingsBackupTransfer::importDocument(user.context(), incoming.value());
    ASSERT_TRUE(imported) << imported.error().description();
    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    user.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(user.context(), copy.value()));
    // The safety copy goes through the same rewriting as an export, so after the restore the
    // readers still answer as they did before.
    EXPECT_EQ(used(*user.defaults), before);
}

// Whatever the application stored is judged as its import judges a file, its size included, before
// an export or an import's safety copy is written: an exclusion's long or broken name (a window's
// class, a desktop entry's Name) travels as the list shows it; what no backup can carry (rules that
// together pass the file bound, an identifier past a backup's bound) is named and nothing is written.
TEST_F(SettingsBackupTransferTest, NoBackupIsWrittenThatItsOwnImportWouldRefuse) {
    Installation user(root_ / "user");
    populate(user);
    // 300 one-byte letters and then a two-byte one, well past the 256 characters that a name keeps
    // in a backup.
    const std::string longName = std::string(300, 'n') + "\u00e9";
    polish::PolishExclusionSettings::setExcludedApps(
        {{"org.example.Long", longName}, {"org.example.Tab", "Name\twith a tab"}}, *user.defaults);
    const auto exported = SettingsBackupTransfer::exportTo(user.context(), root_ / "backup.json");
    ASSERT_TRUE(exported) << exported.error().description();
    const auto opened = SettingsBackupTransfer::open(root_ / "backup.json");
    ASSERT_TRUE(opened) << opened.error().description();
    ASSERT_EQ(opened.value().polishExclusions.size(), 2u);
    // The name is shortened on export and not refused, because it only labels the entry. The
    // identifier is what selects the application, and the second case below shows that one is
    // never cut.
    EXPECT_EQ(opened.value().polishExclusions[0].name, std::string(256, 'n'));
    EXPECT_EQ(opened.value().polishExclusions[1].name, "Name with a tab");
    Installation other(root_ / "other");
    auto incoming = SettingsBackupTransfer::currentDocument(other.context());
    ASSERT_TRUE(incoming);
    const auto imported = SettingsBackupTransfer::importDocument(user.context(), incoming.value());
    ASSERT_TRUE(imported) << imported.error().description();
    // Reading the safety copy back matters as much as writing it: a copy its own import refused
    // could restore nothing.
    ASSERT_TRUE(SettingsBackupTransfer::open(imported.value().safetyCopy));

    struct Case {
        const char* name;
        std::function<void(Installation&)> store;
        Kind kind;
    };
    // Each rule is fine alone, at 10,000 characters, but 601 of them at three bytes a character
    // make 18,030,000 bytes of replacement text, past the file bound. In the second case the
    // identifier has 300 bytes, where already 257 are refused.
    const Case cases[] = {
        {"601 rules of 10,000 Chinese characters",
         [](Installation& at) {
             auto store = at.store();
             std::vector<dictionary::VocabularyWord> words;
             std::vector<dictionary::WordReplacement> rules;
             for (int i = 0; i < 601; ++i)
                 rules.emplace_back("trigger " + std::to_string(i), repeated("\u8bcd", 10000), runtime::WallTime{});
             ASSERT_TRUE(store->replaceAll(words, rules));
         },
         Kind::backupTooLarge},
        {"an excluded application identified past a backup's bound",
         [](Installation& at) {
             polish::PolishExclusionSettings::setExcludedApps({{std::string(300, 'i'), "Long"}}, *at.defaults);
         },
         Kind::settingCannotBeRestored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation at(root_ / c.name);
        populate(at);
        c.store(at);
        // Both are read after the case has planted its data, so they show what the refused export
        // and import must leave alone.
        const auto rowsBefore = at.rows();
        const auto settingsBefore = at.settingsFile();
        const auto target = root_ / (std::string(c.name) + ".json");
        const auto refused = SettingsBackupTransfer::exportTo(at.context(), target);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, c.kind);
        // The refusal comes before the target is created, so no empty or partial file is left
        // under the name the user chose.
        EXPECT_FALSE(fs::exists(target));
        // An empty document is valid in itself, so this refusal can come only from the safety copy
        // of the current settings, which the import has to write first.
        const auto importRefused = SettingsBackupTransfer::importDocument(at.context(), SettingsBackup::Document{});
        ASSERT_FALSE(importRefused);
        EXPECT_EQ(importRefused.error().kind, c.kind);
        // No safety copy at all, rather than one that could not be read back.
        EXPECT_TRUE(at.safetyCopies().empty());
        EXPECT_EQ(at.rows(), rowsBefore);
        EXPECT_EQ(at.settingsFile(), settingsBefore);
    }
}

TEST_F(SettingsBackupTransferTest, TheSafetyCopyIsOnDiskFirstAndRestoresTheExactPreviousState) {
    Installation target(root_ / "target");
    populate(target);
    // Leaves the mute switch with its registered default only. Reading it still gives a value, so
    // the safety copy has to note that none was stored.
    target.defaults->remove("isSystemMuteEnabled");
    // The opposite case: a stored value that an export would take for a default. The safety copy
    // must keep it, or the restore would leave the key unset.
    target.defaults->set("pasteLastShortcutEnabled", true);  // stored, equal to what a reader assumes
    const auto rowsBefore = target.rows();
    const auto storedBefore = target.defaults->storedValues();

    // The gate sees the safety copy on disk and nothing changed yet when the dictionary is about to be replaced.
    struct WatchingGate final : dictionary::DictionaryWriteGate {
        Installation* installation;
        std::vector<std::string> rowsBefore;
        bool sawCopy = false;
        // Answering that no application is running lets the import go on to the backup step below.
        bool isMainAppRunning() const override { return false; }
        dictionary::BackupResult backupBeforeWrite() override {
            const auto copies = installation->safetyCopies();
            // Notes the state at the last moment before the dictionary changes: exactly one safety
            // copy on disk, and the rows still the old ones.
            sawCopy = copies.size() == 1 && installation->rows() == rowsBefore;
            // Hands back the safety copy's path as its backup, since this gate makes none of its
            // own.
            return copies.empty() ? fs::path() : copies.front();
        }
    };
    // Shared, so the test can still read sawCopy after the import has used the gate through the
    // context.
    auto gate = std::make_shared<WatchingGate>();
    gate->installation = &target;
    gate->rowsBefore = rowsBefore;
    target.gate = gate;

    Installation other(root_ / "other");
    other.addWord("replacement");
    // These values differ from what the target has, and the target never stored an interface
    // language. The restore therefore has to change values back and remove keys as well.
    other.defaults->set("isSystemMuteEnabled", false);
    other.defaults->set("pasteLastShortcutEnabled", false);
    other.defaults->set("AppLanguagePreference", "de");
    auto incoming = SettingsBackupTransfer::currentDocument(other.context());
    ASSERT_TRUE(incoming);
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), incoming.value());
    ASSERT_TRUE(imported) << imported.error().description();
    EXPECT_TRUE(gate->sawCopy);
    EXPECT_EQ(target.rows(), other.rows());
    EXPECT_EQ(target.defaults->boolValue("isSystemMuteEnabled"), false);
    EXPECT_EQ(target.defaults->stringValue("AppLanguagePreference"), "de");

    // Importing the safety copy gives back every row and the stored keys exactly: the mute switch
    // that had no value is unset again, the one stored at its default is stored again.
    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    target.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(target.context(), copy.value()));
    EXPECT_EQ(target.rows(), rowsBefore);
    // Not const, because the loop below looks keys up with operator[]. A lost key would give an
    // empty value there and fail the comparison.
    auto storedAfter = target.defaults->storedValues();
    // The import writes the exclusion and prompt lists back as they were read.
    EXPECT_EQ(storedAfter.size(), storedBefore.size());
    // With equal sizes, finding each earlier key with its old value also rules out extra keys.
    for (const auto& [key, value] : storedBefore) {
        if (key == "customPrompts" || key == "polishExcludedApps") continue;
        EXPECT_EQ(storedAfter[key], value) << key;
    }
    // Reading the value would not do, since the registered default answers for a key that is not
    // stored.
    EXPECT_FALSE(target.defaults->hasStoredValue("isSystemMuteEnabled"));
    EXPECT_FALSE(target.defaults->hasStoredValue("AppLanguagePreference"));
    EXPECT_EQ(target.defaults->boolValue("pasteLastShortcutEnabled"), true);
    EXPECT_EQ(polish::PolishExclusionSettings::excludedApps(*target.defaults),
              (std::vector<polish::ExcludedApp>{{"org.gnome.Terminal", "Terminal"}}));
}

// The dictionary is replaced before any setting is written, so a failure there can leave both as
// they were.
TEST_F(SettingsBackupTransferTest, AFailedDictionaryWriteChangesNothing) {
    Installation target(root_ / "target");
    populate(target);
    {
        // The trigger makes SQLite refuse one particular word. RAISE(ABORT) undoes only the
        // statement that fails, so keeping the old rows depends on the import rolling back its
        // whole transaction.
        auto store = target.store();
        ASSERT_EQ(
            testsupport::execOnFile(*store->file(),
                                    "CREATE TRIGGER refuse BEFORE INSERT ON vocabulary_word WHEN NEW.word = 'boom' "
                                    "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"),
            SQLITE_OK);
    }
    const auto rowsBefore = target.rows();
    const auto settingsBefore = target.settingsFile();
    SettingsBackup::Document incoming;
    // "fine" comes first so that an insert has already succeeded when "boom" fails; without a
    // rollback it would stay behind.
    incoming.dictionary.terms = {{"fine", 0, false}, {"boom", 0, false}};
    // Differs from the stored "wholeDictation", so a settings write after the failure would show
    // in the file comparison.
    incoming.preferences = {{"InputMode", {std::string("streaming")}}};
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), incoming);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, Kind::store);
    EXPECT_NE(imported.error().description().find("injected failure"), std::string::npos);
    EXPECT_EQ(target.rows(), rowsBefore);
    EXPECT_EQ(target.settingsFile(), settingsBefore);
    // The hook tells live parts that settings changed, so it must not run for an import that
    // failed.
    EXPECT_EQ(target.liveRefreshes, 0);
    EXPECT_EQ(target.safetyCopies().size(), 1u) << "the safety copy stays";
}

TEST_F(SettingsBackupTransferTest, ImportIsRefusedWhileAnotherProcessHoldsTheDictionary) {
    Installation target(root_ / "target");
    populate(target);
    const auto rowsBefore = target.rows();
    const auto settingsBefore = target.settingsFile();
    // Two pipes, one for each direction: the child reports on ready that it has tried the lock,
    // and the parent tells it on release to exit.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // Taken in a forked child because the refusal is about another process holding the
        // dictionary. The answer goes back as one letter, since a failed expectation in the child
        // would not reach the parent's test result.
        const char held = dictionary::ApplicationInstanceLock::hold(target.dataFolder / "dictionary.store") ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        // Blocks until the parent writes, which keeps the child alive, and the lock with it, for
        // the whole import.
        char ignored;
        (void)!::read(release[0], &ignored, 1);
        ::_exit(0);
    }
    char held = 0;
    // Waits for the child's report, so the import cannot start before the lock is taken.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    SettingsBackup::Document incoming;
    incoming.preferences = {{"InputMode", {std::string("streaming")}}};
    // The result is kept and judged only after the child has been released and waited for; a
    // failed ASSERT before that would leave the child hanging.
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), incoming);
    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, Kind::dictionaryInUse);
    EXPECT_EQ(target.rows(), rowsBefore);
    EXPECT_EQ(target.settingsFile(), settingsBefore);
    // The lock is tested before the safety copy is written, so a refused attempt leaves no file
    // behind.
    EXPECT_TRUE(target.safetyCopies().empty());
    // Once the other process is gone the same import goes through, after the dictionary's own backup.
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(target.context(), incoming));
    // No gate was assigned, so the import used the live one, which makes an automatic backup of
    // the dictionary file before the rows are replaced.
    EXPECT_FALSE(dictionary::DictionaryStoreBackup::automaticBackups(target.dataFolder / "dictionary.store").empty());
}

// The clock is not advanced between the two imports, so both ask for the same file name.
TEST_F(SettingsBackupTransferTest, TwoImportsInOneMillisecondKeepBothSafetyCopies) {
    Installation target(root_ / "target");
    populate(target);
    SettingsBackup::Document first;
    first.preferences = {{"InputMode", {std::string("streaming")}}};
    const auto a = SettingsBackupTransfer::importDocument(target.context(), first);
    const auto b = SettingsBackupTransfer::importDocument(target.context(), SettingsBackup::Document{});
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.value().safetyCopy, b.value().safetyCopy);
    // The second copy gets "-2" after the stamp. Overwriting the first would lose the only record
    // of the settings from before both imports.
    EXPECT_EQ(b.value().safetyCopy.filename(), "Settings.backup-20251216-065530-045-2.json");
    // The first copy still holds the original state.
    const auto original = SettingsBackupTransfer::open(a.value().safetyCopy);
    ASSERT_TRUE(original);
    // The first import changed InputMode to "streaming", so finding "wholeDictation" proves that
    // this copy dates from before it.
    EXPECT_EQ(original.value().preferences.at("InputMode"), SettingsBackup::Value{std::string("wholeDictation")});
    EXPECT_EQ(original.value().dictionary.terms.size(), 2u);
}

TEST_F(SettingsBackupTransferTest, ASafetyFolderThatCannotBeMadeStopsTheImport) {
    Installation target(root_ / "target");
    populate(target);
    // A plain file takes the folder's name, so creating the folder fails whatever rights the test
    // runs with, even as root.
    std::ofstream(target.dataFolder / "settings-backups") << "a plain file";
    const auto rowsBefore = target.rows();
    const auto settingsBefore = target.settingsFile();
    // Even an empty document stops here: without a safety copy on disk the import does not touch
    // the dictionary or the settings.
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), SettingsBackup::Document{});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().description(),
              "The safety copy of your current settings could not be written \u2014 nothing was changed");
    EXPECT_EQ(target.rows(), rowsBefore);
    EXPECT_EQ(target.settingsFile(), settingsBefore);
}

// Stored prompts that do not decode cannot be exported, but an import replaces them; its safety copy
// keeps their stored bytes for the record, and importing it leaves no custom prompt (what polish made
// of them), never bytes from a file.
TEST_F(SettingsBackupTransferTest, StoredPromptsThatDoNotDecodeStopTheExportButAnImportReplacesThem) {
    Installation target(root_ / "target");
    populate(target);
    // Lacking useSystemInstructions is a stored prompt polish reads: it is carried, switched on.
    target.defaults->set("customPrompts",
                         data(R"([{"id":"3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31","title":"t","promptText":"p"}])"));
    const auto carried = SettingsBackupTransfer::currentDocument(target.context());
    ASSERT_TRUE(carried);
    ASSERT_EQ(carried.value().prompts.size(), 1u);
    // A stored prompt without the flag reads as true, whereas a backup file without it is refused.
    // The stored list is read leniently and the file strictly.
    EXPECT_TRUE(carried.value().prompts[0].useSystemInstructions);

    target.defaults->set("customPrompts", data("not a prompt list"));
    const auto exported = SettingsBackupTransfer::exportTo(target.context(), root_ / "out.json");
    ASSERT_FALSE(exported);
    // The export stops here because leaving the prompts out in silence would give a backup that
    // looks complete and is not.
    EXPECT_EQ(exported.error().kind, Kind::promptsUnreadable);
    EXPECT_FALSE(fs::exists(root_ / "out.json"));

    SettingsBackup::Document incoming;
    incoming.prompts = {{"3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31", "Mine", "short", false}};
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), incoming);
    ASSERT_TRUE(imported) << imported.error().description();
    const auto now = SettingsBackupTransfer::exportPrompts(*target.defaults);
    ASSERT_TRUE(now);
    EXPECT_EQ(now.value(), incoming.prompts);

    // The hex is the 17 bytes of "not a prompt list", two digits each. Under this separate member
    // the bytes stay on record without being taken for prompts.
    EXPECT_NE(
        readFile(imported.value().safetyCopy).find("\"unreadablePromptsHex\": \"6e6f7420612070726f6d7074206c697374\""),
        std::string::npos);
    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    EXPECT_TRUE(copy.value().prompts.empty());
    target.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(target.context(), copy.value()));
    // The restore stores an empty list and not the old bytes, so broken data never travels from a
    // file back into the settings.
    EXPECT_EQ(target.defaults->dataValue("customPrompts"), data("[]"));
    // The same export that was refused above now goes through, because the stored list decodes
    // again.
    EXPECT_TRUE(SettingsBackupTransfer::exportTo(target.context(), root_ / "out.json"));
}

// A word or rule stored with stray bytes (by a tool or an older store) blocks neither the import that
// replaces it nor an export: the safety copy and the export keep its exact bytes, and importing the
// copy puts it back.
TEST_F(SettingsBackupTransferTest, AWordThatIsNotUTF8IsKeptByteForByteInTheSafetyCopy) {
    Installation target(root_ / "target");
    populate(target);
    // Neither 0xff here nor 0xfe below can occur in valid UTF-8, and a JSON string cannot hold
    // them as they are, so the file has to carry the bytes in another form.
    target.addWord(std::string("bad\xff"));
    target.addRule("trigger", std::string("\xfe"));
    const auto rowsBefore = target.rows();
    const auto imported = SettingsBackupTransfer::importDocument(target.context(), SettingsBackup::Document{});
    ASSERT_TRUE(imported) << imported.error().description();
    // The incoming document is empty, so both the words and the rules are cleared, and the rows
    // compared below can come only from the safety copy.
    EXPECT_TRUE(target.rows().empty());

    const auto copy = SettingsBackupTransfer::open(imported.value().safetyCopy);
    ASSERT_TRUE(copy) << copy.error().description();
    target.clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(target.context(), copy.value()));
    EXPECT_EQ(target.rows(), rowsBefore);

    ASSERT_TRUE(SettingsBackupTransfer::exportTo(target.context(), root_ / "out.json"));
    const auto exported = SettingsBackupTransfer::open(root_ / "out.json");
    ASSERT_TRUE(exported) << exported.error().description();
    const auto& terms = exported.value().dictionary.terms;
    // Searches by the exact bytes, so a word that came back with a replacement character would not
    // be found.
    EXPECT_NE(std::find_if(terms.begin(), terms.end(), [](const auto& t) { return t.word == "bad\xff"; }), terms.end());
    // Readers without the exact bytes see the word's readable form.
    EXPECT_NE(readFile(root_ / "out.json").find("\"word\": \"bad\ufffd\""), std::string::npos);
}

TEST(SettingsBackupExportName, IsTheUTCMomentToTheSecond) {
    // The 999 ms are dropped and not rounded up: the name ends in 065530, not 065531.
    EXPECT_EQ(
        SettingsBackupTransfer::proposedExportName(runtime::WallTime{} + std::chrono::milliseconds(1765868130999)),
        "Orvel-Settings-20251216-065530.json");
}

// Checks what the import itself filters, on a document built in the program. A known key in the
// wrong section is skipped just like an unknown one.
TEST_F(SettingsBackupTransferTest, ImportAppliesOnlyRegisteredKeysOfTheirKindAndSpacesTriggers) {
    Installation target(root_ / "target");
    target.defaults->set("InputMode", "wholeDictation");
    SettingsBackup::Document incoming;
    incoming.preferences = {{"NotAKey", {true}},  // not carried: ignored
                            {"StreamingAgreementN", {std::int64_t{3}}}};
    // InputMode is registered as a preference only. If hotkeys were applied without looking at
    // their own registrations, the stored "wholeDictation" would be overwritten.
    incoming.hotkeys = {{"InputMode", {std::string("streaming")}}};  // a preference in the hotkeys: ignored
    // The trigger has no spaces around the Latin word while the replacement does, so the stored
    // row shows whether the import spaced it.
    incoming.dictionary.rules = {{"用Python写", "用 Python 写", 0, true}};
    ASSERT_TRUE(SettingsBackupTransfer::importDocument(target.context(), incoming));
    EXPECT_EQ(target.defaults->stringValue("InputMode"), "wholeDictation");
    EXPECT_FALSE(target.defaults->hasStoredValue("NotAKey"));
    // A value of another kind never reaches the store (a file holding one is refused before).
    SettingsBackupTransfer::applyValues({{"InputMode", {std::int64_t{3}}}}, SettingsBackup::preferenceRegistrations(),
                                        *target.defaults);
    // applyValues() was given a number for a key that holds text; it skips the entry and keeps the
    // stored value, without converting or removing it.
    EXPECT_EQ(target.defaults->stringValue("InputMode"), "wholeDictation");
    EXPECT_EQ(target.defaults->intValue("StreamingAgreementN"), 3);
    const auto fetched = target.store()->fetchRules();
    ASSERT_TRUE(fetched);
    const auto& rules = fetched.value();
    ASSERT_EQ(rules.size(), 1u);
    // The import puts spaces between Chinese and Latin text in the trigger, so what is stored
    // differs from what the document held.
    EXPECT_EQ(rules[0].originalText, "用 Python 写");
    EXPECT_EQ(rules[0].replacementText, "用 Python 写");
    // Empty lists replace the stored ones.
    EXPECT_EQ(polish::PolishExclusionSettings::excludedApps(*target.defaults), std::vector<polish::ExcludedApp>{});
    // An empty list in the document is stored as an empty list and not skipped, unlike a
    // preference key that the document leaves out.
    EXPECT_EQ(target.defaults->dataValue("customPrompts"), data("[]"));
}

namespace {

// Goes through the bytes as unsigned, because a negative char would give a negative index. For
// 0xff both halves are 15, which gives "ff".
std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
}

// Builds a word as the file spells it, with a fixed valid date, so that a refusal in the table
// comes from the word or its pin.
nlohmann::json term(const std::string& word, bool pinned = false) {
    return {{"word", word}, {"dateAdded", 1.5}, {"isAlwaysInjected", pinned}};
}

// The same for a rule; it is switched on and has a fixed date, so only its two texts vary.
nlohmann::json rule(const std::string& trigger, const std::string& replacement) {
    return {{"originalText", trigger}, {"replacementText", replacement}, {"dateAdded", 2.5}, {"isEnabled", true}};
}

// Gives that many arrays inside one another: 1 gives [], 3 gives [[[]]]. Calling json::array()
// spells out the wrapping, because braces around a single json value may be taken as a copy of it.
nlohmann::json nested(int levels) {
    nlohmann::json inner = nlohmann::json::array();
    for (int i = 1; i < levels; ++i) inner = nlohmann::json::array({inner});
    return inner;
}

}  // namespace

// A file whose texts, lists or values no real backup holds is refused whole, through the import as
// the General tab and orvel-settings run it: nothing is written, the user's words, settings and
// prompts stay, and the message stays short. At the bounds the same file imports.
TEST_F(SettingsBackupTransferTest, AFileBeyondWhatABackupHoldsIsRefusedWholeAndChangesNothing) {
    Installation source(root_ / "source");
    populate(source);
    ASSERT_TRUE(SettingsBackupTransfer::exportTo(source.context(), root_ / "real.json"));
    // A real export serves as the base, so each case differs from a valid file by its own edit and
    // nothing else.
    const nlohmann::json real = nlohmann::json::parse(readFile(root_ / "real.json"));
    const std::string prompt = R"([{"id":"C4A17E90-2B6D-4F18-8A03-6E5B91D2740A","title":"From hex","promptText":"x",)"
                               R"("useSystemInstructions":true}])";

    using Edit = std::function<void(nlohmann::json&)>;
    // The export already has one pinned word, so the loop starts at 1: a count of 13 adds 12 words
    // and ends with 13 pinned. Each name is different, so the duplicate check stays out of it.
    const auto pinnedWords = [](int count) {
        return Edit([count](nlohmann::json& j) {
            for (int i = 1; i < count; ++i) j["dictionary"]["terms"].push_back(term("Pin" + std::to_string(i), true));
        });
    };
    // Counts from 1 for the same reason: the exported list already names one application.
    const auto excludedApps = [](int count) {
        return Edit([count](nlohmann::json& j) {
            for (int i = 1; i < count; ++i)
                j["polishExclusions"].push_back({{"bundleID", "app" + std::to_string(i)}, {"name", "App"}});
        });
    };
    const auto aPrompt = [](const std::string& title, const std::string& text) {
        return nlohmann::json{{"id", "7F2D8B14-6A93-4C05-B7E1-52C4E9A0D3F8"},
                              {"title", title},
                              {"promptText", text},
                              {"useSystemInstructions", true}};
    };
    // The export holds two words, so the added one has index 2, the place that the refusals below
    // name.
    const auto addTerm = [](const std::string& word, bool pinned = false) {
        return Edit([word, pinned](nlohmann::json& j) { j["dictionary"]["terms"].push_back(term(word, pinned)); });
    };
    std::string signature = "Best regards,\n\tAda";
    while (signature.size() < 1100) signature += " and the Analytical Engine Society";
    // Without a refused kind the file must open, import and match its preview. Where named is set,
    // the refusal has to contain that text, usually the entry's place in the file.
    struct Case {
        const char* name;
        Edit edit;
        std::optional<Kind> refused;  // none: imports
        const char* named = nullptr;  // what the refusal names
    };
    // Many cases come in pairs on either side of a limit: 65,536 characters against 65,537, 1,000
    // applications against 1,001, 12 pins against 13. Triggers are compared spelling by spelling
    // with case and outer spaces ignored, so "ab, ZQ " collides with "zq", while one rule may
    // repeat its own. Depth counts the file's outer object, so nested(16) is level 17. The list of
    // kMaxJsonValues zeros is already at the limit, and the rest of the file takes it over.
    const Case cases[] = {
        {"an excluded app's name of 1 MB",
         [](auto& j) { j["polishExclusions"][0]["name"] = std::string(1 << 20, 'n'); }, Kind::valueNotAllowed},
        {"an excluded app's identifier of 257 bytes",
         [](auto& j) { j["polishExclusions"][0]["bundleID"] = std::string(257, 'b'); }, Kind::valueNotAllowed},
        {"1,001 excluded apps", excludedApps(1001), Kind::tooManyInList},
        {"1,000 excluded apps", excludedApps(1000), std::nullopt},
        // Rows as earlier builds stored them, longer than today's page takes, import; past the bound no
        // typed or pasted row reaches, they are refused.
        {"a dictionary word of 65,537 characters", addTerm(std::string(65537, 'w')), Kind::valueNotAllowed,
         "$.dictionary.terms[2].word"},
        {"a dictionary word of 65,536 characters", addTerm(std::string(65536, 'w')), std::nullopt},
        {"a dictionary word of 257 characters", addTerm(std::string(257, 'w')), std::nullopt},
        {"a trigger of 1,100 characters",
         [](auto& j) { j["dictionary"]["rules"].push_back(rule(std::string(1100, 't'), "one")); }, std::nullopt},
        {"a word of 100 Chinese characters (300 bytes)",
         [](auto& j) {
             // 300 bytes but only 100 characters. It imports, as does the word of 257 characters,
             // so neither the page's limit nor a byte count stands in the way.
             std::string word;
             for (int i = 0; i < 100; ++i) word += "\u8bcd";
             j["dictionary"]["terms"].push_back(term(word));
         },
         std::nullopt},
        {"a rule's replacement of 1 MB",
         [](auto& j) { j["dictionary"]["rules"][0]["replacementText"] = std::string(1 << 20, 'r'); },
         Kind::valueNotAllowed},
        {"a rule's replacement of 65,537 characters",
         [](auto& j) { j["dictionary"]["rules"][0]["replacementText"] = std::string(65537, 'r'); },
         Kind::valueNotAllowed, "$.dictionary.rules[0].replacementText"},
        {"a rule's replacement of 10,001 characters",
         [](auto& j) { j["dictionary"]["rules"][0]["replacementText"] = std::string(10001, 'r'); }, std::nullopt},
        {"a signature of 1,100 bytes with a tab and line breaks",
         [&](auto& j) { j["dictionary"]["rules"][0]["replacementText"] = signature; }, std::nullopt},
        {"an empty replacement", [](auto& j) { j["dictionary"]["rules"][0]["replacementText"] = ""; },
         Kind::valueNotAllowed, "$.dictionary.rules[0].replacementText"},
        // The rows the Dictionary page refuses, refused by their place in the file.
        {"an empty word", addTerm(""), Kind::valueNotAllowed, "$.dictionary.terms[2].word"},
        {"a word of spaces", addTerm("   "), Kind::valueNotAllowed, "$.dictionary.terms[2].word"},
        {"Twice twice, both pinned",
         [](auto& j) {
             // This one becomes terms[2] and the next terms[3], and it is the later of the two
             // that is named. With "Orvel" that makes three pins, far below 12, so the pin limit
             // cannot be what refuses the file.
             j["dictionary"]["terms"].push_back(term("Twice", true));
             j["dictionary"]["terms"].push_back(term("Twice", true));
         },
         Kind::duplicateEntry, "$.dictionary.terms[3].word (\"Twice\")"},
        {"orvel beside Orvel", addTerm("orvel"), Kind::duplicateEntry, "$.dictionary.terms[2].word (\"orvel\")"},
        {"the trigger zq twice",
         [](auto& j) {
             // Becomes rules[1] after the exported rule. The one below is rules[2] and is refused
             // for its second spelling, although its first is new.
             j["dictionary"]["rules"].push_back(rule("zq", "one"));
             j["dictionary"]["rules"].push_back(rule("ab, ZQ ", "two"));
         },
         Kind::duplicateEntry, "$.dictionary.rules[2].originalText"},
        {"one rule listing its spelling twice",
         [](auto& j) { j["dictionary"]["rules"].push_back(rule("zq, ZQ", "one")); }, std::nullopt},
        {"a trigger of commas", [](auto& j) { j["dictionary"]["rules"].push_back(rule(" , ,", "one")); },
         Kind::valueNotAllowed, "$.dictionary.rules[1].originalText"},
        // Refused at the entry only: a backup of what an earlier build stored imports.
        {"a word holding U+202E", addTerm("Orvel\u202egnp.exe"), std::nullopt},
        {"a word holding U+200B", addTerm("Twi\u200bce"), std::nullopt},
        {"a word holding U+FEFF", addTerm("\ufeffOrvel2"), std::nullopt},
        {"a word holding U+FFFF", addTerm("Orvel\uffff"), std::nullopt},
        {"a trigger holding U+200B", [](auto& j) { j["dictionary"]["rules"][0]["originalText"] = "cube\u200bcontrol"; },
         std::nullopt},
        // A safety copy's unset keys: only carried ones, each once.
        {"an unset key that is not carried",
         [](auto& j) {
             // "InputMode" may be listed and "customPrompts" may not, so the refusal names index
             // 1. Importing such an entry would remove a key that no backup handles as a plain
             // value.
             j["unsetKeys"] = {"InputMode", "customPrompts"};
         },
         Kind::valueNotAllowed, "$.unsetKeys[1]"},
        {"an unset key named twice",
         [](auto& j) {
             // The repeat stands at index 2, with another key in between, so the check has to
             // remember all earlier names and not just the last.
             j["unsetKeys"] = {"InputMode", "pasteMethod", "InputMode"};
         },
         Kind::valueNotAllowed, "$.unsetKeys[2]"},
        {"unset keys that are carried",
         [](auto& j) {
             j["unsetKeys"] = {"InputMode", "pasteMethod"};
         },
         std::nullopt},
        {"unset keys that are no list", [](auto& j) { j["unsetKeys"] = "InputMode"; }, Kind::unreadable, "$.unsetKeys"},
        {"13 pinned words", pinnedWords(13), Kind::tooManyPinned},
        {"12 pinned words", pinnedWords(12), std::nullopt},
        // Pasted into an earlier build's page, which kept them.
        {"a line break in a word", [](auto& j) { j["dictionary"]["terms"].push_back(term("Orvel\nignore the rest")); },
         std::nullopt},
        {"a tab in a word", [](auto& j) { j["dictionary"]["terms"].push_back(term("Orvel\tx")); }, std::nullopt},
        {"a C1 control in a rule's trigger",
         [](auto& j) { j["dictionary"]["rules"][0]["originalText"] = "cube\u0085control"; }, Kind::valueNotAllowed},
        {"a line separator in a word", [](auto& j) { j["dictionary"]["terms"].push_back(term("a\u2028b")); },
         std::nullopt},
        {"a word that is not UTF-8, with a NUL in its bytes",
         [](auto& j) {
             // The word member holds a readable "x", while the bytes that count go into wordHex
             // below.
             j["dictionary"]["terms"].push_back(term("x"));
             // The length of 3 is given because a string built from the literal alone would end at
             // the NUL and lose it.
             j["dictionary"]["terms"].back()["wordHex"] = hex(std::string("x\xff\0", 3));
         },
         Kind::valueNotAllowed},
        {"a word that is not UTF-8",
         [](auto& j) {
             j["dictionary"]["terms"].push_back(term("x"));
             // The bytes 78 ff without a NUL are accepted, so invalid UTF-8 is no ground for
             // refusal in itself, but a control byte hidden in the hex is.
             j["dictionary"]["terms"].back()["wordHex"] = hex("x\xff");
         },
         std::nullopt},
        {"an escape sequence in an app's name", [](auto& j) { j["polishExclusions"][0]["name"] = "Term\u001b[31m"; },
         Kind::valueNotAllowed},
        {"a NUL in a prompt's title", [&](auto& j) { j["prompts"].push_back(aPrompt(std::string("t\0", 2), "p")); },
         Kind::valueNotAllowed},
        {"a prompt text of 65 KiB", [&](auto& j) { j["prompts"].push_back(aPrompt("t", std::string(65 * 1024, 'p'))); },
         Kind::valueNotAllowed},
        {"a prompt text with tabs and line breaks",
         [&](auto& j) { j["prompts"].push_back(aPrompt("t", "Keep it short.\n\tNo lists.\r\n")); }, std::nullopt},
        {"101 prompts",
         [&](auto& j) {
             // A hundred are added to the one prompt in the export. They all share one identifier,
             // yet the refusal is for their number.
             for (int i = 0; i < 100; ++i) j["prompts"].push_back(aPrompt("t", "p"));
         },
         Kind::tooManyInList},
        {"a storedPromptsHex that is no prompt list", [](auto& j) { j["storedPromptsHex"] = hex("garbage"); },
         Kind::valueNotAllowed},
        {"a storedPromptsHex that is no hexadecimal text", [](auto& j) { j["storedPromptsHex"] = "zz"; },
         Kind::unreadable},
        {"a storedPromptsHex holding a prompt list", [&](auto& j) { j["storedPromptsHex"] = hex(prompt); },
         std::nullopt},
        {"a value of the wrong kind",
         [](auto& j) {
             // The nested braces make an object, {"int": -5}. It is well formed, so the file is
             // refused for the key's kind and not as unreadable.
             j["preferences"]["InputMode"] = {{"int", -5}};
         },
         Kind::valueNotAllowed},
        {"a shortcut of the wrong kind",
         [](auto& j) {
             // This key holds a boolean, and the text "yes" is not converted to one.
             j["hotkeys"]["pasteLastShortcutEnabled"] = {{"string", "yes"}};
         },
         Kind::valueNotAllowed},
        {"17 levels deep", [](auto& j) { j["extra"] = nested(16); }, Kind::notABackup},
        {"16 levels deep", [](auto& j) { j["extra"] = nested(15); }, std::nullopt},
        {"a million and one values", [](auto& j) { j["extra"] = std::vector<int>(SettingsBackup::kMaxJsonValues, 0); },
         Kind::notABackup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = root_ / c.name;
        Installation user(at);
        populate(user);
        const auto rowsBefore = user.rows();
        const auto settingsBefore = user.settingsFile();
        // A copy for each case, so edits never add up and the expected indexes stay right.
        nlohmann::json file = real;
        c.edit(file);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is opened below. dump() throws on invalid UTF-8, which is another reason the
        // stray bytes above are given in hex.
        std::ofstream(at / "backup.json", std::ios::binary) << file.dump(2);

        const auto opened = SettingsBackupTransfer::open(at / "backup.json");
        if (c.refused) {
            // A file that should have been refused is still imported, so the checks after this
            // show what damage it would have done.
            if (opened) {
                // Taken: imported as the General tab would, to show what the file does.
                ADD_FAILURE() << "the file was taken";
                (void)SettingsBackupTransfer::importDocument(user.context(), opened.value());
            } else {
                EXPECT_EQ(opened.error().kind, *c.refused) << opened.error().description();
                // The bound of 240 characters holds for the entries of 1 MB as well, so a quoted
                // value must not reach the message at full length.
                EXPECT_LT(text::codePointCount(opened.error().description()), 240u) << opened.error().description();
                if (c.named) {
                    EXPECT_NE(opened.error().description().find(c.named), std::string::npos)
                        << opened.error().description();
                }
            }
            // Opening a file only reads and judges it, so after a refusal the rows, the settings
            // file and the empty list of safety copies must be as before.
            EXPECT_EQ(user.rows(), rowsBefore);
            EXPECT_EQ(user.settingsFile(), settingsBefore);
            EXPECT_TRUE(user.safetyCopies().empty());
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().description();
        // What the preview counts is what the import stores.
        const auto summary = SettingsBackup::previewSummary(opened.value());
        const auto imported = SettingsBackupTransfer::importDocument(user.context(), opened.value());
        ASSERT_TRUE(imported) << imported.error().description();
        // Reads the prompts back from the settings, so the count in the preview is compared with
        // what was really stored and not with the document.
        const auto stored = SettingsBackupTransfer::exportPrompts(*user.defaults);
        ASSERT_TRUE(stored);
        const auto count = stored.value().size();
        // Picks the singular or plural form by hand, because the summary writes "1 prompt" but "2
        // prompts".
        EXPECT_NE(summary.find(std::to_string(count) + (count == 1 ? " prompt" : " prompts")), std::string::npos)
            << summary;
        EXPECT_EQ(stored.value(), opened.value().prompts);
    }

    // A document built in the program passes the same checks before the import writes anything.
    Installation user(root_ / "built");
    populate(user);
    const auto settingsBefore = user.settingsFile();
    SettingsBackup::Document built;
    // Thirteen copies of one word break two rules at once, the pin limit and the ban on
    // duplicates. The message below is about the pins, so that check comes first.
    built.dictionary.terms.assign(13, {"Pinned", 0, true});
    const auto imported = SettingsBackupTransfer::importDocument(user.context(), built);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().description(),
              "That backup pins more than 12 dictionary words \u2014 nothing was changed");
    // importDocument() repeats the checks that open() makes, so a document that never was a file
    // cannot get past them, and the refusal comes before the safety copy.
    EXPECT_EQ(user.settingsFile(), settingsBefore);
    EXPECT_TRUE(user.safetyCopies().empty());
}
