// Simplified or traditional characters for delivered Chinese: the explicit "ChineseOutputScript",
// else the interface language, else the system's first preferred language. Polish and live delivery
// read it anew for every text, so a change applies to the next delivery.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::preferences {

enum class OutputScript { simplified, traditional };

struct OutputScripts {
    static std::string rawValue(OutputScript script);
    static std::optional<OutputScript> fromRawValue(std::string_view raw);
    // Traditional turns simplified Han characters into traditional ones (ICU "Simplified-Traditional");
    // simplified leaves the text as it is (nothing converts the other way).
    static std::string convert(OutputScript script, const std::string& text);
    // Traditional only when the first preferred language is Chinese in the Hant script.
    static OutputScript system(const std::vector<std::string>& preferredLanguages);
};

struct ChineseScriptPreference {
    static constexpr const char* kKey = "ChineseOutputScript";
    static OutputScript current(const runtime::SettingsStore& defaults,
                                const std::vector<std::string>& preferredLanguages);
    // With the system's current preferred languages.
    static OutputScript current(const runtime::SettingsStore& defaults);
};

}  // namespace orvel::preferences
