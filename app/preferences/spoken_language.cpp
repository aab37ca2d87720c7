/*
 * Works out which languages the user dictates in, edits that list, and derives from it a sentence
 * for display and the state of the Chinese-German adapter. Reading goes from the stored
 * comma-separated codes through parsing and normalising; if nothing usable is left, one language
 * is guessed from the interface choice and the system's tags, with English as the last resort. The
 * editing functions take a list and return a new one, and only set() writes to the store. The
 * adapter switch follows an explicit value first and the spoken list otherwise.
 */
#include "app/preferences/spoken_language.h"

#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "app/preferences/settings_keys.h"
#include "app/text/unicode_text.h"

namespace orvel::preferences {
namespace {

struct LanguageRow {
    SpokenLanguage language;
    const char* code;
    const char* nativeName;
};

// The order here is the order all() returns, and the first row is what row() falls back to.
// Chinese has a single row, because the script matters for writing, not for speech.
constexpr LanguageRow kLanguages[] = {
    {SpokenLanguage::zh, "zh", "中文"},      {SpokenLanguage::de, "de", "Deutsch"},
    {SpokenLanguage::en, "en", "English"},   {SpokenLanguage::es, "es", "Español"},
    {SpokenLanguage::fr, "fr", "Français"},  {SpokenLanguage::it, "it", "Italiano"},
    {SpokenLanguage::pt, "pt", "Português"}, {SpokenLanguage::ja, "ja", "日本語"},
    {SpokenLanguage::ko, "ko", "한국어"},    {SpokenLanguage::ru, "ru", "Русский"},
};

const LanguageRow& row(SpokenLanguage language) {
    for (const auto& r : kLanguages) {
        if (r.language == language) return r;
    }
    return kLanguages[0];
}

bool contains(const std::vector<SpokenLanguage>& list, SpokenLanguage language) {
    return std::find(list.begin(), list.end(), language) != list.end();
}

}  // namespace

const std::vector<SpokenLanguage>& SpokenLanguages::all() {
    static const std::vector<SpokenLanguage> languages = [] {
        std::vector<SpokenLanguage> out;
        for (const auto& r : kLanguages) out.push_back(r.language);
        return out;
    }();
    return languages;
}

std::string SpokenLanguages::code(SpokenLanguage language) { return row(language).code; }
std::string SpokenLanguages::nativeName(SpokenLanguage language) { return row(language).nativeName; }

// ICU hands back the bare code when it has no name for a language, so a result equal to the code
// counts as missing, just like empty text. German in "en_US" reads "German".
std::string SpokenLanguages::displayName(SpokenLanguage language, const std::string& locale) {
    const std::string languageCode = code(language);
    icu::UnicodeString name;
    icu::Locale(languageCode.c_str()).getDisplayLanguage(icu::Locale(locale.c_str()), name);
    std::string text;
    name.toUTF8String(text);
    return text.empty() || text == languageCode ? nativeName(language) : text;
}

// Compares the whole text, so "DE", "de-DE" and empty text all give none. Tags have to go through
// SystemPreferredLanguages::languageCode() first.
std::optional<SpokenLanguage> SpokenLanguages::fromCode(std::string_view code) {
    for (const auto& r : kLanguages) {
        if (code == r.code) return r.language;
    }
    return std::nullopt;
}

std::vector<std::string> SpokenLanguages::codes(const std::vector<SpokenLanguage>& list) {
    std::vector<std::string> out;
    for (const auto language : list) out.push_back(code(language));
    return out;
}

// Unlike the catalog search, the system case does not look past the first tag: with "nl-Latn-NL"
// before "de-Latn-DE" it gives none, although the interface would be German.
std::optional<SpokenLanguage> SpokenLanguages::matching(ShellLanguagePreference choice,
                                                        const std::vector<std::string>& preferredLanguages) {
    // There is no default branch, so compilers that check enum switches can point out a new
    // interface choice that has no spoken language yet.
    switch (choice) {
        case ShellLanguagePreference::system:
            if (preferredLanguages.empty()) return std::nullopt;
            return fromCode(SystemPreferredLanguages::languageCode(preferredLanguages.front()));
        case ShellLanguagePreference::en: return SpokenLanguage::en;
        case ShellLanguagePreference::de: return SpokenLanguage::de;
        case ShellLanguagePreference::zhHans:
        case ShellLanguagePreference::zhHant: return SpokenLanguage::zh;
        case ShellLanguagePreference::it: return SpokenLanguage::it;
        case ShellLanguagePreference::ko: return SpokenLanguage::ko;
        case ShellLanguagePreference::es: return SpokenLanguage::es;
        case ShellLanguagePreference::pt: return SpokenLanguage::pt;
        case ShellLanguagePreference::fr: return SpokenLanguage::fr;
        case ShellLanguagePreference::ja: return SpokenLanguage::ja;
        case ShellLanguagePreference::ru: return SpokenLanguage::ru;
    }
    return std::nullopt;
}

namespace {

// Unknown codes are dropped before normalising, so they take up none of the limited places:
// "zh,xx,zh,de" becomes Chinese and German. A value that is not text reads as an empty list.
std::vector<SpokenLanguage> storedLanguages(const runtime::SettingsStore& defaults) {
    std::vector<SpokenLanguage> stored;
    if (const auto value = defaults.object(SpokenLanguagePreference::kKey)) {
        if (const auto* text = std::get_if<std::string>(&value->value)) {
            for (const auto& piece : text::split(*text, ",")) {
                if (const auto language = SpokenLanguages::fromCode(piece)) stored.push_back(*language);
            }
        }
    }
    return SpokenLanguagePreference::normalized(stored);
}

}  // namespace

// Asks for at least one usable language, so a key holding only unknown codes counts as not chosen,
// just as current() then guesses.
bool SpokenLanguagePreference::isChosen(const runtime::SettingsStore& defaults) {
    return !storedLanguages(defaults).empty();
}

// With nothing stored, the system choice and "nl-Latn-NL" alone, matching() gives none and the
// result is English. A guess is a list of exactly one language.
std::vector<SpokenLanguage> SpokenLanguagePreference::current(const runtime::SettingsStore& defaults,
                                                              std::optional<ShellLanguagePreference> interface,
                                                              const std::vector<std::string>& preferredLanguages) {
    const std::vector<SpokenLanguage> stored = storedLanguages(defaults);
    if (!stored.empty()) return stored;
    // An interface choice passed in takes the place of the stored one for the guess only; it has
    // no effect once a spoken list is stored.
    const ShellLanguagePreference choice = interface ? *interface : InterfaceLanguageChoice::stored(defaults);
    return {SpokenLanguages::matching(choice, preferredLanguages).value_or(SpokenLanguage::en)};
}

std::vector<SpokenLanguage> SpokenLanguagePreference::current(const runtime::SettingsStore& defaults) {
    return current(defaults, std::nullopt, SystemPreferredLanguages::current());
}

// Stricter than the reader: one unknown code rejects the whole text, where storedLanguages() would
// skip it. The limit is the number of known languages, not kMaxLanguages, so "zh,de,en,fr" is
// accepted although reading it keeps only the first three.
bool SpokenLanguagePreference::takesStored(std::string_view stored) {
    if (stored.empty()) return true;
    const auto pieces = text::split(stored, ",");
    if (pieces.size() > SpokenLanguages::all().size()) return false;
    return std::all_of(pieces.begin(), pieces.end(),
                       [](const std::string& code) { return SpokenLanguages::fromCode(code).has_value(); });
}

// The first occurrence keeps its place, since the order carries the preference. Repeats go before
// the cut: German, German, English, French, Italian becomes German, English, French, where cutting
// first would have left only two.
std::vector<SpokenLanguage> SpokenLanguagePreference::normalized(const std::vector<SpokenLanguage>& list) {
    std::vector<SpokenLanguage> out;
    for (const auto language : list) {
        if (!contains(out, language)) out.push_back(language);
    }
    if (out.size() > kMaxLanguages) out.resize(kMaxLanguages);
    return out;
}

// Storing nothing would bring the guess back, so an empty list is not written. Chinese and German
// are stored as "zh,de", the form storedLanguages() splits again.
void SpokenLanguagePreference::set(const std::vector<SpokenLanguage>& list, runtime::SettingsStore& defaults) {
    const auto normal = normalized(list);
    if (normal.empty()) return;
    defaults.set(kKey, text::join(SpokenLanguages::codes(normal), ","));
}

// A full list or a language already in it comes back unchanged, with no sign of the refusal other
// than the equal result. A new language goes last, as the least preferred.
std::vector<SpokenLanguage> SpokenLanguagePreference::adding(SpokenLanguage language,
                                                             const std::vector<SpokenLanguage>& list) {
    if (list.size() >= kMaxLanguages || contains(list, language)) return list;
    auto out = list;
    out.push_back(language);
    return out;
}

// The last remaining language cannot be removed. A language that is not in the list leaves its
// contents as they were.
std::vector<SpokenLanguage> SpokenLanguagePreference::removing(SpokenLanguage language,
                                                               const std::vector<SpokenLanguage>& list) {
    if (list.size() < 2) return list;
    std::vector<SpokenLanguage> out;
    for (const auto l : list) {
        if (l != language) out.push_back(l);
    }
    return out;
}

// The target is the position in the finished list: moving 0 to 2 in Chinese, German, English gives
// German, English, Chinese. Indexes are signed so that negative ones can be refused here, before
// the cast.
std::vector<SpokenLanguage> SpokenLanguagePreference::moving(const std::vector<SpokenLanguage>& list, long from,
                                                             long to) {
    const long count = static_cast<long>(list.size());
    if (from < 0 || to < 0 || from >= count || to >= count || from == to) return list;
    auto out = list;
    const SpokenLanguage moved = out[static_cast<std::size_t>(from)];
    out.erase(out.begin() + from);
    // After the erase the list is one shorter, so the largest allowed target is exactly its end,
    // where inserting is still valid.
    out.insert(out.begin() + to, moved);
    return out;
}

std::string SpokenLanguageEffect::line(const std::vector<SpokenLanguage>& list, bool zhdeAdapterOn,
                                       const std::string& locale) {
    std::vector<std::string> names;
    // Inside a sentence each language is named in the interface language ("Chinesisch", not "中文").
    for (const auto language : list) names.push_back(SpokenLanguages::displayName(language, locale));
    const std::string joined = text::InterfaceFormat::list(names, locale);
    // A form per count: one language is kept "as you spoke it".
    std::string sentence =
        text::fill(text::txn("Polish keeps {0} as you spoke it.", "Polish keeps {0} as you spoke them.",
                             static_cast<long long>(names.size())),
                   {joined});
    // The list is checked as well as the flag, because an explicit "on" can switch the adapter on
    // for a list without both languages, and the sentence would then not fit.
    if (zhdeAdapterOn && contains(list, SpokenLanguage::zh) && contains(list, SpokenLanguage::de)) {
        sentence += " " + text::tx("Chinese\u2013German mixing optimization is on.");
    }
    return sentence;
}

// "ON" and "off" decide whatever the list holds. A text such as "auto" falls through to the list,
// so Chinese and German together, in either order, turn it on.
bool ZhdeAdapterSwitch::isOn(const std::optional<std::string>& explicitValue,
                             const std::vector<SpokenLanguage>& spoken) {
    if (explicitValue) {
        const std::string lowered = text::toLower(*explicitValue);
        if (lowered == "on") return true;
        if (lowered == "off") return false;
    }
    return contains(spoken, SpokenLanguage::zh) && contains(spoken, SpokenLanguage::de);
}

// The list may be a guess, but a guess holds one language and so cannot turn the adapter on.
// Without an explicit value it takes a stored list with both Chinese and German.
bool ZhdeAdapterSwitch::current(const runtime::SettingsStore& switchDefaults,
                                const runtime::SettingsStore& shellDefaults) {
    return isOn(switchDefaults.stringValue(SettingsKeys::kOrvelZhdeAdapter),
                SpokenLanguagePreference::current(shellDefaults));
}

}  // namespace orvel::preferences
