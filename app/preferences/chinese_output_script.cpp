/*
 * Settles which Chinese script delivered text gets and converts it. Stored strings are parsed into
 * optionals, and one that doesn't parse counts as absent, so the search moves on to the next
 * source rather than failing. Nothing is cached here.
 */
#include "app/preferences/chinese_output_script.h"

#include "app/preferences/shell_language_preference.h"
#include "app/text/unicode_text.h"

namespace orvel::preferences {

std::string OutputScripts::rawValue(OutputScript script) {
    return script == OutputScript::traditional ? "traditional" : "simplified";
}

std::optional<OutputScript> OutputScripts::fromRawValue(std::string_view raw) {
    if (raw == "simplified") return OutputScript::simplified;
    if (raw == "traditional") return OutputScript::traditional;
    return std::nullopt;
}

std::string OutputScripts::convert(OutputScript script, const std::string& source) {
    if (script != OutputScript::traditional || source.empty()) return source;
    std::string converted = text::transform(source, "Simplified-Traditional");
    // An empty result for non-empty text counts as a failed conversion: the source goes out
    // unconverted rather than the text being lost.
    return converted.empty() ? source : converted;
}

OutputScript OutputScripts::system(const std::vector<std::string>& preferredLanguages) {
    if (preferredLanguages.empty()) return OutputScript::simplified;
    const std::string& first = preferredLanguages.front();
    // Later entries have no say: a list of English, then Traditional Chinese, gives simplified.
    if (SystemPreferredLanguages::languageCode(first) == "zh" &&
        SystemPreferredLanguages::scriptCode(first) == "Hant") {
        return OutputScript::traditional;
    }
    return OutputScript::simplified;
}

OutputScript ChineseScriptPreference::current(const runtime::SettingsStore& defaults,
                                              const std::vector<std::string>& preferredLanguages) {
    if (const auto stored = defaults.stringValue(kKey)) {
        if (const auto script = OutputScripts::fromRawValue(*stored)) return *script;
    }
    if (const auto raw = defaults.stringValue(InterfaceLanguageChoice::kKey)) {
        // Only "system" or an unreadable choice falls through. Any other interface language
        // decides here, so an English interface gives simplified even where the system's first
        // language is Traditional Chinese.
        if (const auto choice = InterfaceLanguageChoice::fromRawValue(*raw);
            choice && *choice != ShellLanguagePreference::system) {
            return *choice == ShellLanguagePreference::zhHant ? OutputScript::traditional : OutputScript::simplified;
        }
    }
    return OutputScripts::system(preferredLanguages);
}

OutputScript ChineseScriptPreference::current(const runtime::SettingsStore& defaults) {
    return current(defaults, SystemPreferredLanguages::current());
}

}  // namespace orvel::preferences
