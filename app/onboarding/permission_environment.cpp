#include "app/onboarding/permission_environment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cerrno>

#include "app/screenreading/screen_context_environment.h"
#include "app/preferences/settings_keys.h"
#include "app/text/interface_text.h"
#include "app/runtime/logger.h"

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

namespace {

std::function<void(const std::string&)>& messenger() {
    static std::function<void(const std::string&)> shown;
    return shown;
}

// The desktop names in XDG_CURRENT_DESKTOP, lower-cased.
std::vector<std::string> desktopNames(const std::string& currentDesktop) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : currentDesktop + ":") {
        if (c != ':') {
            name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        if (!name.empty()) names.push_back(name);
        name.clear();
    }
    return names;
}

struct DesktopSoundSettings {
    const char* desktop;
    std::vector<std::vector<std::string>> programs;
    const char* package;
};

const std::vector<DesktopSoundSettings>& desktopSoundSettings() {
    static const std::vector<DesktopSoundSettings> table = {
        {"kde", {{"systemsettings", "kcm_pulseaudio"}, {"kcmshell6", "kcm_pulseaudio"}, {"kcmshell5", "kcm_pulseaudio"}},
         "plasma-pa"},
        {"x-cinnamon", {{"cinnamon-settings", "sound"}}, "cinnamon-control-center"},
        {"cinnamon", {{"cinnamon-settings", "sound"}}, "cinnamon-control-center"},
        {"mate", {{"mate-volume-control"}}, "mate-media"},
        {"lxqt", {{"pavucontrol-qt", "--tab=4"}}, "pavucontrol-qt"},
        {"xfce", {{"pavucontrol", "--tab=4"}, {"xfce4-mixer"}}, "pavucontrol"},
        {"lxde", {{"pavucontrol", "--tab=4"}}, "pavucontrol"},
        {"budgie", {{"budgie-control-center", "sound"}}, "budgie-control-center"},
        {"unity", {{"unity-control-center", "sound"}}, "unity-control-center"},
        {"gnome", {{"gnome-control-center", "sound"}}, "gnome-control-center"},
    };
    return table;
}

}  // namespace

std::vector<std::vector<std::string>> LivePermissionEnvironment::soundSettingsFor(const std::string& currentDesktop) {
    std::vector<std::vector<std::string>> programs;
    const auto add = [&](const std::vector<std::string>& argv) {
        if (std::find(programs.begin(), programs.end(), argv) == programs.end()) programs.push_back(argv);
    };
    for (const auto& name : desktopNames(currentDesktop))
        for (const auto& entry : desktopSoundSettings())
            if (name == entry.desktop)
                for (const auto& argv : entry.programs) add(argv);
    // The mixers any desktop can run, then the desktops' own settings wherever they are installed.
    add({"pavucontrol", "--tab=4"});
    add({"pavucontrol-qt", "--tab=4"});
    for (const auto& entry : desktopSoundSettings())
        for (const auto& argv : entry.programs) add(argv);
    return programs;
}

std::string LivePermissionEnvironment::soundSettingsPackageFor(const std::string& currentDesktop) {
    for (const auto& name : desktopNames(currentDesktop))
        for (const auto& entry : desktopSoundSettings())
            if (name == entry.desktop) return entry.package;
    return "pavucontrol";
}

void LivePermissionEnvironment::setMessenger(std::function<void(const std::string&)> shown) {
    messenger() = std::move(shown);
}

LivePermissionEnvironment::Hooks LivePermissionEnvironment::desktopHooks(DesktopAccess access) {
    Hooks hooks;
    hooks.hasInputSource = std::move(access.hasInputSource);
    hooks.accessibilityEnabled = [enabled = std::move(access.accessibilityEnabled)] {
        return enabled && enabled();
    };
    hooks.enableAccessibility = std::move(access.enableAccessibility);
    hooks.launch = [](const std::vector<std::string>& argv) {
        return !argv.empty() && installed(argv.front()) && spawnDetached(argv);
    };
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    hooks.soundSettings = soundSettingsFor(desktop ? desktop : "");
    hooks.soundSettingsPackage = soundSettingsPackageFor(desktop ? desktop : "");
    hooks.tell = [](const std::string& message) {
        if (messenger()) messenger()(message);
    };
    return hooks;
}

std::shared_ptr<LivePermissionEnvironment> LivePermissionEnvironment::make(SettingsStore& defaults,
                                                                           DesktopAccess access) {
    return std::make_shared<LivePermissionEnvironment>(defaults, desktopHooks(std::move(access)));
}

MicrophonePermissionStatus LivePermissionEnvironment::microphoneStatus() {
    return hooks_.hasInputSource && hooks_.hasInputSource() ? MicrophonePermissionStatus::authorized
                                                            : MicrophonePermissionStatus::denied;
}

void LivePermissionEnvironment::openMicrophoneSettings() {
    if (!hooks_.launch) return;
    for (const auto& argv : hooks_.soundSettings)
        if (hooks_.launch(argv)) {
            Logger(kSharedSubsystem, "Permissions").notice("sound settings started: " + argv.front());
            return;
        }
    Logger(kSharedSubsystem, "Permissions").notice("sound settings: none installed");
    // TRANSLATORS: {0} is a Debian package name, e.g. pavucontrol.
    if (hooks_.tell)
        hooks_.tell(fill(tx("No sound settings were found on this computer. Install {0} (sudo apt install {0}) to choose "
                            "a microphone, then try again."),
                         {hooks_.soundSettingsPackage}));
}

bool LivePermissionEnvironment::accessibilityTrusted() {
    return hooks_.accessibilityEnabled && hooks_.accessibilityEnabled();
}

void LivePermissionEnvironment::requestAccessibility() {
    if (hooks_.enableAccessibility) hooks_.enableAccessibility();
}

void LivePermissionEnvironment::openAccessibilitySettings() { requestAccessibility(); }

bool LivePermissionEnvironment::screenRecordingGranted() {
    return settings::SettingsKeys::kScreenContextConsentGranted.read(defaults_);
}

void LivePermissionEnvironment::requestScreenRecording() {
    defaults_.set(settings::SettingsKeys::kScreenContextConsentGranted.name, true);
}

void LivePermissionEnvironment::openScreenRecordingSettings() { requestScreenRecording(); }

}  // namespace orvel::onboarding
