// The interface language the user picked: stored as "AppLanguagePreference" and applied at every
// launch. The choice selects the interface catalog, sets ICU's and Qt's default locale (formatting,
// collation, list joining) and feeds the spoken-language and script guesses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::preferences {

enum class ShellLanguagePreference { system, en, de, zhHans, zhHant, it, ko, es, pt, fr, ja, ru };

struct InterfaceLanguageChoice {
    static constexpr const char* kKey = "AppLanguagePreference";
    // The per-application language override, a list of one raw value; absent for `system`.
    static constexpr const char* kOverrideKey = "AppleLanguages";

    static const std::vector<ShellLanguagePreference>& all();
    static std::string rawValue(ShellLanguagePreference choice);
    // Exactly one of the twelve raw values, case included.
    static std::optional<ShellLanguagePreference> fromRawValue(std::string_view raw);
    static std::string displayName(ShellLanguagePreference choice);
    // The stored choice; absent or unknown text counts as `system`.
    static ShellLanguagePreference stored(const runtime::SettingsStore& defaults);
    // Writes the choice and the override.
    static void apply(ShellLanguagePreference choice, runtime::SettingsStore& defaults);

    // The choice this process applied at launch (`system` until then).
    static ShellLanguagePreference launchedWith();
    // The launch step: reads the stored choice, remembers it as launchedWith, applies it, and makes
    // its language the interface language of this process (useStoredCatalog). Returns the locale
    // name Qt should take.
    static std::string applyAtLaunch(runtime::SettingsStore& defaults);
    static std::string applyAtLaunch(runtime::SettingsStore& defaults,
                                     const std::vector<std::string>& preferredLanguages);
    // The catalog folder a choice speaks ("zh-Hant"); none for English. `system` takes the first
    // preferred language that is English or has a catalog folder name ("zh-Hant-TW" -> "zh-Hant").
    static std::optional<std::string> catalogLanguage(ShellLanguagePreference choice,
                                                      const std::vector<std::string>& preferredLanguages);
    // The ICU locale of the one language every text and figure of a window is in: an explicit
    // choice's own; for `system` the catalog's language, or, when English shows, the first English
    // preferred language with its region ("en_GB"), else "en_US". A German desktop with English
    // messages (LANGUAGE=en) so reads "Dec" and "12,345" beside English words, not "Dez." and "12.345".
    static std::string interfaceLocale(ShellLanguagePreference choice,
                                       const std::vector<std::string>& preferredLanguages);
    // Makes the stored choice's language the interface language of this process, without applying
    // the choice: selects its catalog and sets ICU's default locale to interfaceLocale, also for
    // `system`, so that nothing formats in the environment's own locale. Returns that locale name.
    // The windows built before the launch sequence runs are built in the right language.
    static std::string useStoredCatalog(const runtime::SettingsStore& defaults,
                                        const std::vector<std::string>& preferredLanguages);
    // A text of the interface catalogs in the choice's language, whatever this process speaks;
    // `system`, or a language whose catalog is missing, gives the text in the current language.
    static std::string localized(ShellLanguagePreference choice, const char* english);
};

// The system's preferred languages as BCP 47 tags: LANGUAGE (colon list), else the first set of
// LC_ALL, LC_MESSAGES, LANG; each made a tag with ICU's likely subtags ("zh_TW" -> "zh-Hant-TW").
// "C" and "POSIX" name no language.
struct SystemPreferredLanguages {
    static std::vector<std::string> current();
    static std::vector<std::string> fromEnvironment(const std::optional<std::string>& language,
                                                    const std::optional<std::string>& lcAll,
                                                    const std::optional<std::string>& lcMessages,
                                                    const std::optional<std::string>& lang);
    // One POSIX locale name or tag as a BCP 47 tag with likely subtags; none when it names no language.
    static std::optional<std::string> tag(std::string_view posixOrTag);
    // Language and script subtags of a tag ("zh", "Hant"); empty when absent.
    static std::string languageCode(const std::string& tag);
    static std::string scriptCode(const std::string& tag);
};

}  // namespace orvel::preferences
