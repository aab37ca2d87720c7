// The open-source licence notices shipped in the bundle's resources, and the privacy notes shipped
// beside them, in the interface language where a translation exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvel::settings {

struct ThirdPartyNotices {
    static constexpr const char* kFileName = "ThirdPartyNotices.txt";
    // The notices file in the bundle's resources; none when the bundle lacks it.
    static std::optional<std::filesystem::path> url();
    static std::optional<std::filesystem::path> url(const std::filesystem::path& bundle);
    // The whole file as UTF-8 text; empty when it cannot be read or is not valid UTF-8.
    static std::string text(const std::filesystem::path& file);
};

struct PrivacyPolicyLink {
    static constexpr const char* kFileName = "PrivacyNotes.txt";
    // The notes in the bundle's resources: "PrivacyNotes.<language>.txt" when the localization's
    // language ("de" of "de_AT") has a translation, else the English "PrivacyNotes.txt"; none when
    // the bundle lacks them.
    static std::optional<std::filesystem::path> url(const std::filesystem::path& bundle,
                                                    const std::optional<std::string>& localization);
    // The file URL of the bundle's notes for `interfaceLanguage` (a catalog's language, "de" or
    // "zh-Hans"; none for English); empty when the bundle has none.
    static std::string address(const std::filesystem::path& bundle,
                               const std::optional<std::string>& interfaceLanguage);
    // The address for the running bundle and the interface language the application speaks, which
    // may differ from the desktop's.
    static std::string current();
};

}  // namespace orvel::settings
