#include "app/onboarding/permission_environment.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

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

// Starts the program with its argument vector (never as shell text) and answers whether it started:
// a program that ends with a failure within a second did not (a desktop's settings program refuses
// to run outside its desktop and ends at once), one that ends well or still runs did. One still
// running is left to run; a thread of its own collects its exit so it leaves no zombie behind.
bool spawnAndWatch(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    // The application blocks the termination signals for its own use: the program gets none blocked.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args.front(), nullptr, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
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

SystemPermissionEnvironment::SystemPermissionEnvironment(runtime::SettingsStore& defaults, Hooks hooks)
    : defaults_(defaults), hooks_(std::move(hooks)) {
    grantedAtLaunch_ = screenRecordingGranted();
}

namespace {

struct DesktopSoundSettings {
    const char* desktop;
    std::vector<std::vector<std::string>> programs;
    const char* package;
};

const std::vector<DesktopSoundSettings>& desktopSoundSettings() {
    // Each desktop's own sound settings, and the Debian package that holds them.
    static const std::vector<DesktopSoundSettings> table = {
        {"kde",
         {{"systemsettings", "kcm_pulseaudio"}, {"kcmshell6", "kcm_pulseaudio"}, {"kcmshell5", "kcm_pulseaudio"}},
         "plasma-pa"},
        {"x-cinnamon", {{"cinnamon-settings", "sound"}}, "cinnamon"},
        {"cinnamon", {{"cinnamon-settings", "sound"}}, "cinnamon"},
        {"mate", {{"mate-volume-control"}}, "mate-media"},
        {"lxqt", {{"pavucontrol-qt", "--tab=4"}}, "pavucontrol-qt"},
        {"xfce", {{"pavucontrol", "--tab=4"}}, "pavucontrol"},
        {"lxde", {{"pavucontrol", "--tab=4"}}, "pavucontrol"},
        {"budgie", {{"budgie-control-center", "sound"}}, "budgie-control-center"},
        // Not packaged for Debian: the common mixer is what to install there.
        {"unity", {{"unity-control-center", "sound"}}, "pavucontrol"},
        {"gnome", {{"gnome-control-center", "sound"}}, "gnome-control-center"},
    };
    return table;
}

}  // namespace

std::vector<std::vector<std::string>> SystemPermissionEnvironment::soundSettingsFor(
    const runtime::DesktopSession& session) {
    std::vector<std::vector<std::string>> programs;
    const auto add = [&](const std::vector<std::string>& argv) {
        if (std::find(programs.begin(), programs.end(), argv) == programs.end()) programs.push_back(argv);
    };
    for (const auto& name : session.desktopNames())
        for (const auto& entry : desktopSoundSettings())
            if (runtime::DesktopSession::sameDesktop(name, entry.desktop))
                for (const auto& argv : entry.programs) add(argv);
    // Then the mixers any desktop can run. Another desktop's settings are never tried: outside their
    // own desktop they refuse to run (gnome-control-center: "only supported under GNOME and Unity").
    add({"pavucontrol", "--tab=4"});
    add({"pavucontrol-qt", "--tab=4"});
    return programs;
}

std::string SystemPermissionEnvironment::soundSettingsPackageFor(const runtime::DesktopSession& session) {
    for (const auto& name : session.desktopNames())
        for (const auto& entry : desktopSoundSettings())
            if (runtime::DesktopSession::sameDesktop(name, entry.desktop)) return entry.package;
    return "pavucontrol";
}

SystemPermissionEnvironment::Hooks SystemPermissionEnvironment::desktopHooks(DesktopAccess access) {
    Hooks hooks;
    hooks.hasInputSource = std::move(access.hasInputSource);
    hooks.accessibilityEnabled = [enabled = std::move(access.accessibilityEnabled)] { return enabled && enabled(); };
    hooks.enableAccessibility = std::move(access.enableAccessibility);
    hooks.launch = [](const std::vector<std::string>& argv) {
        return !argv.empty() && installed(argv.front()) && spawnAndWatch(argv);
    };
    const auto session = runtime::DesktopSession::current();
    hooks.soundSettings = soundSettingsFor(session);
    hooks.soundSettingsPackage = soundSettingsPackageFor(session);
    hooks.tell = [tell = std::move(access.tell)](const std::string& message) {
        if (tell) tell(message);
    };
    return hooks;
}

std::shared_ptr<SystemPermissionEnvironment> SystemPermissionEnvironment::make(runtime::SettingsStore& defaults,
                                                                               DesktopAccess access) {
    return std::make_shared<SystemPermissionEnvironment>(defaults, desktopHooks(std::move(access)));
}

MicrophonePermissionStatus SystemPermissionEnvironment::microphoneStatus() {
    return hooks_.hasInputSource && hooks_.hasInputSource() ? MicrophonePermissionStatus::authorized
                                                            : MicrophonePermissionStatus::denied;
}

void SystemPermissionEnvironment::openMicrophoneSettings() {
    if (!hooks_.launch) return;
    for (const auto& argv : hooks_.soundSettings)
        if (hooks_.launch(argv)) {
            runtime::Logger(runtime::kSharedSubsystem, "Permissions").notice("sound settings started: " + argv.front());
            return;
        }
    runtime::Logger(runtime::kSharedSubsystem, "Permissions").notice("sound settings: none installed");
    // TRANSLATORS: {0} is a Debian package name, e.g. pavucontrol.
    if (hooks_.tell)
        hooks_.tell(text::fill(
            text::tx("No sound settings were found on this computer. Install {0} (sudo apt install {0}) to choose "
                     "a microphone, then try again."),
            {hooks_.soundSettingsPackage}));
}

bool SystemPermissionEnvironment::accessibilityTrusted() {
    return hooks_.accessibilityEnabled && hooks_.accessibilityEnabled();
}

void SystemPermissionEnvironment::requestAccessibility() {
    if (hooks_.enableAccessibility) hooks_.enableAccessibility();
}

void SystemPermissionEnvironment::openAccessibilitySettings() { requestAccessibility(); }

bool SystemPermissionEnvironment::screenRecordingGranted() {
    return preferences::SettingsKeys::kScreenContextConsentGranted.read(defaults_);
}

void SystemPermissionEnvironment::requestScreenRecording() {
    defaults_.set(preferences::SettingsKeys::kScreenContextConsentGranted.name, true);
}

void SystemPermissionEnvironment::openScreenRecordingSettings() { requestScreenRecording(); }

}  // namespace orvel::onboarding
