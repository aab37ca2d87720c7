/*
 * Turns a missing speech engine in the bundle into a translated message, and reports it through
 * the log and a callback until a settings key marks it as told.
 */
#include "app/launch/install_location_check.h"

#include "app/engineclient/engine_bundle_layout.h"
#include "app/runtime/logger.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::launch {

std::optional<std::string> InstallLocationCheck::problem(const std::filesystem::path& bundle) {
    const auto resolution = engineclient::EngineBundleLayout::resolve(bundle);
    // get_if gives null unless the result holds Missing, so every other outcome counts as no
    // problem.
    if (const auto* missing = std::get_if<engineclient::EngineBundleLayout::Missing>(&resolution)) {
        return text::fill(
            text::tx("Orvel cannot find its speech engine at {0}. Build or install Orvel again, so the engine lies "
                     "beside the application."),
            {missing->path});
    }
    return std::nullopt;
}

void InstallLocationCheck::runIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                                    const std::function<void(const std::string&)>& alert) {
    // Tested first, so a launch after the report does not resolve the layout again.
    if (preferences::SettingsKeys::boolValue(defaults, kPromptedKey)) return;
    const auto message = problem(bundle);
    if (!message) return;
    runtime::Logger("com.orvelapp.orvel.shell", "InstallCheck").error(*message);
    // The key is stored even without a callback; the log line is then the only report.
    defaults.set(kPromptedKey, true);
    if (alert) alert(*message);
}

}  // namespace orvel::launch
