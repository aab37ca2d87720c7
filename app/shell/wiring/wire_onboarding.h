// The setup guide as the application runs it: one flow over the desktop's permissions, the
// dictation controller's closures and the speech model, which comes from the system's packages (its
// step checks for it and names the package; nothing is downloaded).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/system_desktop.h"
#include "app/dictation/dictation_controller.h"
#include "app/onboarding/onboarding_flow.h"
#include "app/onboarding/permission_environment.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/updates/update_check_policy.h"

namespace orvel::shell {

struct OnboardingWiring {
    std::shared_ptr<onboarding::PermissionEnvironment> permissions;
    std::shared_ptr<onboarding::OnboardingFlow> flow;

    static OnboardingWiring make(runtime::SettingsStore& defaults, runtime::Executor& main,
                                 std::shared_ptr<onboarding::PermissionEnvironment> permissions,
                                 std::shared_ptr<dictation::DictationController> controller,
                                 updates::UpdateChecking* checker, std::function<void()> quitApp,
                                 std::optional<std::filesystem::path> recogniserFolder = std::nullopt);
    // The guide's reach into this session: the sound server's microphones, AT-SPI and XTest; what
    // the desktop could not do goes to `tell`.
    static onboarding::SystemPermissionEnvironment::DesktopAccess systemDesktopAccess(
        const delivery::SystemDesktop& desktop, const audio::SystemAudio& audio,
        std::function<void(const std::string&)> tell);
};

}  // namespace orvel::shell
