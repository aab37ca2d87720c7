#include "app/onboarding/permission_environment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cerrno>

#include "app/audio/shell_audio_input.h"
#include "app/delivery/atspi_accessibility.h"
#include "app/delivery/x11_window_system.h"
#include "app/dictionary/screen_context_environment.h"
#include "app/shared/app_support_location.h"

extern char** environ;

namespace orvel::onboarding {

namespace {

// Whether `program` names an executable on PATH (or is a path to one).
bool installed(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = rest.find(':', start);
        const std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && ::access((std::filesystem::path(folder) / program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Starts the program with its argument vector and leaves it to run on its own: a shell puts it in
// the background and ends at once, so the program belongs to init and no thread of ours waits for
// it. The arguments reach the shell as positional parameters, never as text it interprets.
bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<std::string> words = {"sh", "-c", "\"$@\" &", "sh"};
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

mainwindow::HomeReminderActions PermissionEnvironment::reminderActions() {
    mainwindow::HomeReminderActions actions;
    actions.requestMicrophoneAccess = [this] { requestMicrophone(); };
    actions.openMicrophoneSettings = [this] { openMicrophoneSettings(); };
    actions.openAccessibilitySettings = [this] { openAccessibilitySettings(); };
    actions.openScreenRecordingSettings = [this] { openScreenRecordingSettings(); };
    return actions;
}

LivePermissionEnvironment::LivePermissionEnvironment(SettingsStore& defaults, Hooks hooks)
    : defaults_(defaults), hooks_(std::move(hooks)) {
    grantedAtLaunch_ = screenRecordingGranted();
}

std::vector<std::vector<std::string>> LivePermissionEnvironment::defaultSoundSettings() {
    return {{"gnome-control-center", "sound"}, {"pavucontrol", "--tab=4"}, {"xfce4-pulseaudio-plugin"}};
}

LivePermissionEnvironment::Hooks LivePermissionEnvironment::desktopHooks() {
    Hooks hooks;
    hooks.hasInputSource = &ShellAudioInput::hasMicrophone;
    hooks.accessibilityEnabled = [] {
        // A test process never counts as trusted, as everywhere else in the application.
        if (AppSupportLocation::isRunningTests()) return false;
        const auto system = X11WindowSystem::shared();
        return system && system->hasXTest() && AtspiAccessibility::shared()->toolkitAccessibilityEnabled().value_or(false);
    };
    hooks.enableAccessibility = [] { return AtspiAccessibility::shared()->enableToolkitAccessibility(); };
    hooks.launch = [](const std::vector<std::string>& argv) {
        return !argv.empty() && installed(argv.front()) && spawnDetached(argv);
    };
    hooks.soundSettings = defaultSoundSettings();
    return hooks;
}

std::shared_ptr<LivePermissionEnvironment> LivePermissionEnvironment::make(SettingsStore& defaults) {
    return std::make_shared<LivePermissionEnvironment>(defaults, desktopHooks());
}

MicrophonePermissionStatus LivePermissionEnvironment::microphoneStatus() {
    return hooks_.hasInputSource && hooks_.hasInputSource() ? MicrophonePermissionStatus::authorized
                                                            : MicrophonePermissionStatus::denied;
}

void LivePermissionEnvironment::openMicrophoneSettings() {
    if (!hooks_.launch) return;
    for (const auto& argv : hooks_.soundSettings)
        if (hooks_.launch(argv)) return;
}

bool LivePermissionEnvironment::accessibilityTrusted() {
    return hooks_.accessibilityEnabled && hooks_.accessibilityEnabled();
}

void LivePermissionEnvironment::requestAccessibility() {
    if (hooks_.enableAccessibility) hooks_.enableAccessibility();
}

void LivePermissionEnvironment::openAccessibilitySettings() { requestAccessibility(); }

bool LivePermissionEnvironment::screenRecordingGranted() {
    return defaults_.boolOr(dictionary::kScreenContextConsentKey, false);
}

void LivePermissionEnvironment::requestScreenRecording() { defaults_.set(dictionary::kScreenContextConsentKey, true); }

void LivePermissionEnvironment::openScreenRecordingSettings() { requestScreenRecording(); }

}  // namespace orvel::onboarding
