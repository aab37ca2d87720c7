// Spoken languages, the adapter switch, the output script and the interface language over an
// in-memory settings store, with the system's preferred languages passed in.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <clocale>
#include <cstdlib>

#include "app/preferences/chinese_output_script.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/preferences/spoken_language.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"

using namespace orvel;
using namespace orvel::preferences;
using SL = SpokenLanguage;
using List = std::vector<SpokenLanguage>;

// A stored list wins as soon as one piece of it is a known code. Otherwise a single language is
// guessed, from the interface choice if it names one, else from the first preferred system
// language, with English as the last resort.
TEST(SpokenLanguagePreference, ReadsTheStoredListOrGuesses) {
    struct Case {
        const char* name;
        // Optional, so that a row can tell "nothing stored" from a stored empty string.
        std::optional<runtime::SettingsValue> stored;
        std::optional<std::string> appLanguage;
        // Passed to current() as an argument, while appLanguage above goes through the store; the
        // rows use one or the other, not both.
        std::optional<ShellLanguagePreference> interface;
        std::vector<std::string> preferred;
        List expected;
    };
    // In the first row the second "de" is dropped before the cut at three, giving de, zh, en.
    // Cutting first would keep de, zh, de and end with only two languages. Pieces are compared
    // exactly, so " zh" with its leading blank is unknown and only de remains. In the rows
    // preferring nl-NL, Dutch is not a spoken language here, and the guess goes to English without
    // looking at de-DE behind it.
    const Case cases[] = {
        {"repeats dropped, cut at three",
         runtime::SettingsValue("de,zh,de,en,fr"),
         {},
         {},
         {"en-US"},
         {SL::de, SL::zh, SL::en}},
        {"upper case is no code", runtime::SettingsValue("DE,zh"), {}, {}, {"en-US"}, {SL::zh}},
        {"no trimming", runtime::SettingsValue("de, zh"), {}, {}, {"en-US"}, {SL::de}},
        {"empty pieces", runtime::SettingsValue(",,zh,,"), {}, {}, {"en-US"}, {SL::zh}},
        {"empty value guesses",
         runtime::SettingsValue(""),
         {},
         ShellLanguagePreference::system,
         {"nl-NL", "de-DE"},
         {SL::en}},
        {"unknown code guesses",
         runtime::SettingsValue("xx"),
         {},
         ShellLanguagePreference::system,
         {"nl-NL", "de-DE"},
         {SL::en}},
        {"no value, only the first preferred", {}, {}, ShellLanguagePreference::system, {"nl-NL", "de-DE"}, {SL::en}},
        {"not a string", runtime::SettingsValue(std::int64_t{3}), {}, {}, {"de-DE"}, {SL::de}},
        {"traditional interface", {}, {}, ShellLanguagePreference::zhHant, {"en-US"}, {SL::zh}},
        {"system, Brazilian Portuguese", {}, {}, ShellLanguagePreference::system, {"pt-BR"}, {SL::pt}},
        {"system, nothing preferred", {}, {}, ShellLanguagePreference::system, {}, {SL::en}},
        {"stored interface de", {}, "de", {}, {"en-US"}, {SL::de}},
        {"stored interface names nothing", {}, "Deutsch", {}, {"ja-JP"}, {SL::ja}},
        {"stored list beats interface", runtime::SettingsValue("fr"), "de", {}, {"en-US"}, {SL::fr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, so that a key set by one row cannot answer for a row that
        // leaves it absent.
        runtime::InMemorySettingsStore store;
        if (c.stored) store.set("SpokenLanguages", *c.stored);
        if (c.appLanguage) store.set("AppLanguagePreference", *c.appLanguage);
        EXPECT_EQ(SpokenLanguagePreference::current(store, c.interface, c.preferred), c.expected);
    }
}

// An empty list would leave the user with no spoken language, so set() ignores it and the earlier
// value stays.
TEST(SpokenLanguagePreference, SetNormalisesAndNeverStoresAnEmptyList) {
    runtime::InMemorySettingsStore store;
    store.set("SpokenLanguages", "zh");
    SpokenLanguagePreference::set({}, store);
    EXPECT_EQ(store.stringValue("SpokenLanguages"), "zh");
    // Duplicates go before the limit applies: fr, fr, de, en, ja becomes fr, de, en, ja and is
    // then cut to three. The other order would store only fr and de.
    SpokenLanguagePreference::set({SL::fr, SL::fr, SL::de, SL::en, SL::ja}, store);
    EXPECT_EQ(store.stringValue("SpokenLanguages"), "fr,de,en");
}

// These helpers take a list and return one, with no store involved; an edit that is not allowed
// returns the list as it was.
TEST(SpokenLanguagePreference, EditingReturnsNewLists) {
    // A full list of three does not push out an older language to make room.
    EXPECT_EQ(SpokenLanguagePreference::adding(SL::ja, {SL::zh, SL::de, SL::en}), (List{SL::zh, SL::de, SL::en}));
    EXPECT_EQ(SpokenLanguagePreference::adding(SL::de, {SL::zh, SL::de}), (List{SL::zh, SL::de}));
    EXPECT_EQ(SpokenLanguagePreference::adding(SL::ja, {SL::zh}), (List{SL::zh, SL::ja}));
    // The last remaining language cannot be removed, in keeping with set() refusing an empty list.
    EXPECT_EQ(SpokenLanguagePreference::removing(SL::zh, {SL::zh}), (List{SL::zh}));
    EXPECT_EQ(SpokenLanguagePreference::removing(SL::de, {SL::zh, SL::de}), (List{SL::zh}));
    const List three{SL::zh, SL::de, SL::en};
    // The target is the position in the finished list: zh is taken out of index 0, the others
    // close up, and it lands at index 2.
    EXPECT_EQ(SpokenLanguagePreference::moving(three, 0, 2), (List{SL::de, SL::en, SL::zh}));
    EXPECT_EQ(SpokenLanguagePreference::moving(three, 2, 0), (List{SL::en, SL::zh, SL::de}));
    // Moving to the same place, from or to a negative index, or to or from index 3 of a
    // three-element list changes nothing. Only the first element spells out std::pair, since the
    // loop's element type is deduced from it and the other braces convert to it.
    for (const auto& [from, to] : {std::pair{1L, 1L}, {-1L, 0L}, {0L, 3L}, {3L, 0L}}) {
        EXPECT_EQ(SpokenLanguagePreference::moving(three, from, to), three) << from << "->" << to;
    }
}

// Codes match without folding case, trimming blanks or cutting off a region, which is why stored
// lists such as "DE,zh" lose a piece.
TEST(SpokenLanguages, CodesAreExact) {
    EXPECT_EQ(SpokenLanguages::fromCode("de"), SL::de);
    for (const char* bad : {"DE", " de", "de-DE", "", "nl"})
        EXPECT_EQ(SpokenLanguages::fromCode(bad), std::nullopt) << bad;
    // Adding a language has to update this count.
    EXPECT_EQ(SpokenLanguages::all().size(), 10u);
    EXPECT_EQ(SpokenLanguages::nativeName(SL::zh), "中文");
}

// An explicit on or off decides in any letter case, even against the list. Any other value counts
// as no answer, and the switch is then on exactly when the list holds both Chinese and German, in
// either order.
TEST(ZhdeAdapterSwitch, ExplicitOnOffInAnyCaseElseTheList) {
    struct Case {
        // Absent and empty are separate inputs, and both fall back to the list.
        std::optional<std::string> explicitValue;
        List spoken;
        bool on;
    };
    // "yes" is not an accepted word, so that row is on because of de and zh. " on" is not trimmed,
    // so its row falls back to a list with English alone and is off.
    const Case cases[] = {
        {"ON", {SL::en}, true},          {"Off", {SL::zh, SL::de}, false},
        {"yes", {SL::de, SL::zh}, true}, {std::nullopt, {SL::zh, SL::en}, false},
        {" on", {SL::en}, false},        {"", {SL::zh, SL::de}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZhdeAdapterSwitch::isOn(c.explicitValue, c.spoken), c.on) << c.explicitValue.value_or("(none)");
    }
}

// Two stores take part: the first argument supplies the switch, the second the spoken languages.
TEST(ZhdeAdapterSwitch, ReadsTheSwitchFromTheLegacyDomainOnly) {
    runtime::InMemorySettingsStore legacy("com.orvelapp.orvel");
    runtime::InMemorySettingsStore own;
    own.set("SpokenLanguages", "en");
    own.set("OrvelZhdeAdapter", "on");  // in the wrong store: not seen
    // The list holds only English, so the fallback is off; reading the switch from the wrong store
    // would turn this true.
    EXPECT_FALSE(ZhdeAdapterSwitch::current(legacy, own));
    legacy.set("OrvelZhdeAdapter", "on");
    // The explicit value now overrides the English-only list.
    EXPECT_TRUE(ZhdeAdapterSwitch::current(legacy, own));
}

// The adapter sentence needs three things together: Chinese, German and the switch. Each negative
// check below takes away just one of them.
TEST(SpokenLanguageEffect, AdapterSentenceOnlyWithBothLanguagesAndTheSwitch) {
    const std::string adapter = "Chinese\u2013German mixing optimization is on.";
    const auto ends = [&](const std::string& s) { return s.size() >= adapter.size() && s.ends_with(adapter); };
    // The last argument names the language the sentence is written in, here English.
    const std::string both = SpokenLanguageEffect::line({SL::zh, SL::de}, true, "en");
    EXPECT_EQ(both, "Polish keeps Chinese and German as you spoke them. " + adapter);
    EXPECT_FALSE(ends(SpokenLanguageEffect::line({SL::zh, SL::de}, false, "en")));
    EXPECT_FALSE(ends(SpokenLanguageEffect::line({SL::zh, SL::en}, true, "en")));
    // Three names also pin the English list form, with a comma before "and".
    EXPECT_EQ(SpokenLanguageEffect::line({SL::zh, SL::de, SL::en}, false, "en"),
              "Polish keeps Chinese, German, and English as you spoke them.");
    // A single language takes "it" where several take "them", so the sentence needs a singular and
    // a plural form.
    EXPECT_EQ(SpokenLanguageEffect::line({SL::en}, true, "en"), "Polish keeps English as you spoke it.");
}

// Conversion runs in one direction. Asking for simplified returns the text untouched, even when it
// is written in traditional characters, as the last check shows.
TEST(OutputScript, ConvertsOnlyToTraditional) {
    EXPECT_EQ(OutputScripts::convert(OutputScript::traditional, "这是简体中文的句子"), "這是簡體中文的句子");
    // Text that is already traditional passes through unchanged, so converting twice does no harm
    // here.
    EXPECT_EQ(OutputScripts::convert(OutputScript::traditional, "這是繁體"), "這是繁體");
    EXPECT_EQ(OutputScripts::convert(OutputScript::traditional, "plain Latin text"), "plain Latin text");
    EXPECT_EQ(OutputScripts::convert(OutputScript::traditional, ""), "");
    EXPECT_EQ(OutputScripts::convert(OutputScript::simplified, "這是繁體"), "這是繁體");
}

// Three sources are asked in turn: the stored script, the stored interface language, then the
// first preferred system language. The first one that gives an answer decides.
TEST(ChineseScriptPreference, ExplicitThenInterfaceThenSystem) {
    struct Case {
        const char* name;
        std::optional<std::string> script;
        std::optional<std::string> appLanguage;
        std::vector<std::string> preferred;
        OutputScript expected;
    };
    // In the first row "Traditional" is not a known value, so the interface language is asked
    // next; "en" answers simplified, and zh-Hant-TW is not reached. An interface value of "system"
    // gives no answer of its own and passes the question on, just as an absent one does.
    const Case cases[] = {
        {"capital T not recognised", "Traditional", "en", {"zh-Hant-TW"}, OutputScript::simplified},
        {"explicit interface beats system", {}, "en", {"zh-Hant-TW"}, OutputScript::simplified},
        {"interface zh-Hant", {}, "zh-Hant", {"en-US"}, OutputScript::traditional},
        {"system, Hong Kong first", {}, "system", {"zh-Hant-HK", "en-US"}, OutputScript::traditional},
        {"absent, Hong Kong first", {}, {}, {"zh-Hant-HK", "en-US"}, OutputScript::traditional},
        {"simplified Chinese system", {}, {}, {"zh-Hans-CN"}, OutputScript::simplified},
        {"nothing preferred", {}, {}, {}, OutputScript::simplified},
        {"only the first counts", {}, {}, {"en-US", "zh-Hant-TW"}, OutputScript::simplified},
        {"explicit wins over zh-Hant", "simplified", "zh-Hant", {"zh-Hant-TW"}, OutputScript::simplified},
        {"explicit traditional", "traditional", "en", {"en-US"}, OutputScript::traditional},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::InMemorySettingsStore store;
        if (c.script) store.set("ChineseOutputScript", *c.script);
        if (c.appLanguage) store.set("AppLanguagePreference", *c.appLanguage);
        EXPECT_EQ(ChineseScriptPreference::current(store, c.preferred), c.expected);
    }
}

// The encoding and any @ modifier are dropped, and the script is filled in from language and
// region: zh_TW becomes zh-Hant-TW, zh_CN becomes zh-Hans-CN. The script is what later tells
// traditional from simplified Chinese.
TEST(SystemPreferredLanguages, LocaleVariablesBecomeTagsWithLikelySubtags) {
    EXPECT_EQ(SystemPreferredLanguages::tag("zh_TW.UTF-8"), "zh-Hant-TW");
    EXPECT_EQ(SystemPreferredLanguages::tag("zh_CN.UTF-8"), "zh-Hans-CN");
    EXPECT_EQ(SystemPreferredLanguages::tag("de_DE.UTF-8@euro"), "de-Latn-DE");
    // "C" and "POSIX" name no language, so they give no tag rather than an English one.
    EXPECT_EQ(SystemPreferredLanguages::tag("C.UTF-8"), std::nullopt);
    EXPECT_EQ(SystemPreferredLanguages::tag("POSIX"), std::nullopt);
    // LANGUAGE is a list and wins; without it, the first locale variable that is set.
    EXPECT_EQ(SystemPreferredLanguages::fromEnvironment("pt_BR:en", "de_DE.UTF-8", {}, {}),
              (std::vector<std::string>{"pt-Latn-BR", "en-Latn-US"}));
    // The arguments are LANGUAGE, LC_ALL, LC_MESSAGES and LANG in that order, so the Hong Kong
    // value beats the American one.
    EXPECT_EQ(SystemPreferredLanguages::fromEnvironment({}, {}, "zh_HK.UTF-8", "en_US.UTF-8"),
              (std::vector<std::string>{"zh-Hant-HK"}));
    // LC_ALL is set, so the search stops there even though "C" yields no tag; the German LANG
    // behind it is not used.
    EXPECT_EQ(SystemPreferredLanguages::fromEnvironment({}, "C", {}, "de_DE.UTF-8"), (std::vector<std::string>{}));
    // A Taiwanese locale implies traditional output and Chinese speech.
    const auto taiwan = SystemPreferredLanguages::fromEnvironment({}, {}, {}, "zh_TW.UTF-8");
    // Ties the pieces together: the tag built from the environment must be in a form that both of
    // these readers understand.
    EXPECT_EQ(OutputScripts::system(taiwan), OutputScript::traditional);
    EXPECT_EQ(SpokenLanguages::matching(ShellLanguagePreference::system, taiwan), SL::zh);
}

// Raw values are what the store holds, so an inexact one must be refused rather than guessed at.
TEST(ShellLanguagePreference, RawValuesAreExact) {
    EXPECT_EQ(InterfaceLanguageChoice::fromRawValue("zh-Hans"), ShellLanguagePreference::zhHans);
    for (const char* bad : {"zh-hans", "EN", "Deutsch", ""}) {
        EXPECT_EQ(InterfaceLanguageChoice::fromRawValue(bad), std::nullopt) << bad;
    }
    // Each choice must come back from its own raw value, or a saved choice would be lost at the
    // next launch.
    for (const auto choice : InterfaceLanguageChoice::all()) {
        EXPECT_EQ(InterfaceLanguageChoice::fromRawValue(InterfaceLanguageChoice::rawValue(choice)), choice);
    }
}

// Each block stands for one launch with its own store: first a launch with no choice stored, then
// an explicit choice, then an unreadable one. The last part changes the choice while running.
TEST(ShellLanguagePreference, LaunchAppliesTheStoredChoice) {
    // Declared ahead of the first launch because applyAtLaunch changes process-wide state, ICU's
    // default locale included.
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    {
        runtime::InMemorySettingsStore store;  // first launch
        // Following the system must not leave an override behind, so a language list that is
        // already stored has to be gone after the launch.
        store.set("AppleLanguages", runtime::SettingsArray{runtime::SettingsValue("de")});
        // The result is a locale name with an underscore and without the implied script:
        // en-Latn-US becomes en_US.
        EXPECT_EQ(InterfaceLanguageChoice::applyAtLaunch(store, {"en-Latn-US"}), "en_US");
        EXPECT_EQ(store.stringValue("AppLanguagePreference"), "system");
        EXPECT_FALSE(store.hasStoredValue("AppleLanguages"));
        EXPECT_EQ(InterfaceLanguageChoice::launchedWith(), ShellLanguagePreference::system);
    }
    {
        runtime::InMemorySettingsStore store;
        store.set("AppLanguagePreference", "zh-Hant");
        EXPECT_EQ(InterfaceLanguageChoice::applyAtLaunch(store), "zh_Hant");
        // An explicit choice is also written as a one-element list, in tag form with a hyphen,
        // while the locale name uses an underscore.
        EXPECT_EQ(store.arrayValue("AppleLanguages"), (runtime::SettingsArray{runtime::SettingsValue("zh-Hant")}));
        EXPECT_EQ(InterfaceLanguageChoice::launchedWith(), ShellLanguagePreference::zhHant);
        EXPECT_STREQ(icu::Locale::getDefault().getName(), "zh_Hant");
    }
    {
        runtime::InMemorySettingsStore store;
        // An unknown value is not just ignored: the launch overwrites it with "system".
        store.set("AppLanguagePreference", "Deutsch");
        InterfaceLanguageChoice::applyAtLaunch(store);
        EXPECT_EQ(store.stringValue("AppLanguagePreference"), "system");
    }
    runtime::InMemorySettingsStore store;
    // Whatever the German choice stores under AppleLanguages, going back to the system must leave
    // nothing there.
    InterfaceLanguageChoice::apply(ShellLanguagePreference::de, store);
    InterfaceLanguageChoice::apply(ShellLanguagePreference::system, store);
    EXPECT_EQ(store.stringValue("AppLanguagePreference"), "system");
    EXPECT_FALSE(store.hasStoredValue("AppleLanguages"));
}

// Under "Follow System" the figures, dates and list words follow the catalog's language, not the
// environment's formats: a German desktop with English messages, English with German time formats,
// French messages with no formats named, German messages over the "C" locale.
TEST(ShellLanguagePreference, FollowSystemFormatsInTheLanguageItSpeaks) {
    using P = ShellLanguagePreference;
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    struct Case {
        std::optional<std::string> language, lcAll, lcMessages, lang;
        const char* processLocale;  // what ICU takes from such an environment
        // One expected name for three places: interfaceLocale's result, applyAtLaunch's result and
        // ICU's default afterwards.
        const char* locale;
    };
    // The language comes from the preferred list, and the region is kept only where it says
    // something: en_GB stays, while "fr" has its usual region and stays "fr". Taiwan is the usual
    // region for traditional Chinese, so zh_TW becomes zh_Hant. When the environment names no
    // language, as in the last row, en_US is the fallback.
    const Case cases[] = {
        {"en_US:en", std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE", "en_US"},
        {std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8", "en_US", "en_US"},  // LC_TIME=de_DE.UTF-8
        {"en_GB:en", std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE", "en_GB"},
        {"fr", std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX", "fr"},
        {"de", std::nullopt, std::nullopt, "C", "en_US_POSIX", "de"},
        {"zh_TW", std::nullopt, std::nullopt, "en_US.UTF-8", "en_US", "zh_Hant"},
        {std::nullopt, std::nullopt, std::nullopt, "C", "en_US_POSIX", "en_US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        UErrorCode status = U_ZERO_ERROR;
        // Starts ICU from the locale such an environment would give it, de_DE in the first row, so
        // the check after the launch proves that the default was really replaced. It also clears
        // what the previous row left behind.
        icu::Locale::setDefault(icu::Locale(c.processLocale), status);
        runtime::InMemorySettingsStore store;
        // Goes through the same environment reading as above instead of hand-written tags, so the
        // rows cover the whole path from variables to locale.
        const auto preferred = SystemPreferredLanguages::fromEnvironment(c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(InterfaceLanguageChoice::interfaceLocale(P::system, preferred), c.locale);
        EXPECT_EQ(InterfaceLanguageChoice::applyAtLaunch(store, preferred), c.locale) << "the locale Qt takes";
        EXPECT_STREQ(icu::Locale::getDefault().getName(), c.locale) << "ICU's default";
    }
    // The German system has no say once Japanese is chosen.
    EXPECT_EQ(InterfaceLanguageChoice::interfaceLocale(P::ja, {"de-Latn-DE"}), "ja") << "an explicit choice is its own";
    // Unlike en_GB under the system choice above, an explicit English carries no region.
    EXPECT_EQ(InterfaceLanguageChoice::interfaceLocale(P::en, {"en-Latn-GB"}), "en");
}

// Under "Follow System" the desktop's region stays with its language, as English keeps en_GB: a
// Mexican desktop reads "12,345" and "45.3 MB", not Spain's marks; a Swiss one its own grouping.
TEST(ShellLanguagePreference, FollowSystemKeepsTheDesktopsRegionForTheLanguageItSpeaks) {
    using P = ShellLanguagePreference;
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Each row runs from the environment's variables to finished text, since a right locale name
    // alone would not show that the formatter uses it.
    struct Case {
        std::optional<std::string> language;
        std::optional<std::string> lang;
        const char* locale;
        const char* count;  // 12345 words
        const char* size;   // 45.3 MB
    };
    // Spanish shows both sides: es_MX keeps its region and writes 12,345, while es_ES shortens to
    // "es" and writes 12.345. In the last row Dutch is passed over, and the region then comes from
    // the Spanish entry, not from nl_NL. The French count is grouped with a no-break space,
    // written as an escape because it looks like a plain blank.
    const Case cases[] = {
        {std::nullopt, "es_MX.UTF-8", "es_MX", "12,345", "45.3 MB"},
        {"es_MX:es", "C", "es_MX", "12,345", "45.3 MB"},
        {std::nullopt, "es_ES.UTF-8", "es", "12.345", "45,3 MB"},  // Spain is Spanish's own region
        {std::nullopt, "de_CH.UTF-8", "de_CH", "12’345", "45.3 MB"},
        {"fr_CA", std::nullopt, "fr_CA", "12\u00a0345", "45,3 Mo"},
        {"de", "C", "de", "12.345", "45,3 MB"},
        {"nl_NL:es_MX", std::nullopt, "es_MX", "12,345", "45.3 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        runtime::InMemorySettingsStore store;
        const auto preferred =
            SystemPreferredLanguages::fromEnvironment(c.language, std::nullopt, std::nullopt, c.lang);
        // Must come before the format checks: InterfaceFormat is given no locale and uses the one
        // this launch put in place.
        EXPECT_EQ(InterfaceLanguageChoice::applyAtLaunch(store, preferred), c.locale);
        EXPECT_EQ(text::InterfaceFormat::locale(), c.locale);
        EXPECT_EQ(text::InterfaceFormat::integer(12345), c.count);
        // Sizes count in powers of ten: 45,300,000 / 1,000,000 = 45.3. Dividing by 1024 twice
        // would give about 43.2.
        EXPECT_EQ(text::InterfaceFormat::byteCount(45'300'000), c.size);
    }
    // An explicit choice is the language alone, whatever the desktop's region.
    EXPECT_EQ(InterfaceLanguageChoice::interfaceLocale(P::es, {"es-Latn-MX"}), "es");
}

// An explicit choice ignores the preferred languages. Under the system choice the list is walked
// until a language the interface knows turns up.
TEST(ShellLanguagePreference, EachChoiceSpeaksItsCatalogFollowSystemTheFirstKnownLanguage) {
    using P = ShellLanguagePreference;
    struct Case {
        P choice;
        std::vector<std::string> preferred;
        // No value means English, whose texts are the lookup keys themselves and need no catalog.
        std::optional<std::string> catalog;
    };
    // Dutch is unknown and skipped, so German behind it is used. English is known although it has
    // no catalog, so it ends the walk, and the German behind it must not be picked.
    const Case cases[] = {
        {P::ja, {"de-Latn-DE"}, "ja"},
        {P::zhHant, {}, "zh-Hant"},
        {P::en, {"de-Latn-DE"}, std::nullopt},
        {P::system, {"zh-Hant-TW"}, "zh-Hant"},
        {P::system, {"zh-Hans-CN"}, "zh-Hans"},
        {P::system, {"pt-Latn-BR"}, "pt"},
        {P::system, {"nl-Latn-NL", "de-Latn-DE"}, "de"},  // as gettext walks LANGUAGE
        {P::system, {"en-Latn-US", "de-Latn-DE"}, std::nullopt},
        {P::system, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The choice and the first preferred tag label a failure; the empty check is needed
        // because front() on an empty list is undefined.
        EXPECT_EQ(InterfaceLanguageChoice::catalogLanguage(c.choice, c.preferred), c.catalog)
            << InterfaceLanguageChoice::rawValue(c.choice) << " " << (c.preferred.empty() ? "" : c.preferred.front());
    }
}

// The build's own catalogs, with the process in the "C" locale as on a machine without generated
// locales, where glibc's gettext would ignore LANGUAGE.
TEST(ShellLanguagePreference, TheStoredChoiceSpeaksOnAMachineWithoutGeneratedLocales) {
    // An assertion that ends the test, since the checks below prove nothing about such a machine
    // unless the process is in the "C" locale.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    runtime::InMemorySettingsStore store;
    store.set("AppLanguagePreference", "de");
    // The empty list rules out help from the system's languages: German can only come from the
    // stored value.
    InterfaceLanguageChoice::applyAtLaunch(store, {});
    EXPECT_EQ(text::tx("Restart now"), "Jetzt neu starten");
    // The name of the system choice is itself translated, into the language now running.
    EXPECT_EQ(InterfaceLanguageChoice::displayName(ShellLanguagePreference::system), "Wie im System");
    // The German sentence puts the names last, after a colon, so translations need control over
    // the whole sentence and not only over the names in it.
    EXPECT_EQ(SpokenLanguageEffect::line({SL::zh, SL::de}, true, "de"),
              "Die Überarbeitung belässt diese Sprachen so, wie Sie sie gesprochen haben: Chinesisch und Deutsch. "
              "Die Optimierung für gemischtes Chinesisch–Deutsch ist an.");
    // One language, one form: not the plural's "Sprachen".
    EXPECT_EQ(SpokenLanguageEffect::line({SL::de}, true, "de"),
              "Die Überarbeitung belässt diese Sprache so, wie Sie sie gesprochen haben: Deutsch.");
    EXPECT_EQ(InterfaceLanguageChoice::localized(ShellLanguagePreference::ja, "Restart now"), "今すぐ再起動")
        << "the restart offer speaks the language just chosen, not the running one";
    // English has to return the key itself even while a German catalog is in use.
    EXPECT_EQ(InterfaceLanguageChoice::localized(ShellLanguagePreference::en, "Restart now"), "Restart now");
    // With the system choice the text matches the running German interface.
    EXPECT_EQ(InterfaceLanguageChoice::localized(ShellLanguagePreference::system, "Restart now"), "Jetzt neu starten");

    store.set("AppLanguagePreference", "system");
    // Launching again in the same process must replace the German catalog, and zh_CN must lead to
    // the simplified one; the "C" in LANG does not block LANGUAGE.
    InterfaceLanguageChoice::applyAtLaunch(
        store, SystemPreferredLanguages::fromEnvironment("zh_CN:en", std::nullopt, std::nullopt, "C"));
    EXPECT_EQ(text::tx("Restart now"), "立即重新启动");
    // No language is named at all now, so the text goes back to English. This also shows that the
    // Chinese catalog does not linger from the launch before.
    InterfaceLanguageChoice::applyAtLaunch(
        store, SystemPreferredLanguages::fromEnvironment(std::nullopt, std::nullopt, std::nullopt, "C"));
    EXPECT_EQ(text::tx("Restart now"), "Restart now");
}
