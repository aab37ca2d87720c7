/*
 * Turns the stored interface language choice into what the process speaks: a catalog name and an
 * ICU locale name. One table ties each choice to its stored text, menu name and locale, and the
 * lookups in both directions walk it. At launch the stored choice is read, remembered in a
 * process-wide atomic, written back with its override, and then used to select the catalog and
 * ICU's default locale. For the system choice, the environment variables are first turned into an
 * ordered list of BCP 47 tags, and both the catalog and the region are looked up in that list.
 */
#include "app/preferences/shell_language_preference.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <atomic>
#include <cstdlib>

#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::preferences {
namespace {

// The raw value is both the stored text and the catalog name, and is spelled with a hyphen
// ("zh-Hans"); the ICU name of the same language takes an underscore ("zh_Hans").
struct ChoiceRow {
    ShellLanguagePreference choice;
    const char* raw;
    const char* displayName;
    const char* locale;  // ICU locale name; empty for `system`, which takes the system's language
};

// The system row must stay first, because row() falls back to the first entry. The order here is
// also the order all() returns.
constexpr ChoiceRow kChoices[] = {
    {ShellLanguagePreference::system, "system", "Follow System", ""},
    {ShellLanguagePreference::en, "en", "English", "en"},
    {ShellLanguagePreference::de, "de", "Deutsch", "de"},
    {ShellLanguagePreference::zhHans, "zh-Hans", "简体中文", "zh_Hans"},
    {ShellLanguagePreference::zhHant, "zh-Hant", "繁體中文", "zh_Hant"},
    {ShellLanguagePreference::it, "it", "Italiano", "it"},
    {ShellLanguagePreference::ko, "ko", "한국어", "ko"},
    {ShellLanguagePreference::es, "es", "Español", "es"},
    {ShellLanguagePreference::pt, "pt", "Português", "pt"},
    {ShellLanguagePreference::fr, "fr", "Français", "fr"},
    {ShellLanguagePreference::ja, "ja", "日本語", "ja"},
    {ShellLanguagePreference::ru, "ru", "Русский", "ru"},
};

// The reference points into the static table, so it stays valid for the whole run. A value without
// a row gets the system row instead of an error.
const ChoiceRow& row(ShellLanguagePreference choice) {
    for (const auto& r : kChoices) {
        if (r.choice == choice) return r;
    }
    return kChoices[0];
}

// A function-local static is built on first use, so no other static initialiser can read it too
// early. Being atomic, it can be read from one thread while the launch step stores it on another.
std::atomic<ShellLanguagePreference>& launched() {
    static std::atomic<ShellLanguagePreference> value{ShellLanguagePreference::system};
    return value;
}

// An unset variable and an empty one count the same. The text is copied, so a later change to the
// environment does not reach the result.
std::optional<std::string> nonEmpty(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

const std::vector<ShellLanguagePreference>& InterfaceLanguageChoice::all() {
    static const std::vector<ShellLanguagePreference> choices = [] {
        std::vector<ShellLanguagePreference> out;
        for (const auto& r : kChoices) out.push_back(r.choice);
        return out;
    }();
    return choices;
}

std::string InterfaceLanguageChoice::rawValue(ShellLanguagePreference choice) { return row(choice).raw; }

// A bare "zh" matches no row, since Chinese is stored with its script. "system" does match, so a
// caller looking for a real language has to rule it out.
std::optional<ShellLanguagePreference> InterfaceLanguageChoice::fromRawValue(std::string_view raw) {
    for (const auto& r : kChoices) {
        if (raw == r.raw) return r.choice;
    }
    return std::nullopt;
}

std::string InterfaceLanguageChoice::displayName(ShellLanguagePreference choice) {
    // The native names are never translated.
    if (choice == ShellLanguagePreference::system) return text::tx(N_("Follow System"));
    return row(choice).displayName;
}

ShellLanguagePreference InterfaceLanguageChoice::stored(const runtime::SettingsStore& defaults) {
    if (const auto raw = defaults.stringValue(kKey)) {
        if (const auto choice = fromRawValue(*raw)) return *choice;
    }
    return ShellLanguagePreference::system;
}

// The override must agree with the choice. Going back to the system choice removes the key, since
// a leftover list would go on naming the earlier language.
void InterfaceLanguageChoice::apply(ShellLanguagePreference choice, runtime::SettingsStore& defaults) {
    defaults.set(kKey, rawValue(choice));
    if (choice == ShellLanguagePreference::system) {
        defaults.remove(kOverrideKey);
    } else {
        defaults.set(kOverrideKey, runtime::SettingsArray{runtime::SettingsValue(rawValue(choice))});
    }
}

// Stays at the launch value when apply() stores another choice later, so comparing it with
// stored() shows whether the choice has changed since.
ShellLanguagePreference InterfaceLanguageChoice::launchedWith() { return launched().load(); }

// No value means English, whether English was picked, came first among the usable tags, or nothing
// matched. With "nl-Latn-NL" before "zh-Hant-TW", Dutch has no row and is passed over, and the
// result is "zh-Hant".
std::optional<std::string> InterfaceLanguageChoice::catalogLanguage(
    ShellLanguagePreference choice, const std::vector<std::string>& preferredLanguages) {
    using P = ShellLanguagePreference;
    if (choice == P::en) return std::nullopt;
    if (choice != P::system) return rawValue(choice);
    for (const auto& tag : preferredLanguages) {
        const std::string language = SystemPreferredLanguages::languageCode(tag);
        if (language == "en") return std::nullopt;
        // Chinese is settled before the table lookup because "zh" alone is no raw value. A tag
        // without a script, such as plain "zh-TW", gives "zh-Hans"; tags made by tag() normally
        // carry the script already.
        if (language == "zh") return SystemPreferredLanguages::scriptCode(tag) == "Hant" ? "zh-Hant" : "zh-Hans";
        // The second condition keeps a tag whose language part reads "system" from matching the
        // table's first row.
        if (const auto explicitChoice = fromRawValue(language); explicitChoice && *explicitChoice != P::system) {
            return language;
        }
    }
    return std::nullopt;
}

// For the system choice "pt-Latn-PT" gives "pt_PT" but "pt-Latn-BR" gives "pt", because ICU's
// likely region for Portuguese is Brazil. "zh-Hant-TW" gives "zh_Hant" without a region.
std::string InterfaceLanguageChoice::interfaceLocale(ShellLanguagePreference choice,
                                                     const std::vector<std::string>& preferredLanguages) {
    if (choice != ShellLanguagePreference::system) return row(choice).locale;
    if (const auto catalog = catalogLanguage(choice, preferredLanguages)) {
        const auto language = fromRawValue(*catalog);
        if (!language) return "en_US";
        const std::string locale = row(*language).locale;
        // The desktop's region stays with its language ("es-MX" reads "12,345", not Spain's "12.345"),
        // as English keeps en_GB; Chinese is named by its script.
        if (locale.find('_') != std::string::npos) return locale;
        for (const auto& tag : preferredLanguages) {
            // The first tag with this language is the one catalogLanguage() stopped at, so the
            // region belongs to the entry that chose the catalog.
            if (SystemPreferredLanguages::languageCode(tag) != locale) continue;
            UErrorCode status = U_ZERO_ERROR;
            const icu::Locale desktop = icu::Locale::forLanguageTag(tag, status);
            const std::string region = U_SUCCESS(status) ? desktop.getCountry() : "";
            // The language's own region ("fr" is France's) is the language alone, as it always was.
            icu::Locale usual(locale.c_str());
            // ICU calls do nothing when handed a failed status, so a tag that failed to parse
            // above is still caught by the check below and yields the language alone.
            usual.addLikelySubtags(status);
            if (region.empty() || U_FAILURE(status) || region == usual.getCountry()) return locale;
            return locale + "_" + region;
        }
        return locale;
    }
    // Reached only when English shows. With "nl-Latn-NL" then "en-Latn-GB" the result is "en_GB";
    // with the Dutch tag alone the loop finds nothing and "en_US" is returned.
    for (const auto& tag : preferredLanguages) {
        if (SystemPreferredLanguages::languageCode(tag) != "en") continue;
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale english = icu::Locale::forLanguageTag(tag, status);
        if (U_FAILURE(status)) break;
        const std::string region = english.getCountry();
        return region.empty() ? "en" : "en_" + region;
    }
    return "en_US";
}

// The choice is read once and used for both steps, so the words and the number and date formats
// cannot come from different choices. ICU's default locale is shared by the whole process.
std::string InterfaceLanguageChoice::useStoredCatalog(const runtime::SettingsStore& defaults,
                                                      const std::vector<std::string>& preferredLanguages) {
    const ShellLanguagePreference choice = stored(defaults);
    text::InterfaceText::use(catalogLanguage(choice, preferredLanguages));
    const std::string locale = interfaceLocale(choice, preferredLanguages);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(locale.c_str()), status);
    return locale;
}

// The English text doubles as the lookup key, so English needs no catalog. A text absent from a
// catalog that was found comes back in English, not in the language the process speaks.
std::string InterfaceLanguageChoice::localized(ShellLanguagePreference choice, const char* english) {
    if (choice == ShellLanguagePreference::en) return english;
    if (choice != ShellLanguagePreference::system) {
        if (const auto catalog = text::InterfaceText::catalog(rawValue(choice)))
            return catalog->text(english).value_or(english);
    }
    return text::tx(english);
}

std::string InterfaceLanguageChoice::applyAtLaunch(runtime::SettingsStore& defaults) {
    return applyAtLaunch(defaults, SystemPreferredLanguages::current());
}

// Applying the choice also tidies the store: absent or unknown text is written back as "system",
// and the override is brought into line. useStoredCatalog() then reads the choice from the store
// again.
std::string InterfaceLanguageChoice::applyAtLaunch(runtime::SettingsStore& defaults,
                                                   const std::vector<std::string>& preferredLanguages) {
    const ShellLanguagePreference choice = stored(defaults);
    launched().store(choice);
    apply(choice, defaults);
    return useStoredCatalog(defaults, preferredLanguages);
}

// "de_DE.UTF-8@euro" is cut to "de_DE", filled out to "de_Latn_DE" and returned as "de-Latn-DE".
// "C.UTF-8" is cut to "C" and gives none.
std::optional<std::string> SystemPreferredLanguages::tag(std::string_view posixOrTag) {
    std::string name(posixOrTag);
    // "de_DE.UTF-8@euro": the encoding and modifier name no language.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // A hyphen marks a BCP 47 tag and anything else is read as a POSIX name; ICU has a separate
    // parser for each.
    if (name.find('-') != std::string::npos) {
        uloc_forLanguageTag(name.c_str(), canonical, sizeof canonical, nullptr, &status);
    } else {
        uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    char language[ULOC_LANG_CAPACITY] = {};
    // The status is reset before each ICU call, since a failure left in it would make the next
    // call return without doing anything.
    status = U_ZERO_ERROR;
    uloc_getLanguage(canonical, language, sizeof language, &status);
    if (U_FAILURE(status) || language[0] == '\0') return std::nullopt;
    char likely[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_addLikelySubtags(canonical, likely, sizeof likely, &status);
    // Likely subtags are an improvement, not a requirement: if ICU cannot add them, the canonical
    // name is used as it is.
    const char* full = U_SUCCESS(status) ? likely : canonical;
    char bcp47[ULOC_FULLNAME_CAPACITY] = {};
    status = U_ZERO_ERROR;
    // The false argument asks for lenient conversion, which leaves out parts that do not fit BCP
    // 47 instead of failing.
    uloc_toLanguageTag(full, bcp47, sizeof bcp47, false, &status);
    if (U_FAILURE(status) || bcp47[0] == '\0') return std::nullopt;
    return std::string(bcp47);
}

// The result keeps the order of preference and may be empty. LANGUAGE wins only if at least one of
// its pieces names a language; "C" alone there falls through to the other variables.
std::vector<std::string> SystemPreferredLanguages::fromEnvironment(const std::optional<std::string>& language,
                                                                   const std::optional<std::string>& lcAll,
                                                                   const std::optional<std::string>& lcMessages,
                                                                   const std::optional<std::string>& lang) {
    std::vector<std::string> out;
    if (language) {
        for (const auto& piece : text::split(*language, ":")) {
            if (const auto t = tag(piece)) out.push_back(*t);
        }
    }
    if (!out.empty()) return out;
    for (const auto* value : {&lcAll, &lcMessages, &lang}) {
        if (!*value || (*value)->empty()) continue;
        if (const auto t = tag(**value)) out.push_back(*t);
        // The first variable with text decides even when it names no language: LC_ALL=C with
        // LANG=de_DE gives an empty list, not German.
        break;
    }
    return out;
}

std::vector<std::string> SystemPreferredLanguages::current() {
    return fromEnvironment(nonEmpty(std::getenv("LANGUAGE")), nonEmpty(std::getenv("LC_ALL")),
                           nonEmpty(std::getenv("LC_MESSAGES")), nonEmpty(std::getenv("LANG")));
}

// A tag that cannot be parsed gives empty text, which equals no language code, so callers simply
// pass over it.
std::string SystemPreferredLanguages::languageCode(const std::string& tag) {
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.c_str(), locale, sizeof locale, nullptr, &status);
    if (U_FAILURE(status)) return {};
    char language[ULOC_LANG_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_getLanguage(locale, language, sizeof language, &status);
    return U_SUCCESS(status) ? std::string(language) : std::string();
}

// Reports only a script written in the tag and does not infer one from the region: "zh-TW" gives
// empty text, "zh-Hant-TW" gives "Hant".
std::string SystemPreferredLanguages::scriptCode(const std::string& tag) {
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.c_str(), locale, sizeof locale, nullptr, &status);
    if (U_FAILURE(status)) return {};
    char script[ULOC_SCRIPT_CAPACITY] = {};
    status = U_ZERO_ERROR;
    uloc_getScript(locale, script, sizeof script, &status);
    return U_SUCCESS(status) ? std::string(script) : std::string();
}

}  // namespace orvel::preferences
