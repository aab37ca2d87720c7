/*
 * Locates and reads the bundled licence notices, and picks the privacy page's address from the
 * environment. The two halves share no state. For the notices, a caller first gets a path, then
 * passes it to the reader; failures come back as an empty optional or an empty string. For the
 * address, the environment lookup reduces a locale to one name and leaves the choice of page to
 * the url overload.
 */
#include "app/mainwindow/third_party_notices.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/shared/unicode_text.h"

namespace orvel::mainwindow {

std::optional<std::filesystem::path> ThirdPartyNotices::url() { return url(engineclient::MainBundle::url()); }

std::optional<std::filesystem::path> ThirdPartyNotices::url(const std::filesystem::path& bundle) {
    const auto file = engineclient::EngineBundleLayout::resourcesFolder(bundle) / kFileName;
    // With an error code, a failed lookup counts as no file instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::string ThirdPartyNotices::text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::stringstream content;
    content << in.rdbuf();
    std::string bytes = content.str();
    if (!text::isValidUtf8(bytes)) return {};
    return bytes;
}

std::string PrivacyPolicyLink::url(const std::optional<std::string>& localization) {
    if (localization && *localization == "de") return std::string(kSite) + "/datenschutz";
    return std::string(kSite) + "/en/datenschutz";
}

std::string PrivacyPolicyLink::current() {
    // The first preferred language: LANGUAGE lists several ("de:en"), the others hold one locale
    // ("de_DE.UTF-8"); only a bare "de" is the German interface.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string first = value;
        first = first.substr(0, first.find(':'));
        // A value such as ":de" has an empty first entry, so the search moves to the next
        // variable, not to "de".
        if (first.empty()) continue;
        // "de.UTF-8" is cut to "de" and gets the German page, while "de_DE.UTF-8" is cut at the
        // underscore, so the whole value is passed on and gets the English one.
        const auto cut = first.find_first_of("_.@");
        const std::string language = first.substr(0, cut);
        if (language == "C" || language == "POSIX") return url(std::nullopt);
        // A regional variant ("de_AT") is not the German localization.
        return url(cut == std::string::npos || first[cut] != '_' ? std::optional(language) : std::optional(first));
    }
    return url(std::nullopt);
}

}  // namespace orvel::mainwindow
