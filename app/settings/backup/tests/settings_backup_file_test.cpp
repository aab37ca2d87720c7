// The backup file's JSON form: the golden encoding, the round trip and the reader's checks.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <fstream>
#include <sstream>

#include "app/delivery/paste_method.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/polish/polish_engines.h"
#include "app/settings/backup/settings_backup.h"
#include "app/text/interface_text.h"
#include "orvel_build_paths.h"
#include "app/updates/update_check_policy.h"
#include "testsupport/interface_language.h"

using namespace orvel;
using namespace orvel::settings;
using Kind = SettingsBackup::Failure::Kind;

namespace {

// Builds the one document that the golden comparison, the round trip and every withMember() edit
// start from. Each section gets at least one entry, and the values cover text, whole numbers and
// booleans. A change here alters the encoded text, so the golden file has to change with it, and
// the summary test's counts (2 rules, 1 prompt, 2 hotkeys) as well.
SettingsBackup::Document sample() {
    SettingsBackup::Document d;
    // Dates count seconds from 2001-01-01 UTC: 787560930 plus 978307200 is Unix time 1765868130.
    // The fraction .125 is an eighth, which a double holds exactly, so the golden text needs no
    // rounding.
    d.exportedAt = 787560930.125;  // 2025-12-16 06:55:30.125 UTC
    // The second date lies a day and half a second before the 2001 reference point, so negative
    // and fractional dates both go through the encoder.
    d.dictionary.terms = {{"Orvel", 0.0, true}, {"Kubernetes", -86400.5, false}};
    // The first trigger holds two spellings separated by a comma, which also puts a comma inside a
    // string for edited() to step over. The second rule carries non-ASCII text.
    d.dictionary.rules = {{"cube control, kube control", "kubectl", 787560000.0, true},
                          {"用Python", "用 Python", 1.5, false}};
    // The slash in the prompt text is there because some JSON writers escape it and some do not;
    // the golden comparison holds the encoder to one spelling.
    d.prompts = {{"3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31", "Mine", "Keep it short/plain.", false}};
    d.hotkeys = {{"primaryRecordingShortcut", {std::string("rightShift")}}, {"pasteLastShortcutEnabled", {false}}};
    d.polishExclusions = {{"org.gnome.Terminal", "Terminal"}};
    d.preferences = {{"InputMode", {std::string("wholeDictation")}},
                     {"StreamingAgreementN", {std::int64_t{1}}},
                     {"isSystemMuteEnabled", {false}}};
    return d;
}

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison and not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The JSON text with the first member of that name replaced (or removed with an empty replacement).
std::string edited(std::string json, const std::string& member, const std::string& replacement) {
    // The search text includes the colon and one space, so it depends on the encoder writing
    // members in exactly that form. The first match in the text wins, whichever object it sits in.
    const std::string key = "\"" + member + "\": ";
    const auto at = json.find(key);
    // An EXPECT is used because an ASSERT returns without a value, which a function returning a
    // string does not allow.
    EXPECT_NE(at, std::string::npos) << member;
    std::size_t end = at + key.size();
    // Counts the brackets opened inside the value. At depth 0 a comma or a closing bracket ends
    // the value; deeper ones belong to it, as the commas between the entries of "terms" do.
    int depth = 0;
    for (; end < json.size(); ++end) {
        const char c = json[end];
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') {
            // A closing bracket at depth 0 belongs to the object around the member, so the member
            // was its last and no comma follows it.
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) break;
        // Jumps to the closing quote so that commas and brackets inside text are not counted, as
        // in "cube control, kube control". Backslash escapes are not looked at, so the texts in an
        // edited value must hold no quote.
        if (c == '"') end = json.find('"', end + 1);
    }
    if (replacement.empty()) {
        std::size_t from = at;
        std::size_t to = end;
        // One comma has to go with the member or the JSON breaks. In {"a": 1, "b": 2}, removing
        // "a" takes the comma after it and leaves { "b": 2}; removing "b", the last, cuts from the
        // comma before it and leaves {"a": 1}.
        if (json[to] == ',') {
            ++to;
        } else {
            from = json.rfind(',', at);
        }
        return json.substr(0, from) + json.substr(to);
    }
    // The replacement goes in as raw JSON, so the caller supplies any quotes and brackets: "2"
    // becomes a number, "null" a null.
    return json.substr(0, at + key.size()) + replacement + json.substr(end);
}

// Encodes a fresh sample for each call, so no edit carries over into the next case. For two edits
// in one document, pass the result through edited() again.
std::string withMember(const std::string& member, const std::string& replacement) {
    return edited(SettingsBackup::encode(sample()), member, replacement);
}

}  // namespace

// Compares the encoder's output byte for byte, so member order, spacing, escapes and number
// spelling are all part of the format.
TEST(SettingsBackupFile, EncodesTheGoldenForm) {
    const std::string encoded = SettingsBackup::encode(sample());
    const std::string golden = readFile(ORVEL_SOURCE_DIR "/app/settings/backup/tests/golden/settings-backup.json");
    // Not an ASSERT, because the test must go on after a mismatch to write the actual text.
    EXPECT_EQ(encoded, golden);
    // For review of a changed form: the actual text beside the test binary.
    if (encoded != golden) std::ofstream("settings-backup.actual.json", std::ios::binary) << encoded;
}

TEST(SettingsBackupFile, RoundTripsExactlyIncludingDates) {
    auto document = sample();
    // The sum is 0.30000000000000004, which takes 17 significant digits to write. An encoder that
    // stopped at 15 would write 0.3, and the comparison below would fail.
    document.exportedAt = 0.1 + 0.2;  // a value with every bit of its fraction set
    const auto decoded = SettingsBackup::decode(SettingsBackup::encode(document));
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded.value(), document);
    // A default document has every section empty, and those still have to be written, since the
    // reader refuses a file that lacks "prompts".
    SettingsBackup::Document empty;
    const auto again = SettingsBackup::decode(SettingsBackup::encode(empty));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), empty);
}

// Runs the table twice, first for the failure kind and then in German for the wording, and closes
// with the order of the checks. Each case spoils one thing in an otherwise valid file, so the kind
// it reports can come only from that one.
TEST(SettingsBackupFile, ReaderChecks) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Kind> failure;  // none: reads
    };
    const std::string prompt = R"([{"id": "3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31", "title": "t", "promptText": "p"}])";
    // A version of 0 or below reads as format 1, 2 is unsupported, and 1.5 is unreadable because
    // it is no whole number. A missing or mistyped member is unreadable, while a value object with
    // no non-null member is corruptValue. Where a value object names several kinds, "string" comes
    // before "int", and a "string" of the wrong type fails even with a good "bool" beside it.
    // Unknown members and unknown preference keys do not stop the read.
    const Case cases[] = {
        {"not JSON", "{\"version\": 1,", Kind::unreadable},
        {"version 2", withMember("version", "2"), Kind::unsupportedVersion},
        {"version 0 is format 1", withMember("version", "0"), std::nullopt},
        {"version -3 is format 1", withMember("version", "-3"), std::nullopt},
        {"version 1.5", withMember("version", "1.5"), Kind::unreadable},
        {"prompts missing", withMember("prompts", ""), Kind::unreadable},
        {"prompts null", withMember("prompts", "null"), Kind::unreadable},
        {"prompt without useSystemInstructions", withMember("prompts", prompt), Kind::unreadable},
        {"term without isAlwaysInjected", withMember("terms", R"([{"word": "x", "dateAdded": 0}])"), Kind::unreadable},
        {"date as text", withMember("terms", R"([{"word": "x", "dateAdded": "0", "isAlwaysInjected": true}])"),
         Kind::unreadable},
        {"empty value object", withMember("hotkeys", R"({"pasteLastShortcut": {}})"), Kind::corruptValue},
        {"null members only", withMember("hotkeys", R"({"pasteLastShortcut": {"string": null, "int": null}})"),
         Kind::corruptValue},
        {"string before int", withMember("hotkeys", R"({"pasteLastShortcut": {"string": "rightShift", "int": 3}})"),
         std::nullopt},
        {"string of the wrong type", withMember("hotkeys", R"({"pasteLastShortcut": {"string": 3, "bool": true}})"),
         Kind::unreadable},
        {"int 2.5", withMember("preferences", R"({"StreamingAgreementN": {"int": 2.5}})"), Kind::unreadable},
        {"unknown members everywhere",
         withMember("terms", R"([{"word": "x", "dateAdded": 0, "isAlwaysInjected": true, "extra": 1}])"), std::nullopt},
        {"unknown carried key", withMember("preferences", R"({"NotAKey": {"bool": true}})"), std::nullopt},
        {"empty sections", withMember("dictionary", R"({"terms": [], "rules": []})"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SettingsBackup::decode(c.bytes);
        if (c.failure) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *c.failure) << result.error().description();
            EXPECT_FALSE(result.error().description().empty());
        } else {
            EXPECT_TRUE(result) << result.error().description();
        }
    }
    // In German no English reason or parser account is left inside the translated frame.
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Has to succeed before the loop runs, or the search below would be made in English
    // descriptions.
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the build's German catalog";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SettingsBackup::decode(c.bytes);
        // Cases that should read have no description to look at, and a wrong outcome has already
        // been reported by the first loop.
        if (!c.failure || result) continue;
        const std::string said = result.error().description();
        // The search is case-sensitive and matches inside words, so a German text containing
        // "Datentypen" would trip on "type". Keep that in mind when the catalog or this list
        // changes.
        for (const char* english :
             {"expected", "found", "missing", "parse", "exception", "syntax", "whole number", "type"})
            EXPECT_EQ(said.find(english), std::string::npos) << said;
    }
    text::InterfaceText::use(std::nullopt);
    // The version is judged after the whole document: a newer file that lacks a member fails as unreadable.
    const std::string newerAndBroken = edited(withMember("version", "2"), "prompts", "");
    const auto broken = SettingsBackup::decode(newerAndBroken);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, Kind::unreadable);
    const auto newer = SettingsBackup::decode(withMember("version", "2"));
    EXPECT_EQ(newer.error().description(),
              "That backup was written by a newer version of Orvel (format 2) and cannot be imported here");
}

// A value its key cannot hold, or a date no clock can show, refuses the whole file and names what is wrong.
TEST(SettingsBackupFile, RefusesValuesTheirKeysCannotHoldAndDatesOutOfRange) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* named;  // what the description names; empty: the file reads
    };
    // Replaces the whole preferences section with this one key, so a refusal cannot come from the
    // sample's other preferences.
    const auto preference = [](const std::string& key, const std::string& value) {
        return withMember("preferences", "{\"" + key + "\": " + value + "}");
    };
    const Case cases[] = {
        {"agreement count past 32 bits", preference("StreamingAgreementN", R"({"int": 3000000000})"),
         "StreamingAgreementN"},
        {"agreement count 0", preference("StreamingAgreementN", R"({"int": 0})"), "StreamingAgreementN"},
        {"agreement count 4", preference("StreamingAgreementN", R"({"int": 4})"), "StreamingAgreementN"},
        {"agreement count 3", preference("StreamingAgreementN", R"({"int": 3})"), ""},
        {"unknown input mode", preference("InputMode", R"({"string": "Streaming"})"), "InputMode"},
        {"gate of 3 s", preference("StreamingDeliveryGate", R"({"string": "3"})"), "StreamingDeliveryGate"},
        {"legacy gate off", preference("StreamingDeliveryGate", R"({"string": "off"})"), ""},
        {"threshold past 32 bits", preference("ShortEnhancementWordThreshold", R"({"int": 5000000000})"),
         "ShortEnhancementWordThreshold"},
        {"negative consent revision", preference("shell.updateConsentRevision", R"({"int": -1})"),
         "shell.updateConsentRevision"},
        {"a kind mismatch", preference("InputMode", R"({"int": 7})"), "InputMode (7)"},
        // Every carried key is checked against what its reader takes.
        {"a retention of -5 days", preference("AudioRetentionDays", R"({"string": "-5"})"), "AudioRetentionDays"},
        {"a retention kept forever", preference("AudioRetentionDays", R"({"string": "forever"})"), ""},
        {"a waveform style of 100 KB",
         preference("WaveformStyle", "{\"string\": \"" + std::string(100 * 1024, 'w') + "\"}"), "WaveformStyle"},
        {"the one waveform style", preference("WaveformStyle", R"({"string": "voiceRipple"})"), ""},
        {"a NUL in a shortcut", withMember("hotkeys", R"({"pasteLastShortcut": {"string": "rightShift\u0000"}})"),
         "pasteLastShortcut"},
        {"an unknown shortcut key", withMember("hotkeys", R"({"primaryRecordingShortcut": {"string": "leftShift"}})"),
         "primaryRecordingShortcut"},
        {"an unknown shortcut mode", withMember("hotkeys", R"({"primaryRecordingShortcutMode": {"string": "tap"}})"),
         "primaryRecordingShortcutMode"},
        {"a shortcut mode", withMember("hotkeys", R"({"primaryRecordingShortcutMode": {"string": "toggle"}})"), ""},
        {"an unknown paste method", preference("pasteMethod", R"({"string": "xdotool"})"), "pasteMethod"},
        {"an unknown interface language", preference("AppLanguagePreference", R"({"string": "tlh"})"),
         "AppLanguagePreference"},
        {"an unknown polish engine", preference("PolishEngineSelection", R"({"string": "gpt-5"})"),
         "PolishEngineSelection"},
        {"the engine's polish model", preference("PolishEngineSelection", R"({"string": "qwen3-4b"})"), ""},
        {"an unknown spoken language", preference("SpokenLanguages", R"({"string": "zh,xx"})"), "SpokenLanguages"},
        {"spoken languages", preference("SpokenLanguages", R"({"string": "zh,de,en"})"), ""},
        {"an unknown Chinese script", preference("ChineseOutputScript", R"({"string": "cursive"})"),
         "ChineseOutputScript"},
        {"word dated 1e300", withMember("terms", R"([{"word": "x", "dateAdded": 1e300, "isAlwaysInjected": true}])"),
         "dateAdded"},
        {"rule dated -1e300",
         withMember("rules",
                    R"([{"originalText": "a", "replacementText": "b", "dateAdded": -1e300, "isEnabled": true}])"),
         "dateAdded"},
        {"exported in the year 5000", withMember("exportedAt", "94670000000"), "exportedAt"},
        {"word dated 1950",
         withMember("terms", R"([{"word": "x", "dateAdded": -1609459200, "isAlwaysInjected": true}])"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SettingsBackup::decode(c.bytes);
        // The first character is the terminating zero, so the name is empty and the file has to
        // read.
        if (*c.named == 0) {
            EXPECT_TRUE(result) << result.error().description();
            continue;
        }
        ASSERT_FALSE(result);
        // Looks for the name anywhere in the description, so the surrounding wording can change
        // without touching the table.
        EXPECT_NE(result.error().description().find(c.named), std::string::npos) << result.error().description();
    }
}

// A refusal quotes the file's own names and values cut short, with control characters and direction
// marks shown as "?": a member name of megabytes makes a message of a line.
TEST(SettingsBackupFile, EveryPieceOfTheFileARefusalQuotesIsCut) {
    // As the file spells it: the quotes escaped.
    const std::string huge = "<a href=\\\"https://example.org\\\">here</a>" + std::string(5 << 20, 'A');
    struct Case {
        const char* name;
        std::string bytes;
        std::string said;  // the whole description
    };
    // A quoted piece keeps 40 characters and then an ellipsis: the markup takes 38, which leaves
    // room for two of the five million letters. Each part of a path is cut by itself, so ".string"
    // still follows the shortened name. In the last case the bell, the direction mark and the line
    // break each turn into one "?".
    const Case cases[] = {
        {"a member name of 5 MB", withMember("hotkeys", "{\"" + huge + "\": {\"string\": 3}}"),
         "The data couldn't be read: the value should be of type string but is of type number at "
         "$.hotkeys.<a href=\"https://example.org\">here</a>AA….string."},
        {"a value of 5 MB", withMember("preferences", "{\"InputMode\": {\"string\": \"" + huge + "\"}}"),
         "That backup holds a value Orvel cannot use for InputMode (\"<a href=\"https://example.org\">here</a>AA…\") "
         "\u2014 nothing was changed"},
        {"controls and a direction mark in a name", withMember("hotkeys", R"({"a\u0007b\u202ec\nd": {"int": 1.5}})"),
         "The data couldn't be read: the number is not a whole number at $.hotkeys.a?b?c?d.int."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = SettingsBackup::decode(c.bytes);
        ASSERT_FALSE(result);
        // Compares the whole description, so nothing more of the quoted text can slip in before or
        // after the shortened piece.
        EXPECT_EQ(result.error().description(), c.said);
    }
}

TEST(SettingsBackupFile, RefusesOversizedInput) {
    // Blanks alone are not valid JSON either, so getting tooLarge and not unreadable shows that
    // the size is judged before the parser's verdict.
    EXPECT_EQ(SettingsBackup::decode(std::string(SettingsBackup::kMaxFileBytes + 1, ' ')).error().kind, Kind::tooLarge);
    SettingsBackup::Document many;
    // All these rules share the trigger "a", yet the answer is tooManyEntries: the count is judged
    // before duplicates are.
    many.dictionary.rules.assign(SettingsBackup::kMaxTermsOrRules + 1, {"a", "b", 0, true});
    EXPECT_EQ(SettingsBackup::decode(SettingsBackup::encode(many)).error().kind, Kind::tooManyEntries);
    many.dictionary.rules.resize(SettingsBackup::kMaxTermsOrRules);
    // As many rules as a backup takes, each trigger its own.
    for (std::size_t i = 0; i < many.dictionary.rules.size(); ++i)
        many.dictionary.rules[i].originalText = "a" + std::to_string(i);
    const auto decoded = SettingsBackup::decode(SettingsBackup::encode(many));
    EXPECT_TRUE(decoded) << decoded.error().description();
}

TEST(SettingsBackupFile, SummaryAndStamp) {
    auto d = sample();
    // The summary only counts, so 20,000 copies of one word will do. The number is large enough to
    // need a grouping mark.
    d.dictionary.terms.assign(20000, {"Orvel", 0.0, false});
    d.preferences["NotAKey"] = {true};  // counted although the import ignores it
    // In the interface language, each count grouped and with its plural form, listed as that
    // language lists, whatever locale the process's environment names.
    struct Case {
        const char* language;
        const char* processLocale;
        std::string summary;
    };
    // Each process locale differs from the interface language on purpose: English under de_DE
    // would show 20.000 if the locale leaked in. Russian needs separate plural forms for 1 and for
    // 2 or 4, and groups with a no-break space. The 4 preferences are the sample's 3 plus the
    // unknown key.
    const Case cases[] = {
        {"en", "de_DE",
         "20,000 dictionary terms, 2 replacement rules, 1 prompt, 1 excluded app, 2 hotkey settings, and 4 "
         "preferences"},
        {"de", "en_US",
         "20.000 Wörterbuchwörter, 2 Ersetzungsregeln, 1 Überarbeitungsanweisung, 1 ausgeschlossene App, "
         "2 Tastenkürzel-Einstellungen und 4 Einstellungen"},
        {"ru", "en_US_POSIX",
         "20\u00A0000 слов словаря, 2 правила замены, 1 промпт, 1 исключённое приложение, 2 настройки сочетаний и "
         "4 параметра"},
    };
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const auto& c : cases) {
        const std::string language = c.language;
        // English is chosen by passing no language at all, not by its code.
        text::InterfaceText::use(language == "en" ? std::nullopt : std::optional<std::string>(language));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.processLocale), status);
        EXPECT_EQ(SettingsBackup::previewSummary(d), c.summary) << c.language;
    }
    // French messages on a process whose locale names no language: French words between the parts.
    text::InterfaceText::use("fr");
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US_POSIX"), status);
    const std::string french = SettingsBackup::previewSummary(d);
    // With a start position of 0, rfind can match only at the very beginning, so this tests the
    // prefix: 20 and 000 joined by a narrow no-break space.
    EXPECT_EQ(french.rfind("20\u202F000 ", 0), 0u) << french;
    EXPECT_NE(french.find(" et 4 pr"), std::string::npos) << french;
    // The Unix time 1765868130045 ms is 06:55:30 and 45 ms, and the milliseconds are padded to
    // three digits. The round second below ends in 000.
    EXPECT_EQ(SettingsBackup::timestamp(runtime::WallTime{} + std::chrono::milliseconds(1765868130045)),
              "20251216-065530-045");
    EXPECT_EQ(SettingsBackup::timestamp(runtime::WallTime{} + std::chrono::seconds(978307200)), "20010101-000000-000");
}

// A carried value is what the key's own reader takes: the backup asks each reader, so a value the
// reader reads is carried and one it would misread is refused.
TEST(SettingsBackupFile, CarriesWhatEachKeysReaderTakes) {
    using Value = SettingsBackup::Value;
    struct Case {
        const char* key;
        Value value;
        bool readerTakes;  // the reader's own answer, asked below
        bool expected;
    };
    const auto text = [](const char* t) { return Value{std::string(t)}; };
    const auto number = [](std::int64_t n) { return Value{n}; };
    // Each key has one row its reader takes and one it refuses. The second engine row differs from
    // the first only in its capitals, so the names are matched by exact case.
    const Case cases[] = {
        {"pasteMethod", text("appleScript"), delivery::PasteMethods::fromRaw("appleScript").has_value(), true},
        {"pasteMethod", text("chord"), delivery::PasteMethods::fromRaw("chord").has_value(), false},
        {"PolishEngineSelection", text("apple-intelligence"),
         polish::PolishEngineRouter::selectionFromRaw("apple-intelligence").has_value(), true},
        {"PolishEngineSelection", text("Apple-Intelligence"),
         polish::PolishEngineRouter::selectionFromRaw("Apple-Intelligence").has_value(), false},
        {"StreamingDeliveryGate", text("off"), livedelivery::StreamingDeliveryPreferences::takesStored("off"), true},
        {"StreamingDeliveryGate", text("5"), livedelivery::StreamingDeliveryPreferences::takesStored("5"), false},
        {"StreamingAgreementN", number(3), livedelivery::StreamingFreshnesses::fromAgreement(3).has_value(), true},
        {"StreamingAgreementN", number(4), livedelivery::StreamingFreshnesses::fromAgreement(4).has_value(), false},
        {"shell.updateConsentRevision", number(0), updates::UpdateCheckPolicy::takesRevision(0), true},
        {"shell.updateConsentRevision", number(-1), updates::UpdateCheckPolicy::takesRevision(-1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + testing::PrintToString(c.expected));
        // Checks the reader against the table first. If a reader changes what it takes, this line
        // fails, while the next fails only when the backup disagrees with the reader.
        EXPECT_EQ(c.readerTakes, c.expected);
        EXPECT_EQ(SettingsBackup::carriedAsRead(c.key, c.value).has_value(), c.readerTakes);
    }
}
