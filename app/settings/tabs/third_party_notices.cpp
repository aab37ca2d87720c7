/*
 * Finds the licence notices and the privacy notes in a bundle's resources folder, and turns them
 * into text or a file URL. Nothing is cached: each call looks at the disk again, and a missing
 * file comes back as no path or an empty string. For the privacy notes, current() passes the
 * running bundle and interface language to address(), which builds its URL from the path url()
 * chose.
 */
#include "app/settings/tabs/third_party_notices.h"

#include <fstream>
#include <sstream>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/store/file_url.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::settings {

std::optional<std::filesystem::path> ThirdPartyNotices::url() { return url(engineclient::MainBundle::url()); }

std::optional<std::filesystem::path> ThirdPartyNotices::url(const std::filesystem::path& bundle) {
    const auto file = engineclient::EngineBundleLayout::resourcesFolder(bundle) / kFileName;
    std::error_code ec;
    // With the error code, a failed lookup counts as no file instead of throwing.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::string ThirdPartyNotices::text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream content;
    content << in.rdbuf();
    std::string bytes = content.str();
    // One invalid byte discards the whole text. An empty file gives the same result as an
    // unreadable one.
    if (!text::isValidUtf8(bytes)) return {};
    return bytes;
}

std::optional<std::filesystem::path> PrivacyPolicyLink::url(const std::filesystem::path& bundle,
                                                            const std::optional<std::string>& localization) {
    const auto resources = engineclient::EngineBundleLayout::resourcesFolder(bundle);
    std::error_code ec;
    if (localization) {
        // Cuts at the first separator: "zh-Hans" gives "zh", and a name without one stays whole.
        const std::string language = localization->substr(0, localization->find_first_of("_-.@"));
        // Only a plain language code names a file: nothing else reaches into the path.
        const bool plain = !language.empty() && language.size() <= 8 &&
                           language.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
        const auto translated = resources / ("PrivacyNotes." + language + ".txt");
        // The plain check comes first, so a name such as "DE" goes to the English notes without a
        // disk lookup.
        if (plain && std::filesystem::is_regular_file(translated, ec)) return translated;
    }
    const auto english = resources / kFileName;
    if (std::filesystem::is_regular_file(english, ec)) return english;
    return std::nullopt;
}

std::string PrivacyPolicyLink::address(const std::filesystem::path& bundle,
                                       const std::optional<std::string>& interfaceLanguage) {
    const auto file = url(bundle, interfaceLanguage);
    if (!file) return {};
    // The bundle path may be relative, and a file URL needs an absolute one.
    return store::FileURL::absoluteString(std::filesystem::absolute(*file));
}

std::string PrivacyPolicyLink::current() {
    return address(engineclient::MainBundle::url(), text::InterfaceText::language());
}

}  // namespace orvel::settings
