// The three things recording, delivery and screen context need from the desktop, read anew at every
// use. On this desktop: the microphone is there when the sound server answers with an input source
// (nothing can be granted, so asking only reads again); accessibility is the session's AT-SPI switch
// with XTest present, and asking turns the switch on; screen reading is the user's stored consent,
// given only by an explicit button.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/microphone_permission_status.h"
#include "app/mainwindow/home_reminder.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/settings_store.h"

namespace orvel::onboarding {

using audio::MicrophonePermissionStatus;

class PermissionEnvironment {
public:
    virtual ~PermissionEnvironment() = default;

    virtual MicrophonePermissionStatus microphoneStatus() = 0;
    // No prompt exists here: callers read the status again afterwards.
    virtual void requestMicrophone() = 0;
    virtual void openMicrophoneSettings() = 0;

    virtual bool accessibilityTrusted() = 0;
    virtual void requestAccessibility() = 0;
    virtual void openAccessibilitySettings() = 0;

    virtual bool screenRecordingGranted() = 0;
    virtual void requestScreenRecording() = 0;
    virtual void openScreenRecordingSettings() = 0;

    // The grant the process was started with: the consent as it stood at launch.
    virtual bool screenRecordingGrantedAtLaunch() = 0;

    // The Home page's "Turn On" actions over this environment.
    mainwindow::HomeReminderActions reminderActions();
};

// The desktop's own form.
class SystemPermissionEnvironment final : public PermissionEnvironment {
public:
    struct Hooks {
        // Whether the sound server lists an input source other than a monitor.
        std::function<bool()> hasInputSource;
        // The session's accessibility switch and XTest; unset reads as missing.
        std::function<bool()> accessibilityEnabled;
        std::function<bool()> enableAccessibility;
        // Starts a program without a shell; false when it could not be started.
        std::function<bool(const std::vector<std::string>&)> launch;
        // Programs tried in order for "Open settings" of the microphone (first one installed wins).
        std::vector<std::vector<std::string>> soundSettings;
        // Tells the user what to install when none of them starts.
        std::function<void(const std::string&)> tell;
        // The desktop's own package of sound settings, named in that message.
        std::string soundSettingsPackage = "pavucontrol";
    };

    // What only the platform layer answers: the sound server's input sources, and the session's
    // accessibility switch with XTest (read and set); and where what the desktop could not do is told
    // to the user (the application shows a dialog; none: nowhere). The composition root passes the
    // system ones.
    struct DesktopAccess {
        std::function<bool()> hasInputSource;
        std::function<bool()> accessibilityEnabled;
        std::function<bool()> enableAccessibility;
        std::function<void(const std::string&)> tell;
    };

    SystemPermissionEnvironment(runtime::SettingsStore& defaults, Hooks hooks);
    // This session's programs and sound settings over `access`.
    static std::shared_ptr<SystemPermissionEnvironment> make(runtime::SettingsStore& defaults, DesktopAccess access);
    static Hooks desktopHooks(DesktopAccess access = {});
    // The sound settings of the desktops `session` names (in its order) first, then the common
    // mixers; and the package that gives that desktop its settings.
    static std::vector<std::vector<std::string>> soundSettingsFor(const runtime::DesktopSession& session);
    static std::string soundSettingsPackageFor(const runtime::DesktopSession& session);
    MicrophonePermissionStatus microphoneStatus() override;
    void requestMicrophone() override {}
    void openMicrophoneSettings() override;
    bool accessibilityTrusted() override;
    void requestAccessibility() override;
    void openAccessibilitySettings() override;
    bool screenRecordingGranted() override;
    void requestScreenRecording() override;
    void openScreenRecordingSettings() override;
    bool screenRecordingGrantedAtLaunch() override { return grantedAtLaunch_; }

private:
    runtime::SettingsStore& defaults_;
    Hooks hooks_;
    bool grantedAtLaunch_ = false;
};

}  // namespace orvel::onboarding
