// The languages the user dictates in: an ordered list of at most three, the first the one used
// most. Stored as "SpokenLanguages" ("zh,de,en"); while never set it is guessed at every read from
// the interface language and the system's preferred languages, and never written back. The engine
// gets the first language and the Chinese-German adapter switch from it at each start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/preferences/shell_language_preference.h"
#include "app/runtime/settings_store.h"

namespace orvel::preferences {

enum class SpokenLanguage { zh, de, en, es, fr, it, pt, ja, ko, ru };

struct SpokenLanguages {
    // Declaration order.
    static const std::vector<SpokenLanguage>& all();
    static std::string code(SpokenLanguage language);
    static std::string nativeName(SpokenLanguage language);
    // The language's name in `locale` (ICU's display name), for sentences; its own name when ICU has none.
    static std::string displayName(SpokenLanguage language, const std::string& locale);
    // Exactly one of the ten lower-case codes; no trimming, no region or script part.
    static std::optional<SpokenLanguage> fromCode(std::string_view code);
    static std::vector<std::string> codes(const std::vector<SpokenLanguage>& list);
    // The spoken language an interface choice implies; for `system` the language of the first
    // preferred language only.
    static std::optional<SpokenLanguage> matching(ShellLanguagePreference choice,
                                                  const std::vector<std::string>& preferredLanguages);
};

struct SpokenLanguagePreference {
    static constexpr const char* kKey = "SpokenLanguages";
    static constexpr std::size_t kMaxLanguages = 3;

    // The effective list, never empty: the stored one, else the guess, else English. Without an
    // interface choice the stored "AppLanguagePreference" is used.
    static std::vector<SpokenLanguage> current(const runtime::SettingsStore& defaults,
                                               std::optional<ShellLanguagePreference> interface,
                                               const std::vector<std::string>& preferredLanguages);
    // The same with the stored interface choice and the system's preferred languages.
    static std::vector<SpokenLanguage> current(const runtime::SettingsStore& defaults);
    // Whether the user chose spoken languages (a stored list with a language this system knows),
    // rather than having them guessed from the interface and the desktop.
    static bool isChosen(const runtime::SettingsStore& defaults);
    static std::vector<SpokenLanguage> normalized(const std::vector<SpokenLanguage>& list);
    // A stored list this reader takes: known codes joined by commas, no more than there are
    // languages; empty is unset in effect (the reader guesses).
    static bool takesStored(std::string_view stored);
    // An empty list (after normalising) leaves the stored value as it is.
    static void set(const std::vector<SpokenLanguage>& list, runtime::SettingsStore& defaults);
    static std::vector<SpokenLanguage> adding(SpokenLanguage language, const std::vector<SpokenLanguage>& list);
    static std::vector<SpokenLanguage> removing(SpokenLanguage language, const std::vector<SpokenLanguage>& list);
    static std::vector<SpokenLanguage> moving(const std::vector<SpokenLanguage>& list, long from, long to);
};

struct SpokenLanguageEffect {
    // "Polish keeps A and B as you spoke them." plus the adapter sentence when it is on and the list
    // holds both Chinese and German. Names joined with ICU's list formatter for `locale`.
    static std::string line(const std::vector<SpokenLanguage>& list, bool zhdeAdapterOn, const std::string& locale);
};

struct ZhdeAdapterSwitch {
    // "on"/"off" in any case decide; any other text, or none, leaves it to the list (zh and de).
    static bool isOn(const std::optional<std::string>& explicitValue, const std::vector<SpokenLanguage>& spoken);
    // The explicit switch from the legacy domain, the list from the application's own store.
    static bool current(const runtime::SettingsStore& switchDefaults, const runtime::SettingsStore& shellDefaults);
};

}  // namespace orvel::preferences
