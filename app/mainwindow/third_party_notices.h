// The open-source licence notices shipped in the bundle's resources, and the address of the privacy
// page in the interface language.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvel::mainwindow {

struct ThirdPartyNotices {
    static constexpr const char* kFileName = "ThirdPartyNotices.txt";
    // The notices file in the bundle's resources; none when the bundle lacks it.
    static std::optional<std::filesystem::path> url();
    static std::optional<std::filesystem::path> url(const std::filesystem::path& bundle);
    // The whole file as UTF-8 text; empty when it cannot be read or is not valid UTF-8.
    static std::string text(const std::filesystem::path& file);
};

struct PrivacyPolicyLink {
    static constexpr const char* kSite = "https://orvelapp.com";
    // The German page for the localization "de" exactly, the English one otherwise (none included).
    static std::string url(const std::optional<std::string>& localization);
    // For the interface language the application runs in (from LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
    static std::string current();
};

}  // namespace orvel::mainwindow
