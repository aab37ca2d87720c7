/*
 * Holds the state of the Home page (recording key, permissions, engine readiness, usage figures)
 * and calls the observer when it is refreshed. start() registers the watchers and arms a timer
 * whose tick checks permissions and engine and then arms the next one. Engine probes and usage
 * loads are handed to runProbe and runLoad, work on captured copies, and post their results to the
 * main executor, where the members are written. Callbacks hold the view model weakly, so one that
 * arrives after its end does nothing, and started_ holds back most refreshes after stop().
 */
#include "app/mainwindow/home_view_model.h"

#include "app/mainwindow/home_energy.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::mainwindow {

using namespace std::chrono;

std::string HomeViewModel::HotkeyDisplay::text() const {
    return dictation::displayName(key) + " · " + dictation::displayName(mode);
}

std::optional<std::string> HomeViewModel::HotkeyDisplay::unavailableNote() const {
    return dictation::RecordingKeyNotes::unavailable(key);
}

std::string HomeViewModel::displayName(ProcessingConfiguration configuration) {
    return configuration == ProcessingConfiguration::transcribeAndPolish ? text::tx("Transcription + Polish")
                                                                         : text::tx("Transcription");
}

// The object has to be owned by a shared_ptr: weak_from_this() would otherwise give an empty
// pointer, and the callbacks built on it would do nothing.
std::shared_ptr<HomeViewModel> HomeViewModel::make(Dependencies dependencies) {
    return std::shared_ptr<HomeViewModel>(new HomeViewModel(std::move(dependencies)));
}

HomeViewModel::HomeViewModel(Dependencies dependencies)
    : d_(std::move(dependencies)), totals_(std::make_shared<HomeUsageTotals>(d_.countScript, d_.calendar)) {
    reloadHotkey();
    if (d_.microphoneStatusCheck) microphoneStatus_ = d_.microphoneStatusCheck();
    if (d_.screenRecordingCheck) screenRecordingGranted_ = d_.screenRecordingCheck();
    if (d_.accessibilityCheck) accessibilityTrusted_ = d_.accessibilityCheck();
    if (d_.waylandRoadsCheck) wayland_ = d_.waylandRoadsCheck();
    // Captures the totals and not the view model, since weak_from_this() yields nothing useful
    // before a shared_ptr owns the object. storeReplaced() sets an atomic flag, so the callback
    // needs no hop to the main executor.
    if (d_.watchHistoryReplaced)
        d_.watchHistoryReplaced([weakTotals = std::weak_ptr<HomeUsageTotals>(totals_)] {
            if (auto totals = weakTotals.lock()) totals->storeReplaced();
        });
}

HomeViewModel::~HomeViewModel() {
    // Covers an owner that lets go without calling stop(); after stop() the observer is already
    // reset and this is skipped.
    if (settingsObserver_ && d_.defaults) d_.defaults->removeObserver(*settingsObserver_);
    permissionPollTimer_.cancel();
}

void HomeViewModel::changed() {
    if (observer_) observer_();
}

void HomeViewModel::reloadHotkey() {
    HotkeyDisplay display;
    display.key = dictation::RecordingHotkeySettings::defaultRecordingKey();
    if (d_.defaults) {
        // Absent or unknown values show the defaults; the mode names are compared exactly.
        display.key = dictation::RecordingHotkeySettings::recordingKey(*d_.defaults);
        const std::string mode = preferences::SettingsKeys::stringValue(
            *d_.defaults, preferences::SettingsKeys::kPrimaryRecordingShortcutMode);
        // Any other string shows hybrid, "Hold" with a capital included.
        if (mode == "hold")
            display.mode = dictation::RecordingHotkeyMode::hold;
        else if (mode == "toggle")
            display.mode = dictation::RecordingHotkeyMode::toggle;
        else
            display.mode = dictation::RecordingHotkeyMode::hybrid;
    }
    // The same key may turn unavailable when the keymap changes.
    auto note = display.unavailableNote();
    const bool differs = !(display == hotkey_) || note != hotkeyNote_;
    hotkey_ = display;
    hotkeyNote_ = std::move(note);
    if (differs) changed();
}

void HomeViewModel::start() {
    // Without this, a second start() would overwrite settingsObserver_ and leave the earlier
    // observer registered with no way to remove it.
    if (started_) stop();
    started_ = true;
    engineState_ = EngineReadiness::loading;
    // The startup grace is measured from the next probe, so a restarted page shows loading again
    // before it can show notRunning.
    firstProbeStartedAt_.reset();
    changed();
    refreshEngine();
    loadUsage();
    if (d_.defaults) {
        std::weak_ptr<HomeViewModel> weak = weak_from_this();
        // Captured on its own so that the observer, on whatever thread it runs, posts without
        // touching the view model. The executor has to outlive the registration.
        runtime::Executor* main = d_.main;
        // Observers run on the changing thread: hop to the main executor.
        settingsObserver_ = d_.defaults->addObserver([weak, main](const std::string&) {
            main->post([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->reloadHotkey();
                // The screen-reading consent is a setting.
                if (self->started_) self->refreshPermissions();
            });
        });
    }
    watchSources();
    scheduleTick();
}

void HomeViewModel::watchSources() {
    // stop() does not undo these registrations, so the flag keeps a restart from adding a second
    // set. The engine and microphone callbacks are idle while stopped; the keyboard one still
    // reloads the key, so its note stays current.
    if (watching_) return;
    watching_ = true;
    std::weak_ptr<HomeViewModel> weak = weak_from_this();
    if (d_.watchEngine)
        d_.watchEngine([weak] {
            auto self = weak.lock();
            if (self && self->started_) self->refreshEngine();
        });
    if (d_.watchMicrophone)
        d_.watchMicrophone([weak] {
            auto self = weak.lock();
            if (self && self->started_) self->refreshPermissions();
        });
    if (d_.watchKeyboard)
        d_.watchKeyboard([weak] {
            if (auto self = weak.lock()) self->reloadHotkey();
        });
}

// Each engine probe wakes the engine and reads the process table to check its peer, so an engine
// already seen answering is not asked every second, and the page sleeps between.
void HomeViewModel::scheduleTick() {
    // A probe result can call this while a tick is pending. Without the cancel, two chains of
    // ticks would run side by side, each arming its own successor.
    permissionPollTimer_.cancel();
    const seconds interval = engineState_ == EngineReadiness::ready ? kEngineRecheckInterval : kPermissionPollInterval;
    std::weak_ptr<HomeViewModel> weak = weak_from_this();
    permissionPollTimer_ = d_.main->postAfter(interval, [weak] {
        auto self = weak.lock();
        if (!self || !self->started_) return;
        self->refreshPermissions();
        self->refreshEngine();
        // The timer fires once, so the tick arms the next. The probe just started may not have
        // answered yet; if its answer changes readiness, it arms the timer again at the new pace.
        self->scheduleTick();
    });
}

// A probe or load under way is not cancelled: its result is still stored and announced, but a
// probe no longer arms the tick. Safe to call twice, as the observer is reset and the timer handle
// replaced.
void HomeViewModel::stop() {
    if (settingsObserver_ && d_.defaults) d_.defaults->removeObserver(*settingsObserver_);
    settingsObserver_.reset();
    permissionPollTimer_.cancel();
    permissionPollTimer_ = runtime::TaskHandle();
    started_ = false;
}

// A check that is not set leaves its last value in place. Unlike reloadHotkey(), this calls
// changed() even when nothing differs.
void HomeViewModel::refreshPermissions() {
    if (d_.microphoneStatusCheck) microphoneStatus_ = d_.microphoneStatusCheck();
    if (d_.screenRecordingCheck) screenRecordingGranted_ = d_.screenRecordingCheck();
    if (d_.accessibilityCheck) accessibilityTrusted_ = d_.accessibilityCheck();
    if (d_.waylandRoadsCheck) wayland_ = d_.waylandRoadsCheck();
    changed();
}

// Empty without a Wayland session. The last value in each row says whether that road fully works,
// so partial typing counts as not working: with typing false and typesThroughAccessibility true,
// the row names the GTK, Qt and LibreOffice windows and carries false.
std::vector<HomeViewModel::RoadRow> HomeViewModel::waylandRoadRows() const {
    if (!wayland_) return {};
    const WaylandRoads& w = *wayland_;
    return {
        {"typing", text::tx("Typing into Wayland windows"),
         // Where the desktop's keys type ASCII only (its keymap's), a paste carries the rest.
         w.typing && w.typingAsksTheDesktop && w.typesThroughAccessibility
             ? text::tx("Works: GTK, Qt and LibreOffice windows through accessibility, the others by keys or a paste")
         : w.typing                    ? text::tx("Works")
         : w.typesThroughAccessibility ? text::tx("GTK, Qt and LibreOffice windows; the clipboard for others")
                                       : text::tx("Clipboard only: you paste"),
         w.typing},
        {"recordingKey", text::tx("Recording key over Wayland windows"),
         w.recordingKey.bound ? DesktopShortcutTexts::bound(w.desktopName, w.recordingKey) : text::tx("Not set up"),
         w.recordingKey.bound},
        {"screenReading", text::tx("Screen reading of Wayland windows"),
         w.screenReading ? text::tx("Works") : text::tx("Off"), w.screenReading},
    };
}

// Checks nothing itself beyond the session type; whether everything is ready is for the caller to
// establish. The longer text adds the two things that current() can list on Wayland alone.
std::string HomeViewModel::allReadyText() const {
    if (wayland_)
        return text::tx(
            "Microphone, Screen Reading, the engine, typing and the recording key are all ready, in Wayland windows "
            "too");
    return text::tx("Microphone, Screen Reading and the engine are all ready");
}

void HomeViewModel::turnOn(const HomeReminder& reminder) {
    d_.actions.turnOn(reminder);
    std::weak_ptr<HomeViewModel> weak = weak_from_this();
    // The action returns before the user has decided anything, so the permissions are read again
    // after each of these delays. The regular tick may be a whole kEngineRecheckInterval away when
    // the engine is ready.
    for (const auto delay : kRefreshDelays)
        d_.main->postAfter(delay, [weak] {
            auto self = weak.lock();
            if (self && self->started_) self->refreshPermissions();
        });
}

void HomeViewModel::refreshEngine() {
    // One probe at a time: a probe that asks every port in turn can outlast a tick.
    if (isProbing_ || !d_.engineProbe || !d_.runProbe) return;
    // Cleared only by the posted result below, so runProbe has to run its task: a dropped one
    // would block all later probes.
    isProbing_ = true;
    if (!firstProbeStartedAt_) firstProbeStartedAt_ = d_.main->clock().steadyNow();
    std::weak_ptr<HomeViewModel> weak = weak_from_this();
    d_.runProbe([probe = d_.engineProbe, polisher = d_.hasPolisher, main = d_.main, weak] {
        const bool available = probe();
        // Only an engine that answers can name a polish backend.
        const bool polishes = available && polisher && polisher();
        main->post([weak, available, polishes] {
            auto self = weak.lock();
            if (!self) return;
            self->isProbing_ = false;
            // Taken before the state is overwritten, to tell below whether readiness changed.
            const bool wasReady = self->engineState_ == EngineReadiness::ready;
            // polishes is false whenever the engine does not answer, so the page falls back to
            // plain transcription until it does.
            self->processing_ =
                polishes ? ProcessingConfiguration::transcribeAndPolish : ProcessingConfiguration::transcribeOnly;
            if (available) {
                self->engineState_ = EngineReadiness::ready;
            } else {
                // A silent engine counts as loading until the grace has passed since the first
                // probe. With a grace of 30 seconds, a miss after 29 gives loading and one after
                // 30 gives notRunning. The start time is not renewed once the engine has answered,
                // so an engine that goes silent later is reported as notRunning at once.
                const runtime::SteadyTime now = self->d_.main->clock().steadyNow();
                // start() may have cleared the time while this probe was under way; now then
                // stands in for it and the elapsed time is zero.
                const auto elapsed = now - self->firstProbeStartedAt_.value_or(now);
                self->engineState_ = elapsed < duration_cast<nanoseconds>(self->d_.engineStartupGrace)
                                         ? EngineReadiness::loading
                                         : EngineReadiness::notRunning;
            }
            // The tick's pace follows readiness: a change either way re-arms it.
            if (self->started_ && wasReady != (self->engineState_ == EngineReadiness::ready)) self->scheduleTick();
            self->changed();
        });
    });
}

// Reads the dictionary, brings the running totals up to the store, and posts usage, energy and
// learned figures together, so the page does not mix two loads. If load 4 starts while load 3 is
// still running, load 3 finds 3 != 4 on the main executor and is dropped; its work on the shared
// totals is kept.
void HomeViewModel::loadUsage() {
    if (!d_.usageSource || !d_.runLoad) return;
    // Only the newest load publishes: an older one that ends later must not put back stale figures.
    const std::uint64_t generation = ++loadGeneration_;
    std::weak_ptr<HomeViewModel> weak = weak_from_this();
    d_.runLoad([source = d_.usageSource, totals = totals_, ledger = d_.localComputeSamples, calendar = d_.calendar,
                learnedSource = d_.learnedSource, classify = d_.classifyWord, main = d_.main, weak, generation] {
        // One time for the whole load, so the streaks and the learned figures agree on what today
        // is.
        const runtime::WallTime now = main->clock().now();
        const auto computed = ledger ? ledger() : std::vector<engineclient::LocalComputeSample>{};
        // The words' uses come from the running totals, not from the dictionary's own count.
        std::optional<LearnedDictionarySnapshot> dictionary;
        // Stays without a value when there is no dictionary snapshot, which makes update() keep
        // the words it counted before. An empty list would instead mean a dictionary without words
        // and force a recount.
        std::optional<std::vector<std::string>> words;
        if (learnedSource) dictionary = learnedSource->snapshot({});
        if (dictionary) {
            words.emplace();
            for (const auto& word : dictionary->words) words->push_back(word.word);
        }
        const auto figures = totals->update(*source, now, HomeEnergy::ledgerCutoff(computed), words);
        // Nothing is posted when the store could not be read, so the page keeps the figures it
        // has.
        if (!figures) return;
        Loaded loaded;
        loaded.usage = figures->usage;
        loaded.energy = HomeEnergy::savedOver(figures->uncovered, computed);
        if (dictionary) {
            for (const auto& [word, uses] : figures->wordUses) dictionary->usageCounts[word] += uses;
            // Runs parallel to dictionary->words, one kind per word in the same order. Without a
            // classifier each word counts as nameOrTerm.
            std::vector<LearnedWordKind> kinds;
            kinds.reserve(dictionary->words.size());
            for (const auto& word : dictionary->words)
                kinds.push_back(classify ? classify(word.word) : LearnedWordKind::nameOrTerm);
            loaded.learned = LearnedStats::makeCounted(*dictionary, kinds, figures->scriptMix, now, calendar);
        }
        main->post([weak, generation, loaded = std::move(loaded)]() mutable {
            auto self = weak.lock();
            if (!self || generation != self->loadGeneration_) return;
            self->usage_ = loaded.usage;
            self->energySavedWh_ = loaded.energy;
            // A load without a dictionary snapshot leaves the learned figures from an earlier load
            // in place.
            if (loaded.learned) self->learned_ = std::move(loaded.learned);
            self->changed();
        });
    });
}

}  // namespace orvel::mainwindow
