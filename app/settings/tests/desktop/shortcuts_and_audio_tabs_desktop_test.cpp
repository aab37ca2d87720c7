// The Shortcuts and Audio tabs of the running application on the test desktop, driven by accessible
// names: Right Super as the recording key shows the feedback key's conflict line, lands in the
// settings file and records; with twelve kept recordings "Don't keep recordings" asks first, Cancel
// keeps them, Delete removes them and spares the audio of a dictation still being transcribed; a
// microphone added to the sound server shows after "Refresh Microphones"; with the built-in
// microphone in use and a USB one connected, "Use This Microphone" chooses the USB one. A screenshot
// of each tab goes to the build's screenshots folder.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include "app/history/dictation_history_writer.h"
#include "testsupport/desktop_driver.h"
#include "orvel_build_paths.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"
#include "testsupport/keyboard_layout.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

constexpr const char* kFeedbackConflict =
    "This is the same key as dictation, so the feedback key is off until you pick another one.";

// Holds `key` while the microphone hears `speech`, then lets go.
void speakHolding(KeySym key, const fs::path& speech) {
    ASSERT_TRUE(orvel::testsupport::speakHolding(key, speech)) << "no pipe microphone";
}

std::vector<std::string> rowTexts(const fs::path& store) {
    std::vector<std::string> texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const auto* text = sqlite3_column_text(statement, 0);
                texts.push_back(text ? reinterpret_cast<const char*>(text) : "");
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return texts;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::size_t wavCount(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".wav") ++count;
    return count;
}

// A microphone plugged into the sound server for one test: a pipe source with the given properties,
// unplugged again at the end.
class ExtraMicrophone {
public:
    ExtraMicrophone(const fs::path& folder, const std::string& name, const std::string& properties) {
        FILE* pipe = ::popen(("pactl load-module module-pipe-source source_name=" + name + " file='" +
                              (folder / (name + ".fifo")).string() +
                              "' \"source_properties='device.description=" + name + " " + properties + "'\"")
                                 .c_str(),
                             "r");
        char buffer[64] = {0};
        if (pipe && std::fgets(buffer, sizeof buffer, pipe)) module_ = buffer;
        if (pipe) ::pclose(pipe);
        while (!module_.empty() && (module_.back() == '\n' || module_.back() == ' ')) module_.pop_back();
    }
    ~ExtraMicrophone() {
        if (!module_.empty()) sh("pactl unload-module " + module_);
    }
    bool plugged() const { return !module_.empty(); }

private:
    std::string module_;
};

// A transcription server that holds every answer while told to: a dictation stays in flight.
class HeldTranscriptionServer {
public:
    explicit HeldTranscriptionServer(std::string text) : text_(std::move(text)) {
        server_.Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++requests_;
            released_.wait(lock, [this] { return !holding_; });
            res.set_content(nlohmann::json{{"text", text_}}.dump(), "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~HeldTranscriptionServer() {
        release();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void hold() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string text_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    int requests_ = 0;
};

class SettingsTabsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-settings-tabs-e2e-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(data());
    }
    void TearDown() override {
        shell_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path data() const { return home_ / ".local/share/com.orvelapp.orvel"; }
    fs::path settingsFile() const { return home_ / ".config/orvel/com.orvelapp.orvel.shell.json"; }
    fs::path deliveryLog() const { return home_ / ".local/state/orvel/logs/orvel-delivery.log"; }
    nlohmann::json settings() const { return nlohmann::json::parse(readWholeFile(settingsFile()), nullptr, false); }

    // A user past the setup guide, tray only, with `extra` members in the settings.
    void launch(const nlohmann::json& extra, std::vector<std::string> environment) {
        nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                  {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                  {"shell.updateConsentRevision", 2},
                                  {"ShellIsMenuBarOnly", true},
                                  {"shell.audioBacklog.answered", true}};
        if (extra.is_object()) profile.update(extra);
        fs::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile()) << profile.dump();
        shell_ = std::make_unique<DesktopProgram>(ORVEL_SHELL_PROGRAM, home_, environment);
    }

    pid_t pid() const { return shell_->pid(); }
    std::string diagnostics() const { return shell_->log() + readWholeFile(deliveryLog()); }

    void waitForEngine() {
        ASSERT_TRUE(eventually(
            [&] { return readWholeFile(deliveryLog()).find("lifecycle: spawn healthy") != std::string::npos; }, 90s))
            << diagnostics();
    }

    // The tray icon sits at the right end of the tray strip; a click opens the main window.
    void openMainWindow() {
        ASSERT_TRUE(eventually(
            [&] {
                FILE* pipe = ::popen("xdotool getdisplaygeometry", "r");
                int width = 0, height = 0;
                const int read = pipe ? std::fscanf(pipe, "%d %d", &width, &height) : 0;
                if (pipe) ::pclose(pipe);
                if (read != 2) return false;
                sh("xdotool mousemove " + std::to_string(width - 12) + " 12 sleep 0.3 click 1");
                return eventually([] { return visibleWindowTitled("Orvel"); }, 3s);
            },
            60s))
            << diagnostics();
    }

    Element waitFor(const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.named(pid(), name)).has_value(); }, limit);
        EXPECT_TRUE(found) << "no \"" << name << "\" on screen\n" << diagnostics();
        return found.value_or(Element{});
    }
    bool shows(const std::string& name) { return tree_.named(pid(), name).has_value(); }

    void openSettingsTab(const std::string& group) {
        openMainWindow();
        click(waitFor("Settings"));
        click(waitFor(group));
        std::this_thread::sleep_for(400ms);
    }

    // The pop-up on the row labelled `label`: beside the label, or under it when the two do not fit
    // side by side (a pop-up's own accessible name is the entry it shows; the page under the sheet may
    // use the same words).
    Element picker(const std::string& label) {
        std::optional<Element> box;
        eventually(
            [&] {
                const auto all = tree_.find(pid(), "");
                for (const auto& name : all) {
                    if (name.name != label || !name.onScreen()) continue;
                    std::optional<Element> under;
                    for (const auto& element : all) {
                        if (element.role != "combo box" || !element.onScreen()) continue;
                        if (element.x > name.x && std::abs(element.centreY() - name.centreY()) <= 12) {
                            if (!box || element.x < box->x) box = element;
                        } else if (std::abs(element.x - name.x) <= 4 && element.y >= name.y + name.height &&
                                   element.y <= name.y + name.height + 12) {
                            under = element;
                        }
                    }
                    if (!box) box = under;
                    if (box) return true;
                }
                return false;
            },
            20s);
        EXPECT_TRUE(box) << "no pop-up beside \"" << label << "\"";
        return box.value_or(Element{});
    }

    // Opens the pop-up on the row labelled `label` and chooses `entry` in its list (several pop-ups
    // list the same entries: the open list is the one over the pop-up).
    void choose(const std::string& label, const std::string& entry) {
        const Element box = picker(label);
        click(box);
        std::optional<Element> item;
        ASSERT_TRUE(eventually(
            [&] {
                long best = -1;
                for (const auto& element : tree_.find(pid(), entry)) {
                    if (element.name != entry || !element.onScreen() || element.role.find("item") == std::string::npos)
                        continue;
                    const long dx = element.centreX() - box.centreX(), dy = element.centreY() - box.centreY();
                    if (best < 0 || dx * dx + dy * dy < best) {
                        best = dx * dx + dy * dy;
                        item = element;
                    }
                }
                return item.has_value();
            },
            10s))
            << "no entry \"" << entry << "\" in the open list of \"" << label << "\"";
        click(*item);
        std::this_thread::sleep_for(300ms);
    }

    void screenshot(const std::string& name) { screenshotTo(ORVEL_SCREENSHOT_DIR, name); }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
    std::unique_ptr<DesktopProgram> shell_;
};

TEST_F(SettingsTabsDesktopTest, RightSuperAsTheRecordingKeyShowsTheFeedbackConflictAndRecords) {
    const fs::path speech = tonesFor(scratch_, "the quick brown fox");
    launch({{"primaryRecordingShortcutMode", "hold"}}, {"ORVEL_SPEECH_BACKEND=test-tones"});
    waitForEngine();
    openSettingsTab("Shortcuts");
    // With nothing stored the feedback key is Right Super and the recording key Right Alt: no line.
    waitFor("Recording Shortcut");
    EXPECT_FALSE(shows(kFeedbackConflict));
    screenshot("settings-shortcuts.png");

    choose("Recording Shortcut", "Right Super");
    EXPECT_TRUE(eventually([&] { return shows(kFeedbackConflict); })) << diagnostics();
    EXPECT_TRUE(eventually([&] { return settings().value("primaryRecordingShortcut", "") == "rightCommand"; }))
        << readWholeFile(settingsFile());
    // The feedback key keeps its own setting; it is off only while the keys collide.
    EXPECT_FALSE(settings().contains("feedbackNoteShortcut"));
    screenshot("settings-shortcuts-conflict.png");
    sh("xdotool key Escape");

    // The running application now records on Right Super (and no longer on Right Alt).
    speakHolding(XK_Super_R, speech);
    EXPECT_TRUE(eventually([&] { return contains(rowTexts(data() / "default.store"), "the quick brown fox"); }, 90s))
        << diagnostics();
}

// A keyboard whose Right Alt is AltGr in one of its layouts.
struct AltGrKeyboard {
    const char* setxkbmap;
    int group;  // the active layout
};
void PrintTo(const AltGrKeyboard& keyboard, std::ostream* out) { *out << keyboard.setxkbmap; }

class AltGrKeyboardSettingsTest : public SettingsTabsDesktopTest,
                                  public ::testing::WithParamInterface<AltGrKeyboard> {};

// A German keyboard, alone or beside a US one (the German one active), whose Right Alt is AltGr:
// the recording key is Right Control unless the user picks another, the tab says why, @ and € typed
// with AltGr start nothing, and AltGr picked anyway is shown with what it costs.
TEST_P(AltGrKeyboardSettingsTest, RightControlRecordsAndTheTabSaysWhy) {
    struct LayoutBack {
        ~LayoutBack() { sh("setxkbmap -option '' us"); }
    } layoutBack;
    sh(std::string("setxkbmap -option '' ") + GetParam().setxkbmap);
    X11Keyboard layouts;
    ASSERT_TRUE(layouts.open());
    layouts.lockGroup(GetParam().group);
    ASSERT_TRUE(eventually([&] { return layouts.group() == GetParam().group; }));
    const fs::path speech = tonesFor(scratch_, "the quick brown fox");
    launch({{"primaryRecordingShortcutMode", "hold"}}, {"ORVEL_SPEECH_BACKEND=test-tones"});
    waitForEngine();
    // Right Control is the key the application armed (and the speech below is heard only then).
    // Both keys (dictation and feedback note) are armed at once.
    ASSERT_TRUE(eventually([&] {
        const std::string log = shell_->log();
        const auto first = log.find("hotkey armed key=");
        return first != std::string::npos && log.find("hotkey armed key=", first + 1) != std::string::npos;
    })) << diagnostics();
    ASSERT_NE(shell_->log().find("hotkey armed key=rightControl mode=hold"), std::string::npos) << diagnostics();

    // @ and € typed while the application runs: AltGr (key code 108) with Q and E.
    sh("xdotool keydown 108 sleep 0.4 key 24 keyup 108 sleep 0.2 keydown 108 sleep 0.4 key 26 keyup 108");
    speakHolding(XK_Control_R, speech);
    EXPECT_TRUE(eventually([&] { return contains(rowTexts(data() / "default.store"), "the quick brown fox"); }, 90s))
        << diagnostics();
    // One press of the recording key in all: the two AltGr presses were none.
    const std::string log = readWholeFile(deliveryLog());
    std::size_t presses = 0;
    for (auto at = log.find("hotkey: key down role=dictation"); at != std::string::npos;
         at = log.find("hotkey: key down role=dictation", at + 1))
        ++presses;
    EXPECT_EQ(presses, 1u) << log;

    openSettingsTab("Shortcuts");
    EXPECT_TRUE(eventually([&] {
        return shows(
            "AltGr (Right Alt) types characters such as @ and € on this keyboard, so the dictation key is "
            "Right Control.");
    })) << diagnostics();
    EXPECT_EQ(picker("Recording Shortcut").name, "Right Control");
    screenshot("settings-shortcuts-altgr-keyboard.png");
    choose("Recording Shortcut", "AltGr");
    EXPECT_TRUE(eventually([&] {
        return shows(
            "AltGr types characters such as @ and € on this keyboard: typing one can start a recording that is "
            "thrown away at once, and with Hold to talk every one does.");
    })) << diagnostics();
    EXPECT_TRUE(eventually([&] { return settings().value("primaryRecordingShortcut", "") == "rightOption"; }))
        << readWholeFile(settingsFile());
    screenshot("settings-shortcuts-altgr-chosen.png");
}

INSTANTIATE_TEST_SUITE_P(Keyboards, AltGrKeyboardSettingsTest,
                         ::testing::Values(AltGrKeyboard{"de", 0}, AltGrKeyboard{"us,de", 1}));

// Right Alt made a compose key: Home says the chosen Right Alt does nothing here, and stops
// saying so once the layout set while running gives Right Alt back.
TEST_F(SettingsTabsDesktopTest, HomeSaysWhenTheRecordingKeyDoesNothingOnThisKeyboard) {
    struct LayoutBack {
        ~LayoutBack() { sh("setxkbmap -option '' us"); }
    } layoutBack;
    sh("setxkbmap -option '' us -option compose:ralt");
    launch({{"primaryRecordingShortcut", "rightOption"}, {"ShellIsMenuBarOnly", false}},
           {"ORVEL_SPEECH_BACKEND=test-tones"});
    const std::string note =
        "Right Alt does something else on this keyboard, so it can't start a dictation — choose another key in "
        "Settings → Shortcuts.";
    EXPECT_TRUE(eventually([&] { return shows(note); }, 30s)) << diagnostics();
    // Once the engine answers, the page is asked again only every 30 s: what follows comes from the keymap.
    waitForEngine();
    EXPECT_TRUE(eventually([&] { return !shows("Engine: Engine Loading"); }, 30s)) << diagnostics();
    screenshot("home-recording-key-unavailable.png");
    sh("setxkbmap -option '' us");
    EXPECT_TRUE(eventually([&] { return !shows(note); }, 10s)) << diagnostics();
    EXPECT_TRUE(shows("Recording Shortcut: Right Alt · Press to start and stop, or hold to talk"));
}

TEST_F(SettingsTabsDesktopTest, NoKeptRecordingsAsksFirstAndSparesTheDictationInFlight) {
    // Twelve dictations with their recordings, filed by an earlier run.
    {
        history::DictationHistoryWriter::Options options;
        const fs::path store = data() / "default.store";
        options.makeContainer = [store] { return history::DictationHistoryWriter::openStore(store); };
        options.audio = history::AudioRecordingStore(data() / "Recordings");
        options.retention = [] { return history::AudioRetentionPreference::forever; };
        options.log = [](const std::string&) {};
        history::DictationHistoryWriter writer(options);
        const std::vector<std::uint8_t> audio(44 + 32000, 1);
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(writer.record("kept " + std::to_string(i), std::nullopt, 1, {}, {}, {},
                                      std::span<const std::uint8_t>(audio)));
    }
    ASSERT_EQ(wavCount(data() / "Recordings"), 12u);

    HeldTranscriptionServer server("the dictation in flight");
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    launch({{"primaryRecordingShortcutMode", "hold"}},
           {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    waitForEngine();
    openSettingsTab("Audio");
    EXPECT_TRUE(eventually([&] { return shows("12 recordings, 385 KB"); })) << diagnostics();
    screenshot("settings-audio.png");

    // A dictation whose transcription the server holds: its audio waits staged until its row is filed.
    server.hold();
    speakHolding(XK_Alt_R, speech);
    const fs::path unfinished = data() / "Recordings/Unfinished";
    ASSERT_TRUE(eventually([&] { return wavCount(unfinished) == 1 && server.requests() > 0; }, 30s)) << diagnostics();

    choose("Keep recordings", "Don't keep recordings");
    waitFor("Delete 12 recordings?");
    screenshot("settings-audio-question.png");
    click(waitFor("Cancel"));
    EXPECT_TRUE(eventually([&] { return !shows("Delete 12 recordings?"); }));
    EXPECT_FALSE(settings().contains("AudioRetentionDays"));
    EXPECT_EQ(wavCount(data() / "Recordings"), 12u);

    choose("Keep recordings", "Don't keep recordings");
    click(waitFor("Delete Recordings"));
    EXPECT_TRUE(eventually([&] { return settings().value("AudioRetentionDays", "") == "off"; }))
        << readWholeFile(settingsFile());
    EXPECT_TRUE(eventually([&] { return wavCount(data() / "Recordings") == 0; }));
    EXPECT_EQ(wavCount(unfinished), 1u) << "the dictation in flight lost its audio";
    // Counted afresh: only the staged audio is left on disk.
    EXPECT_TRUE(eventually([&] { return tree_.first(pid(), "1 recording, ").has_value(); }, 5s));

    // Once the server answers, the dictation is filed (without a kept recording: they are off now).
    server.release();
    EXPECT_TRUE(
        eventually([&] { return contains(rowTexts(data() / "default.store"), "the dictation in flight"); }, 60s))
        << diagnostics();
    EXPECT_TRUE(eventually([&] { return wavCount(unfinished) == 0; }));
    EXPECT_EQ(wavCount(data() / "Recordings"), 0u);
}

TEST_F(SettingsTabsDesktopTest, AMicrophoneAddedToTheSoundServerShowsAfterRefresh) {
    launch({}, {"ORVEL_SPEECH_BACKEND=test-tones"});
    openSettingsTab("Audio");
    const std::string name = "OrvelExtra" + std::to_string(::getpid());
    ExtraMicrophone extra(scratch_, name, "device.bus=usb");
    ASSERT_TRUE(extra.plugged()) << "the sound server took no new source";
    click(waitFor("Refresh Microphones"));
    click(picker("Microphone"));
    // A USB microphone is labelled as external.
    const bool listed = eventually([&] { return tree_.named(pid(), name + " — External").has_value(); }, 10s);
    screenshot("settings-audio-microphones.png");
    sh("xdotool key Escape");
    EXPECT_TRUE(listed) << diagnostics();
}

// Dictating through the built-in microphone with a USB one connected: the tab suggests it, and "Use
// This Microphone" makes it the chosen microphone.
TEST_F(SettingsTabsDesktopTest, TheBetterMicrophoneHintSwitchesToTheUSBMicrophone) {
    const std::string suffix = std::to_string(::getpid());
    ExtraMicrophone builtIn(scratch_, "OrvelInternal" + suffix, "device.form_factor=internal");
    ExtraMicrophone usb(scratch_, "OrvelUSB" + suffix, "device.bus=usb");
    ASSERT_TRUE(builtIn.plugged() && usb.plugged());
    sh("pactl set-default-source OrvelInternal" + suffix);
    // The test desktop's own microphone is the default again afterwards, however the test ends.
    struct DefaultSourceBack {
        ~DefaultSourceBack() { sh("pactl set-default-source mic"); }
    } back;
    launch({}, {"ORVEL_SPEECH_BACKEND=test-tones"});
    openSettingsTab("Audio");
    const bool hinted = eventually([&] { return shows("A Better Microphone Is Available"); });
    screenshot("settings-audio-better-microphone.png");
    if (hinted) {
        click(waitFor("Use This Microphone"));
        // The two keys are stored one after the other: both are waited for.
        EXPECT_TRUE(eventually([&] {
            const auto stored = settings();
            return stored.value("audioInputMode", "") == "Custom Device" &&
                   stored.value("selectedAudioDeviceUID", "") == "OrvelUSB" + suffix;
        })) << readWholeFile(settingsFile());
        EXPECT_TRUE(eventually([&] { return !shows("A Better Microphone Is Available"); }));
    }
    EXPECT_TRUE(hinted) << diagnostics();
}

}  // namespace
}  // namespace orvel::settings
