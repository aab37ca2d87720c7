// The state behind the Home page: permissions, the recording shortcut, whether polishing is part of
// processing, whether the engine answers (its own probe, which never starts an engine), and the
// usage, energy and learned-word figures. Figures are computed off the UI thread and published on
// the main executor; only the newest load publishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/recording_hotkey_settings.h"
#include "app/engineclient/local_compute.h"
#include "app/history/history_store.h"
#include "app/mainwindow/home_calendar.h"
#include "app/mainwindow/home_reminder.h"
#include "app/mainwindow/home_usage.h"
#include "app/mainwindow/home_usage_totals.h"
#include "app/mainwindow/learned_stats.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::mainwindow {

class HomeViewModel : public std::enable_shared_from_this<HomeViewModel> {
public:
    enum class ProcessingConfiguration { transcribeOnly, transcribeAndPolish };
    enum class EngineReadiness { loading, ready, notRunning };
    struct HotkeyDisplay {
        dictation::RecordingHotkeyKey key = dictation::RecordingHotkeyKey::rightOption;
        dictation::RecordingHotkeyMode mode = dictation::RecordingHotkeyMode::hybrid;
        bool operator==(const HotkeyDisplay&) const = default;
        std::string text() const;  // "Right Alt · Press to start and stop, or hold to talk"
        // Said under it while the keyboard in use gives the key another job, so it records nothing.
        std::optional<std::string> unavailableNote() const;
    };
    using Work = std::function<void()>;

    struct Dependencies {
        runtime::Executor* main = nullptr;
        // Runs the figures' load off the UI thread (at low priority).
        std::function<void(Work)> runLoad;
        // Runs one engine probe off the UI thread.
        std::function<void(Work)> runProbe;
        // Blocking, asked with each engine probe: whether a polish backend answers.
        std::function<bool()> hasPolisher;
        std::function<MicrophonePermissionStatus()> microphoneStatusCheck;
        HomeReminderActions actions;
        runtime::SettingsStore* defaults = nullptr;
        std::function<bool()> screenRecordingCheck;
        std::function<bool()> accessibilityCheck;
        // On a Wayland session, what reaches its native windows; unset or none on X11.
        std::function<std::optional<WaylandRoads>()> waylandRoadsCheck;
        // Blocking: whether an engine answers on its ports.
        std::function<bool()> engineProbe;
        // Registers `changed`, called on the main executor whenever the application's own engine
        // starts, stops, fails or is replaced: an engine that answers is asked again then.
        std::function<void(std::function<void()> changed)> watchEngine;
        // Registers `changed`, called on the main executor when the input devices may have changed.
        std::function<void(std::function<void()> changed)> watchMicrophone;
        // Registers `changed`, called on the main executor when the keymap changed what the
        // right-hand keys do: the default key and its note may be others.
        std::function<void(std::function<void()> changed)> watchKeyboard;
        // Registers `replaced`, called on any thread when the history store was replaced under the
        // figures' running totals: they are counted whole at the next load.
        std::function<void(std::function<void()> replaced)> watchHistoryReplaced;
        runtime::Seconds engineStartupGrace{12.0};
        std::shared_ptr<const history::HomeUsageSource> usageSource;
        CountScript countScript = &systemCountScript;
        std::function<std::vector<engineclient::LocalComputeSample>()> localComputeSamples;
        HomeCalendar calendar = HomeCalendar::current();
        std::shared_ptr<const LearnedDictionarySource> learnedSource;
        // Callable from the load's thread (the spell checker is serialised behind its own lock).
        std::function<LearnedWordKind(const std::string&)> classifyWord;
    };

    // While the engine has not answered, the page reads everything this often.
    static constexpr std::chrono::seconds kPermissionPollInterval{1};
    // Once it answers, this often: changes in between arrive through `watchEngine`, `watchMicrophone`,
    // the settings and the window's activation (`refreshPermissions`), so an idle page sleeps.
    static constexpr std::chrono::seconds kEngineRecheckInterval{30};

    static std::shared_ptr<HomeViewModel> make(Dependencies dependencies);
    ~HomeViewModel();

    void start();
    void stop();
    void loadUsage();
    void refreshPermissions();
    // Runs the reminder's action and reads the permissions again as the desktop applies it.
    void turnOn(const HomeReminder& reminder);
    static constexpr std::chrono::milliseconds kRefreshDelays[3] = {
        std::chrono::milliseconds(600), std::chrono::milliseconds(2000), std::chrono::milliseconds(6000)};
    void refreshEngine();
    void reloadHotkey();

    // Called on the main executor after any published change.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

    const HotkeyDisplay& hotkey() const { return hotkey_; }
    ProcessingConfiguration processingConfiguration() const { return processing_; }
    static std::string displayName(ProcessingConfiguration configuration);
    bool microphoneGranted() const { return microphoneStatus_ == MicrophonePermissionStatus::authorized; }
    MicrophonePermissionStatus microphoneStatus() const { return microphoneStatus_; }
    bool screenRecordingGranted() const { return screenRecordingGranted_; }
    bool accessibilityTrusted() const { return accessibilityTrusted_; }
    EngineReadiness engineState() const { return engineState_; }
    const HomeUsage& usage() const { return usage_; }
    const std::optional<double>& energySavedWh() const { return energySavedWh_; }
    const std::optional<LearnedStats>& learned() const { return learned_; }
    const HomeReminderActions& actions() const { return d_.actions; }
    std::vector<HomeReminder> reminders() const {
        return HomeReminder::current(microphoneStatus_, accessibilityTrusted_, screenRecordingGranted_, wayland_);
    }
    const std::optional<WaylandRoads>& waylandRoads() const { return wayland_; }
    // On a Wayland session, one row per road into its native windows: works or not, and in which words.
    struct RoadRow {
        std::string identifier;  // "typing", "recordingKey", "screenReading"
        std::string title;
        std::string value;
        bool works = false;
    };
    std::vector<RoadRow> waylandRoadRows() const;
    // Never while a Wayland desktop keeps the recording key or the text from native windows.
    bool everythingIsReady() const {
        return microphoneGranted() && accessibilityTrusted_ && screenRecordingGranted_ &&
               engineState_ == EngineReadiness::ready &&
               (!wayland_ || (wayland_->typing && wayland_->recordingKey.bound && wayland_->screenReading));
    }
    // The line that says everything is ready, naming the Wayland roads on a Wayland session.
    std::string allReadyText() const;
    bool isStarted() const { return started_; }

private:
    explicit HomeViewModel(Dependencies dependencies);
    void changed();
    void scheduleTick();
    void watchSources();

    struct Loaded {
        HomeUsage usage;
        std::optional<double> energy;
        std::optional<LearnedStats> learned;
    };

    Dependencies d_;
    std::shared_ptr<HomeUsageTotals> totals_;
    HotkeyDisplay hotkey_;
    std::optional<std::string> hotkeyNote_;
    ProcessingConfiguration processing_ = ProcessingConfiguration::transcribeOnly;
    MicrophonePermissionStatus microphoneStatus_ = MicrophonePermissionStatus::notDetermined;
    bool screenRecordingGranted_ = false;
    bool accessibilityTrusted_ = false;
    std::optional<WaylandRoads> wayland_;
    EngineReadiness engineState_ = EngineReadiness::loading;
    HomeUsage usage_;
    std::optional<double> energySavedWh_;
    std::optional<LearnedStats> learned_;

    bool started_ = false;
    std::optional<std::uint64_t> settingsObserver_;
    runtime::TaskHandle permissionPollTimer_;
    bool isProbing_ = false;
    bool watching_ = false;
    std::uint64_t loadGeneration_ = 0;
    std::optional<runtime::SteadyTime> firstProbeStartedAt_;
    std::function<void()> observer_;
};

}  // namespace orvel::mainwindow
