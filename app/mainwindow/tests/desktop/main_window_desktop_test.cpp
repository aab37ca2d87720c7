// The main window on the test desktop, driven as a user would: controls are found by their
// accessible names over AT-SPI and clicked or hovered with xdotool. A stand-in window shows the
// sidebar's choice surviving a restart, the modal card going away on Escape and on a backdrop
// click, a help popover opening on rest, pinning on click and closing on Escape, and a copy button
// filling the clipboard. OrvelShell over a seeded history and dictionary shows the Home figures,
// the readiness once its engine answers, and the learned words; on History the keyboard's focus stays
// on a row's Copy while a dictation is filed; a dictionary of 5,000 words keeps a small tree and
// brings the words below into it as it scrolls. Screenshots go to the build's screenshots folder.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/history/history_store_container.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/file_panel.h"
#include "testsupport/flite_speech.h"
#include "testsupport/pipe_microphone.h"
#include "orvel_build_paths.h"
#include "testsupport/shell_program.h"
#include "testsupport/sound_server.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using orvel::testsupport::AccessibilityTree;
using orvel::testsupport::answerFilePanel;
using orvel::testsupport::click;
using orvel::testsupport::Element;
using orvel::testsupport::eventually;
using orvel::testsupport::moveTo;
using orvel::testsupport::readWholeFile;
using orvel::testsupport::sh;
using orvel::testsupport::ShellProgram;

void screenshot(const std::string& name) { orvel::testsupport::screenshotTo(ORVEL_SCREENSHOT_DIR, name); }

// A child process with its own home and standard streams as pipes.
class Program {
public:
    Program(const std::string& program, const fs::path& home, const std::vector<std::string>& extraEnv = {}) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        fs::create_directories(home);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e) {
                const std::string entry = *e;
                if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
                    entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_STATE_HOME=", 0) == 0 ||
                    entry.rfind("XDG_CACHE_HOME=", 0) == 0)
                    continue;
                env.push_back(entry);
            }
            env.push_back("HOME=" + home.string());
            for (const auto& entry : extraEnv) env.push_back(entry);
            std::vector<char*> envp;
            for (auto& entry : env) envp.push_back(entry.data());
            envp.push_back(nullptr);
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            const std::string log = (home / "program.log").string();
            std::freopen(log.c_str(), "w", stderr);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~Program() { stop(); }
    void stop() {
        if (in_) std::fclose(in_);
        in_ = nullptr;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto end = Clock::now() + 10s;
            int status = 0;
            while (Clock::now() < end && ::waitpid(pid_, &status, WNOHANG) != pid_) std::this_thread::sleep_for(50ms);
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (out_) std::fclose(out_);
        out_ = nullptr;
    }
    pid_t pid() const { return pid_; }
    std::string line() {
        char buffer[4096];
        if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string ask(const std::string& question) {
        std::fputs((question + "\n").c_str(), in_);
        std::fflush(in_);
        return line();
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

class MainWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-mainwindow-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
    AccessibilityTree tree_;
};

// The clipboard as another client reads it (one Qt application per test process).
std::string clipboardText() {
    static int argc = 1;
    static char name[] = "reader";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* reader = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)reader;
    // The owner's change reaches this client as an event: without handling it Qt answers with the
    // text an earlier test's read left in its cache.
    QCoreApplication::processEvents();
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard).toStdString();
}

bool stateHas(Program& window, const std::string& part) { return window.ask("state?").find(part) != std::string::npos; }

// A count of the window's state ("clicks", "leaves"); -1 when the line has none.
int stateCount(Program& window, const std::string& name) {
    const std::string line = window.ask("state?");
    const auto at = line.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + name.size() + 2);
}

TEST_F(MainWindowDesktopTest, SidebarChoiceSurvivesARestart) {
    const fs::path home = scratch_ / "home";
    {
        Program window(ORVEL_PIECES_WINDOW, home);
        ASSERT_EQ(window.line(), "ready");
        EXPECT_TRUE(stateHas(window, "selection=home"));
        std::optional<Element> history;
        ASSERT_TRUE(eventually([&] { return (history = tree_.first(window.pid(), "History")).has_value(); }));
        click(*history);
        EXPECT_TRUE(eventually([&] { return stateHas(window, "selection=history"); })) << window.ask("state?");
    }
    EXPECT_NE(readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json").find("\"history\""),
              std::string::npos);
    Program again(ORVEL_PIECES_WINDOW, home);
    ASSERT_EQ(again.line(), "ready");
    EXPECT_TRUE(stateHas(again, "selection=history"));
    EXPECT_TRUE(tree_.first(again.pid(), "History page").has_value());
}

TEST_F(MainWindowDesktopTest, ModalCardGoesOnEscapeAndOnABackdropClick) {
    Program window(ORVEL_PIECES_WINDOW, scratch_ / "home");
    ASSERT_EQ(window.line(), "ready");
    std::optional<Element> settings;
    ASSERT_TRUE(eventually([&] { return (settings = tree_.first(window.pid(), "Settings")).has_value(); }));
    click(*settings);
    ASSERT_TRUE(eventually([&] { return stateHas(window, "modal=1"); }));
    std::this_thread::sleep_for(300ms);
    screenshot("modal.png");
    // A click on the card itself keeps it: checked once the window has handled the click.
    std::optional<Element> card;
    ASSERT_TRUE(eventually([&] { return (card = tree_.first(window.pid(), "Dialog")).has_value(); }));
    const int clicks = stateCount(window, "clicks");
    sh("xdotool mousemove " + std::to_string(card->x + card->width - 10) + " " +
       std::to_string(card->y + card->height - 10) + " click 1");
    ASSERT_TRUE(eventually([&] { return stateCount(window, "clicks") > clicks; })) << window.ask("state?");
    EXPECT_TRUE(stateHas(window, "modal=1"));
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return stateHas(window, "modal=0"); }));

    click(*settings);
    ASSERT_TRUE(eventually([&] { return stateHas(window, "modal=1"); }));
    ASSERT_TRUE(eventually([&] { return (card = tree_.first(window.pid(), "Dialog")).has_value(); }));
    // The dimmed area left of the card.
    sh("xdotool mousemove " + std::to_string(card->x - 20) + " " + std::to_string(card->centreY()) + " click 1");
    EXPECT_TRUE(eventually([&] { return stateHas(window, "modal=0"); }));
}

TEST_F(MainWindowDesktopTest, HelpPopoverOpensOnRestPinsOnClickAndClosesOnEscape) {
    Program window(ORVEL_PIECES_WINDOW, scratch_ / "home");
    ASSERT_EQ(window.line(), "ready");
    std::optional<Element> help;
    ASSERT_TRUE(eventually([&] { return (help = tree_.first(window.pid(), "Help for setting a")).has_value(); }));
    moveTo(*help);
    ASSERT_TRUE(eventually([&] { return stateHas(window, "popover=a pinned=0"); })) << window.ask("state?");
    std::this_thread::sleep_for(200ms);
    screenshot("popover.png");
    sh("xdotool click 1");
    ASSERT_TRUE(eventually([&] { return stateHas(window, "popover=a pinned=1"); }));
    // Pinned: leaving the button does not close it, even once an unpinned one would have closed
    // (0.15 s after the leave).
    const int leaves = stateCount(window, "leaves");
    sh("xdotool mousemove_relative 0 120");
    ASSERT_TRUE(eventually([&] { return stateCount(window, "leaves") > leaves; })) << window.ask("state?");
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(stateHas(window, "popover=a pinned=1"));
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return stateHas(window, "popover=- pinned=0"); }));
}

TEST_F(MainWindowDesktopTest, CopyButtonFillsTheClipboardAndConfirms) {
    Program window(ORVEL_PIECES_WINDOW, scratch_ / "home");
    ASSERT_EQ(window.line(), "ready");
    std::optional<Element> row;
    ASSERT_TRUE(
        eventually([&] { return (row = tree_.first(window.pid(), "A dictated sentence to copy")).has_value(); }));
    moveTo(*row);
    std::optional<Element> copy;
    ASSERT_TRUE(eventually([&] { return (copy = tree_.first(window.pid(), "Copy")).has_value(); }));
    click(*copy);
    ASSERT_TRUE(eventually([&] { return stateHas(window, "copied=1"); }));
    EXPECT_TRUE(eventually([&] { return clipboardText() == "A dictated sentence to copy"; }));
    // The check mark goes 1.5 s after the click.
    EXPECT_TRUE(eventually([&] { return stateHas(window, "copied=0"); }, 10s));
}

// --- OrvelShell over seeded stores ---------------------------------------------------------------

void seedHistory(const fs::path& store, int rows) {
    auto container = orvel::history::HistoryStoreContainer::open(store);
    ASSERT_TRUE(container);
    auto context = container.value()->makeContext();
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < rows; ++i) {
        orvel::history::Transcription::Init init;
        init.text = i == 0 ? "Kubernetes runs the cluster and Orvel writes the notes" : "Orvel took this note";
        init.duration = 6;
        auto row = orvel::history::Transcription::make(init, now - std::chrono::hours(24 * i));
        context->insert(row);
    }
    ASSERT_TRUE(context->save());
}

void seedDictionary(const fs::path& file) {
    auto store = orvel::dictionary::DictionaryStore::open(file);
    ASSERT_TRUE(store);
    const auto now = std::chrono::system_clock::now();
    orvel::dictionary::VocabularyWord orvel("Orvel", now, true), kubernetes("Kubernetes", now);
    orvel::dictionary::WordReplacement rule("cube", "Kube", now);
    ASSERT_TRUE(store.value()->insert(orvel));
    ASSERT_TRUE(store.value()->insert(kubernetes));
    ASSERT_TRUE(store.value()->insert(rule));
}

// Opens the main window of a tray-only OrvelShell from its tray icon: the icon sits at the right end
// of the tray strip at the top right; a click on it opens the main window.
bool visibleMainWindow() {
    FILE* pipe = ::popen("xdotool search --onlyvisible --name '^Orvel$' 2>/dev/null", "r");
    char buffer[128] = {0};
    const bool found = pipe && std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pipe) ::pclose(pipe);
    return found;
}

void openMainWindowFromTray(const fs::path& home) {
    ASSERT_TRUE(eventually([&] { return fs::exists(home / ".local/state/orvel/logs/orvel-delivery.log"); }, 60s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(visibleMainWindow()) << "tray only: no window at launch";
    ASSERT_TRUE(eventually(
        [&] {
            FILE* pipe = ::popen("xdotool getdisplaygeometry", "r");
            int width = 0, height = 0;
            const int read = pipe ? std::fscanf(pipe, "%d %d", &width, &height) : 0;
            if (pipe) ::pclose(pipe);
            if (read != 2) return false;
            sh("xdotool mousemove " + std::to_string(width - 12) + " 12 sleep 0.3 click 1");
            return eventually(visibleMainWindow, 3s);
        },
        60s))
        << readWholeFile(home / "program.log");
}

// A set-up, tray-only profile, with `extra` JSON members appended to the settings.
void writeProfile(const fs::path& home, const std::string& extra = {}) {
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
           R"("shell.updateConsentRevision": 2, "ShellIsMenuBarOnly": true, "ScreenContextConsentGranted": true)"
        << extra << "}";
}

// A month of dictation, five a day of about 24 s and sixty words each: Home counts every moment and
// day, and says the typing time and the energy saved in hours and watt-hours. Its picture is the
// README's (scripts/screenshots).
TEST_F(MainWindowDesktopTest, HomeAfterAMonthOfDictationShowsTheTimeAndEnergySaved) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    {
        auto container = orvel::history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        const std::vector<std::string> notes = {
            "Thanks for the quick reply. I looked at the draft this morning and the second section reads well, "
            "but the figures in the table need the numbers from last quarter. Could you send them before Friday "
            "so we can finish the report together?",
            "Reminder for the team meeting on Monday: we start at nine in the small room on the second floor. "
            "Please bring the notes from the customer calls and one question you would like us to answer "
            "before the release next month.",
            "I will be travelling on Thursday and Friday, so the best way to reach me is by email. If anything "
            "urgent comes up about the invoices, Maria knows where everything is and can sign in my place.",
        };
        // A day's five moments lie between its midnight and the hour now: spaced by fixed minutes, a
        // run just after midnight put some on the day before and counted 31 days.
        const auto now = std::chrono::system_clock::now();
        const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&nowSeconds, &local);
        const auto sinceMidnight = std::chrono::seconds(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        for (int day = 0; day < 30; ++day) {
            for (int i = 0; i < 5; ++i) {
                orvel::history::Transcription::Init init;
                init.text = notes[static_cast<std::size_t>(day + i) % notes.size()];
                init.duration = 24;
                context->insert(orvel::history::Transcription::make(
                    init, now - std::chrono::hours(24 * day) - sinceMidnight * i / 5));
            }
        }
        ASSERT_TRUE(context->save());
    }
    seedDictionary(data / "dictionary.store");
    writeProfile(home);

    ShellProgram shell(home);
    openMainWindowFromTray(home);
    ASSERT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Moments of your voice: 150").has_value(); }))
        << readWholeFile(home / "program.log");
    EXPECT_TRUE(tree_.first(shell.pid(), "Active days: 30").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Current streak: 30").has_value());
    const auto named = [&](const std::string& prefix) {
        const auto found = tree_.first(shell.pid(), prefix);
        return found ? found->name : std::string("(none)");
    };
    // Typing the 150 notes takes nearly three hours at 200 characters a minute, saying them one.
    EXPECT_TRUE(std::regex_search(named("Typing time saved: "), std::regex("^Typing time saved: [1-2]h( \\d+m)?$")))
        << named("Typing time saved: ");
    // An hour of speech, sent to a cloud service, would have used a few watt-hours more than here.
    EXPECT_TRUE(std::regex_search(named("Energy saved: "), std::regex("^Energy saved: [1-9]\\d* Wh$")))
        << named("Energy saved: ");
    EXPECT_TRUE(eventually(
        [&] { return tree_.first(shell.pid(), "Microphone, Screen Reading and the engine are all ready").has_value(); },
        90s))
        << readWholeFile(home / "program.log");
    screenshot("home-figures.png");
}

TEST_F(MainWindowDesktopTest, HomeShowsUsageReadinessAndLearnedWordsFromTheStores) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    seedHistory(data / "default.store", 3);
    seedDictionary(data / "dictionary.store");
    // Set up, tray only: the window waits for a click on the tray icon. A stored page that does
    // not exist opens Home and is kept.
    writeProfile(home, R"(, "shell.sidebar.selection": "archive")");

    ShellProgram shell(home);
    openMainWindowFromTray(home);
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Moments of your voice: 3").has_value(); }))
        << readWholeFile(home / "program.log");
    EXPECT_TRUE(tree_.first(shell.pid(), "Active days: 3").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Current streak: 3").has_value());
    // The accessibility reminder's Turn On switches the session's accessibility on, if it is off.
    if (auto turnOn = tree_.first(shell.pid(), "Turn On Accessibility")) click(*turnOn);
    EXPECT_TRUE(eventually(
        [&] { return tree_.first(shell.pid(), "Microphone, Screen Reading and the engine are all ready").has_value(); },
        90s))
        << readWholeFile(home / "program.log");
    EXPECT_TRUE(tree_.first(shell.pid(), "Words in your dictionary: 2").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Replacement rules (misheard → corrected): 1").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Words the engine is always reminded of: 1").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Orvel: 3").has_value()) << "the most-used word";
    screenshot("home.png");

    // Scroll down to the learned words.
    if (auto words = tree_.first(shell.pid(), "Active days")) {
        moveTo(*words);
        for (int i = 0; i < 10; ++i) sh("xdotool click 5");
    }
    std::this_thread::sleep_for(500ms);
    screenshot("home-learned.png");

    // Settings: the privacy link and the licence notices, on the General tab of the sheet.
    auto settings = tree_.first(shell.pid(), "Settings");
    ASSERT_TRUE(settings);
    click(*settings);
    std::optional<Element> general, licenses;
    ASSERT_TRUE(eventually([&] { return (general = tree_.first(shell.pid(), "General")).has_value(); }));
    click(*general);
    // The legal links end the General tab's page: scrolled into view first.
    std::optional<Element> page;
    ASSERT_TRUE(eventually([&] { return (page = tree_.first(shell.pid(), "General settings")).has_value(); }));
    moveTo(*page);
    for (int i = 0; i < 30; ++i) sh("xdotool click 5");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(eventually([&] { return (licenses = tree_.first(shell.pid(), "Open Source Licenses")).has_value(); }));
    EXPECT_TRUE(tree_.first(shell.pid(), "Privacy Policy").has_value());
    click(*licenses);
    auto backShown = [&] {
        for (const auto& element : tree_.find(shell.pid(), "Back"))
            if (element.name == "Back" && element.width > 0) return true;
        return false;
    };
    ASSERT_TRUE(eventually(backShown));
    std::this_thread::sleep_for(300ms);
    screenshot("settings-notices.png");
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return !backShown(); }));

    // The stored choice of a page that does not exist is left as it was.
    shell.stop();
    EXPECT_NE(readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json").find("\"archive\""),
              std::string::npos);
}

using orvel::testsupport::SoundServerWithoutAMicrophone;

TEST_F(MainWindowDesktopTest, WithoutAMicrophoneHomeRemindsAndTheLaunchWindowClosesOnceOneIsPluggedIn) {
    // A sound server of its own: the desktop's microphone stays for the tests beside this one.
    SoundServerWithoutAMicrophone microphone(scratch_ / "sound");
    ASSERT_TRUE(microphone.answers()) << "pulseaudio did not start";
    const fs::path home = scratch_ / "home";
    writeProfile(home);
    ShellProgram shell(home, {}, {microphone.environment()});
    openMainWindowFromTray(home);

    const auto launchWindow = [&] { return tree_.first(shell.pid(), "Orvel can't record right now").has_value(); };
    ASSERT_TRUE(eventually(launchWindow, 20s)) << readWholeFile(home / "program.log");
    EXPECT_TRUE(tree_.first(shell.pid(), "No microphone found. Every dictation stays empty").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Open Sound Settings").has_value());
    // Behind it, Home names the missing microphone first.
    const auto reminder = [&] { return tree_.first(shell.pid(), "Turn On Microphone").has_value(); };
    EXPECT_TRUE(eventually(reminder, 5s));
    EXPECT_TRUE(tree_.first(shell.pid(), "No microphone found. Connect one").has_value());
    std::this_thread::sleep_for(500ms);
    screenshot("home-no-microphone.png");

    // A microphone appears: the window reads it within its one-second re-read and goes by itself.
    microphone.plugIn();
    const auto pluggedIn = Clock::now();
    ASSERT_TRUE(eventually([&] { return !launchWindow(); }, 5s));
    EXPECT_LE(Clock::now() - pluggedIn, 2s) << "the window re-reads the microphone every second";
    EXPECT_TRUE(eventually([&] { return !reminder(); }, 5s)) << "the Home reminder goes too";
    screenshot("home-microphone-back.png");
}

// --- History page ---------------------------------------------------------------------------------

// The elements on screen (a row scrolled away or a hidden page has no extent).
// The texts on screen named `name`; a History row (a list item named by its text) counts by its
// text alone.
std::vector<Element> onScreen(AccessibilityTree& tree, pid_t pid, const std::string& name) {
    std::vector<Element> shown;
    for (const auto& element : tree.find(pid, name))
        if (element.name == name && element.role != "list item" && element.width > 0 && element.height > 0)
            shown.push_back(element);
    return shown;
}

TEST_F(MainWindowDesktopTest, HistoryListsSearchesCopiesCatchesUpImportsAndRetranscribes) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    seedHistory(data / "default.store", 3);
    writeProfile(home, R"(, "shell.sidebar.selection": "history", "primaryRecordingShortcutMode": "hold")");
    ShellProgram shell(home);
    openMainWindowFromTray(home);
    const std::string first = "Kubernetes runs the cluster and Orvel writes the notes";
    ASSERT_TRUE(eventually([&] { return !onScreen(tree_, shell.pid(), first).empty(); }))
        << readWholeFile(home / "program.log");
    EXPECT_EQ(onScreen(tree_, shell.pid(), "Orvel took this note").size(), 2u);
    EXPECT_EQ(onScreen(tree_, shell.pid(), "Not Enhanced").size(), 3u);
    std::this_thread::sleep_for(300ms);
    screenshot("history.png");

    // A typed search narrows the list; a search without matches says so.
    auto search = tree_.first(shell.pid(), "Search transcriptions...");
    ASSERT_TRUE(search);
    click(*search);
    sh("xdotool type --delay 40 Kubernetes");
    // Each letter narrows the list anew, and a busy machine still works through the typed letters
    // when xdotool returns: the narrowed list is the one with the other rows gone and this one shown.
    std::size_t others = 0, matches = 0;
    EXPECT_TRUE(eventually([&] {
        others = onScreen(tree_, shell.pid(), "Orvel took this note").size();
        matches = onScreen(tree_, shell.pid(), first).size();
        return others == 0 && matches == 1;
    })) << others
        << " other rows and " << matches << " matching rows on screen";
    sh("xdotool type --delay 40 zz");
    EXPECT_TRUE(eventually([&] { return !onScreen(tree_, shell.pid(), "No results found").empty(); }));
    EXPECT_FALSE(onScreen(tree_, shell.pid(), "Try a different search term").empty());
    sh("xdotool key ctrl+a BackSpace");
    ASSERT_TRUE(eventually([&] { return onScreen(tree_, shell.pid(), "Orvel took this note").size() == 2; }));

    // The copy button over a row fills the clipboard with its text.
    auto row = onScreen(tree_, shell.pid(), first);
    ASSERT_FALSE(row.empty());
    moveTo(row.front());
    std::optional<Element> copy;
    ASSERT_TRUE(eventually([&] { return (copy = tree_.first(shell.pid(), "Copy")).has_value(); }));
    click(*copy);
    EXPECT_TRUE(eventually([&] { return clipboardText() == first; })) << clipboardText();

    // A row filed while the page was away is on top when it comes back.
    click(*tree_.first(shell.pid(), "Home"));
    ASSERT_TRUE(eventually([&] { return onScreen(tree_, shell.pid(), first).empty(); }));
    {
        auto container = orvel::history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        orvel::history::Transcription::Init init;
        init.text = "Filed while the page was away";
        init.duration = 2;
        context->insert(orvel::history::Transcription::make(init, std::chrono::system_clock::now()));
        ASSERT_TRUE(context->save());
    }
    click(*tree_.first(shell.pid(), "History"));
    std::vector<Element> away;
    ASSERT_TRUE(
        eventually([&] { return !(away = onScreen(tree_, shell.pid(), "Filed while the page was away")).empty(); }));
    EXPECT_LT(away.front().y, onScreen(tree_, shell.pid(), first).front().y);

    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path wav = scratch_ / "spoken.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("the weather is nice today", wav.string()));
    const auto retranscribeButtons = [&] { return onScreen(tree_, shell.pid(), "Retranscribe this audio"); };
    ASSERT_EQ(retranscribeButtons().size(), 4u);

    // A dictation filed while the page is shown: the writer's notification merges it on top.
    click(*tree_.first(shell.pid(), "History"));  // the focus leaves the search field
    ASSERT_TRUE(eventually(
        [&] {
            return fs::exists(home / ".local/state/orvel/logs/orvel-delivery.log") &&
                   readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log")
                           .find("lifecycle: spawn healthy pid=") != std::string::npos;
        },
        120s));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(wav));
    ASSERT_TRUE(eventually([&] { return retranscribeButtons().size() == 5; }, 120s))
        << readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log");
    EXPECT_NE(readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log").find("history-live: merge +1 rows"),
              std::string::npos);
    std::this_thread::sleep_for(300ms);
    screenshot("history-live.png");

    // Import Audio with a spoken WAV: "Imported" and a new row on top.
    click(*tree_.first(shell.pid(), "Import Audio"));
    EXPECT_EQ(answerFilePanel(tree_, shell.pid(), "Choose an audio file to transcribe", wav), "");
    ASSERT_TRUE(eventually([&] { return !onScreen(tree_, shell.pid(), "Imported").empty(); }, 180s))
        << readWholeFile(home / "program.log");
    ASSERT_TRUE(eventually([&] { return retranscribeButtons().size() == 6; }));
    std::this_thread::sleep_for(300ms);
    screenshot("history-imported.png");

    // Retranscribe the imported row (its recording is kept): a new row, the old one unchanged.
    auto buttons = retranscribeButtons();
    std::sort(buttons.begin(), buttons.end(), [](const Element& a, const Element& b) { return a.y < b.y; });
    click(buttons.front());
    EXPECT_TRUE(eventually([&] { return retranscribeButtons().size() == 7; }, 180s))
        << readWholeFile(home / "program.log");
}

// A keyboard user rests on the Copy of a row whose recording is kept while a dictation is filed: the
// new row comes in on top (while the dictation still runs, so the row's Retranscribe is switched off
// and the row is made again) and the focus stays on the same row's Copy, where Space copies it.
TEST_F(MainWindowDesktopTest, HistoryKeepsTheFocusOnARowsCopyWhileADictationIsFiled) {
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    const fs::path wav = scratch_ / "spoken.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("the weather is nice today", wav.string()));
    const std::string first = "Kubernetes runs the cluster and Orvel writes the notes";
    {
        auto container = orvel::history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        orvel::history::Transcription::Init init;
        init.text = first;
        init.duration = 6;
        init.audioFileURL = "file://" + wav.string();
        context->insert(orvel::history::Transcription::make(init, std::chrono::system_clock::now()));
        ASSERT_TRUE(context->save());
    }
    writeProfile(home, R"(, "shell.sidebar.selection": "history", "primaryRecordingShortcutMode": "hold")");
    ShellProgram shell(home);
    openMainWindowFromTray(home);
    const fs::path log = home / ".local/state/orvel/logs/orvel-delivery.log";
    ASSERT_TRUE(eventually([&] { return !onScreen(tree_, shell.pid(), first).empty(); }))
        << readWholeFile(home / "program.log");
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(log).find("lifecycle: spawn healthy pid=") != std::string::npos; }, 120s));

    const auto focused = [&] {
        const auto element = tree_.focused(shell.pid());
        return element ? element->role + ": " + element->name : std::string();
    };
    // From the search field Tab passes Import Audio, rests on the row, its Retranscribe, its Copy.
    ASSERT_TRUE(tree_.act(shell.pid(), "Search transcriptions...", "SetFocus"));
    ASSERT_TRUE(eventually([&] { return focused() == "text: Search transcriptions..."; })) << focused();
    std::vector<std::string> rested;
    for (int press = 0; press < 5 && rested.size() < 4; ++press) {
        const std::string before = focused();
        sh("xdotool key Tab");
        if (eventually([&] { return focused() != before; }, 3s)) rested.push_back(focused());
    }
    ASSERT_EQ(rested, (std::vector<std::string>{"push button: Import Audio", "list item: " + first,
                                                "push button: Retranscribe this audio", "push button: Copy"}));
    const auto copyBefore = tree_.focused(shell.pid());

    ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(wav));
    ASSERT_TRUE(
        eventually([&] { return readWholeFile(log).find("history-live: merge +1 rows") != std::string::npos; }, 120s))
        << readWholeFile(log);
    // The new row on top pushes the focused row down.
    std::vector<Element> row;
    ASSERT_TRUE(eventually([&] {
        row = onScreen(tree_, shell.pid(), first);
        return !row.empty() && row.front().y > copyBefore->y;
    })) << "the list did not take the new row";
    std::optional<Element> copy;
    EXPECT_TRUE(eventually([&] {
        copy = tree_.focused(shell.pid());
        return copy && copy->role == "push button" && copy->name == "Copy";
    })) << "the focus went to: "
        << focused();
    if (copy) {
        EXPECT_GT(copy->y, copyBefore->y) << "the focus is not on the row it was on";
    }
    sh("xdotool key space");
    EXPECT_TRUE(eventually([&] { return clipboardText() == first; })) << clipboardText();

    // The same while the user dictates into another window: back in the main window, the focus is
    // on that row's Copy.
    const std::string mainWindow = orvel::testsupport::focusedWindow();
    ASSERT_FALSE(mainWindow.empty());
    const auto rowBefore = onScreen(tree_, shell.pid(), first);
    ASSERT_FALSE(rowBefore.empty());
    Program other(ORVEL_PIECES_WINDOW, scratch_ / "other");
    ASSERT_EQ(other.line(), "ready");
    ASSERT_TRUE(eventually([&] { return orvel::testsupport::focusedWindow() != mainWindow; }));
    const auto merges = [&] {
        const std::string text = readWholeFile(log);
        std::size_t count = 0;
        for (auto at = text.find("history-live: merge +1 rows"); at != std::string::npos;
             at = text.find("history-live: merge +1 rows", at + 1))
            ++count;
        return count;
    };
    const std::size_t before = merges();
    ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(wav));
    ASSERT_TRUE(eventually([&] { return merges() > before; }, 120s)) << readWholeFile(log);
    ASSERT_TRUE(eventually([&] {
        row = onScreen(tree_, shell.pid(), first);
        return !row.empty() && row.front().y > rowBefore.front().y;
    })) << "the list did not take the new row";
    sh("xdotool windowactivate " + mainWindow);
    EXPECT_TRUE(eventually([&] {
        copy = tree_.focused(shell.pid());
        return copy && copy->role == "push button" && copy->name == "Copy" && copy->y > rowBefore.front().y;
    })) << "back in the main window the focus is on: "
        << focused();
}

TEST_F(MainWindowDesktopTest, HistoryWithoutRowsSaysSo) {
    const fs::path home = scratch_ / "home";
    writeProfile(home, R"(, "shell.sidebar.selection": "history")");
    ShellProgram shell(home);
    openMainWindowFromTray(home);
    ASSERT_TRUE(eventually([&] { return !onScreen(tree_, shell.pid(), "No transcriptions yet").empty(); }))
        << readWholeFile(home / "program.log");
    EXPECT_TRUE(onScreen(tree_, shell.pid(), "Try a different search term").empty());
    std::this_thread::sleep_for(300ms);
    screenshot("history-empty.png");
}

// --- Dictionary page ------------------------------------------------------------------------------

struct StoredWord {
    bool present = false;
    bool pinned = false;
};

StoredWord storedWord(const fs::path& file, const std::string& text) {
    auto store = orvel::dictionary::DictionaryStore::open(file);
    if (!store) return {};
    const auto words = store.value()->fetchWords();
    if (!words) return {};
    for (const auto& word : words.value())
        if (word.word == text) return {true, word.isAlwaysInjected};
    return {};
}

std::optional<bool> storedRuleEnabled(const fs::path& file, const std::string& trigger) {
    auto store = orvel::dictionary::DictionaryStore::open(file);
    if (!store) return std::nullopt;
    const auto rules = store.value()->fetchRules();
    if (!rules) return std::nullopt;
    for (const auto& rule : rules.value())
        if (rule.originalText == trigger) return rule.isEnabled;
    return std::nullopt;
}

TEST_F(MainWindowDesktopTest, DictionaryAddsPinsRefusesAThirteenthPinUndoesADeleteAndSwitchesRules) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    const fs::path file = data / "dictionary.store";
    fs::create_directories(data);
    {
        auto store = orvel::dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(store);
        const auto now = std::chrono::system_clock::now();
        for (int i = 1; i <= 11; ++i) {
            orvel::dictionary::VocabularyWord word("Pinned" + std::to_string(100 + i).substr(1), now, true);
            ASSERT_TRUE(store.value()->insert(word));
        }
        orvel::dictionary::VocabularyWord kubernetes("Kubernetes", now);
        orvel::dictionary::WordReplacement rule("cube", "Kube", now);
        ASSERT_TRUE(store.value()->insert(kubernetes));
        ASSERT_TRUE(store.value()->insert(rule));
    }
    writeProfile(home, R"(, "shell.sidebar.selection": "dictionary")");
    ShellProgram shell(home);
    openMainWindowFromTray(home);
    const auto shown = [&](const std::string& name) { return !onScreen(tree_, shell.pid(), name).empty(); };
    // A button is pressed once it is on screen: a sheet that just closed may still cover it.
    const auto press = [&](const std::string& name) {
        std::vector<Element> found;
        ASSERT_TRUE(eventually([&] { return !(found = onScreen(tree_, shell.pid(), name)).empty(); })) << name;
        click(found.front());
    };
    const auto backups = [&] { return orvel::dictionary::DictionaryStoreBackup::automaticBackups(file).size(); };
    // Typing goes where the focus is: into a card's field only once it holds it.
    const auto textFieldFocused = [&] {
        const auto focused = tree_.focused(shell.pid());
        return focused && focused->role == "text";
    };
    ASSERT_TRUE(eventually([&] { return shown("All 12") && shown("Pinned 11 / 12"); }))
        << readWholeFile(home / "program.log");

    // A pinned word through the card.
    press("New Word");
    ASSERT_TRUE(eventually([&] { return shown("New dictionary word"); }));
    ASSERT_TRUE(eventually(textFieldFocused)) << "the card's field never took the focus";
    sh("xdotool type --delay 40 Zephyr");
    press("Pin");
    std::this_thread::sleep_for(300ms);
    screenshot("add-word-card.png");
    auto before = backups();
    sh("xdotool key Return");
    ASSERT_TRUE(eventually([&] { return shown("Pinned 12 / 12"); }));
    EXPECT_FALSE(shown("New dictionary word"));
    EXPECT_TRUE(storedWord(file, "Zephyr").pinned);
    EXPECT_EQ(backups(), before + 1);
    std::this_thread::sleep_for(300ms);
    screenshot("dictionary-words.png");

    // A thirteenth pin is refused; nothing is written.
    before = backups();
    press("Pin Kubernetes");
    ASSERT_TRUE(eventually([&] { return shown("Pins Full"); }));
    sh("xdotool key Return");
    EXPECT_TRUE(eventually([&] { return !shown("Pins Full"); }));
    EXPECT_FALSE(storedWord(file, "Kubernetes").pinned);
    EXPECT_EQ(backups(), before);

    // Delete with Undo: the word comes back pinned.
    press("Delete Zephyr");
    ASSERT_TRUE(eventually([&] { return shown("Deleted: Zephyr"); }));
    EXPECT_FALSE(storedWord(file, "Zephyr").present);
    EXPECT_EQ(backups(), before + 1);
    press("Undo");
    ASSERT_TRUE(eventually([&] { return storedWord(file, "Zephyr").present; }));
    EXPECT_TRUE(storedWord(file, "Zephyr").pinned);
    EXPECT_EQ(backups(), before + 2);
    EXPECT_TRUE(eventually([&] { return shown("Pinned 12 / 12") && !shown("Deleted: Zephyr"); }));

    // A rule through the card, then a rule switched off.
    press("Rules 1");
    ASSERT_TRUE(eventually([&] { return shown("New Rule"); }));
    press("New Rule");
    ASSERT_TRUE(eventually([&] { return shown("Add a rewrite rule"); }));
    ASSERT_TRUE(eventually(textFieldFocused)) << "the card's field never took the focus";
    sh("xdotool type --delay 40 'cooper netties'");
    sh("xdotool key Return");  // on to the replacement
    sh("xdotool type --delay 40 Kubernetes");
    sh("xdotool key Return");
    ASSERT_TRUE(eventually([&] { return shown("Rules 2") && shown("cooper netties"); }));
    EXPECT_EQ(storedRuleEnabled(file, "cooper netties"), std::optional<bool>(true));
    EXPECT_EQ(backups(), before + 3);
    press("Switch rule cube");
    ASSERT_TRUE(eventually([&] { return storedRuleEnabled(file, "cube") == std::optional<bool>(false); }));
    EXPECT_EQ(backups(), before + 4);
    std::this_thread::sleep_for(400ms);
    screenshot("dictionary-rules.png");
}

// A heavy user's dictionary of 5,000 words and 500 rules. Every entry was made as widgets: the page
// took 60 MB more than an empty one and a screen reader walked it for 17–21 s. The page holds what is
// on screen: its tree stays small on either list, the words below come into it as the list scrolls,
// and Tab, Return on a delete and the focus after it reach them there.
TEST_F(MainWindowDesktopTest, AFiveThousandWordDictionaryShowsWhatIsOnScreenAndTheRestAsItScrolls) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    const fs::path file = data / "dictionary.store";
    fs::create_directories(data);
    const auto numbered = [](const char* stem, int i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s%05d", stem, i);
        return std::string(text);
    };
    {
        auto store = orvel::dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(store);
        const auto now = std::chrono::system_clock::now();
        std::vector<orvel::dictionary::VocabularyWord> words;
        for (int i = 0; i < 5000; ++i) words.emplace_back(numbered("Word", i), now);
        std::vector<orvel::dictionary::WordReplacement> rules;
        for (int i = 0; i < 500; ++i)
            rules.emplace_back(numbered("misheard ", i), numbered("Right", i), now - std::chrono::minutes(i));
        ASSERT_TRUE(store.value()->replaceAll(words, rules));
    }
    writeProfile(home, R"(, "shell.sidebar.selection": "dictionary")");
    ShellProgram shell(home);
    openMainWindowFromTray(home);
    const pid_t pid = shell.pid();
    const auto shown = [&](const std::string& name) { return !onScreen(tree_, pid, name).empty(); };
    const auto inTree = [&](const std::string& name) {
        for (const auto& element : tree_.find(pid, name))
            if (element.name == name) return true;
        return false;
    };
    const auto focusedName = [&] {
        const auto focus = tree_.focused(pid);
        return focus ? focus->name : std::string("nothing");
    };
    // Under the toolbar and above the window's bottom edge.
    const auto focusInSight = [&] {
        const auto focus = tree_.focused(pid);
        const auto toolbar = tree_.named(pid, "New Word");
        const auto page = tree_.named(pid, "Dictionary page");
        return focus && toolbar && page && focus->y >= toolbar->y + toolbar->height &&
               focus->y + focus->height <= page->y + page->height;
    };
    // Every element of the shell's windows, as a screen reader walks them.
    const auto walked = [&] {
        const auto start = Clock::now();
        const std::size_t objects = tree_.find(pid, "").size();
        std::cout << "walked " << objects << " objects in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() << " ms\n";
        return objects;
    };
    ASSERT_TRUE(eventually([&] { return shown("All 5,000") && shown("Delete Word00000"); }, 60s))
        << readWholeFile(home / "program.log");
    // What the page shows at the window's size is some hundred objects; each word was four.
    EXPECT_LT(walked(), 1500u) << "the words list";
    auto rulesSegment = onScreen(tree_, pid, "Rules 500");
    ASSERT_FALSE(rulesSegment.empty());
    click(rulesSegment.front());
    ASSERT_TRUE(eventually([&] { return shown("Switch rule misheard 00000"); }));
    EXPECT_LT(walked(), 1500u) << "the rules list";
    click(onScreen(tree_, pid, "All 5,000").front());
    ASSERT_TRUE(eventually([&] { return shown("Delete Word00000"); }));

    // The wheel over the words brings later ones in and lets the first ones go.
    moveTo(onScreen(tree_, pid, "Word00004").front());
    sh("xdotool click --repeat 15 --delay 30 5");
    ASSERT_TRUE(eventually([&] { return !inTree("Delete Word00000"); })) << "the list did not scroll";
    int lowest = -1;
    ASSERT_TRUE(eventually([&] {
        for (const auto& element : tree_.find(pid, "Delete Word"))
            if (element.onScreen()) lowest = std::max(lowest, std::atoi(element.name.c_str() + 11));
        return lowest > 30;
    })) << "no later word came on screen";
    screenshot("dictionary-scrolled.png");

    // Tab from there past the bottom of the window: the list follows the focus.
    const int from = lowest;
    ASSERT_TRUE(tree_.act(pid, "Pin " + numbered("Word", from), "SetFocus"));
    ASSERT_TRUE(eventually([&] { return focusedName() == "Pin " + numbered("Word", from); }));
    for (int i = from; i < from + 6; ++i)
        for (const std::string& next : {"Delete " + numbered("Word", i), "Pin " + numbered("Word", i + 1)}) {
            sh("xdotool key Tab");
            ASSERT_TRUE(eventually([&] { return focusedName() == next; })) << "the focus went to " << focusedName();
            EXPECT_TRUE(eventually(focusInSight)) << next << " out of sight";
        }
    // Return on a delete there: the word goes, the next word's delete takes the focus, in sight.
    sh("xdotool key Tab");
    const std::string gone = numbered("Word", from + 6);
    ASSERT_TRUE(eventually([&] { return focusedName() == "Delete " + gone; }));
    sh("xdotool key Return");
    ASSERT_TRUE(eventually([&] { return !storedWord(file, gone).present; }));
    EXPECT_TRUE(eventually([&] { return shown("All 4,999") && shown("Deleted: " + gone); }));
    EXPECT_TRUE(eventually([&] { return focusedName() == "Delete " + numbered("Word", from + 7); }))
        << "the focus went to " << focusedName();
    EXPECT_TRUE(focusInSight()) << "the list jumped away from the focus";
}

// --- Home cards over a seeded history of more than 10,000 words --------------------------------

struct FeedbackServer {
    fs::path dir;
    bool made = false;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> answers;
    std::vector<httplib::Request> bugs;

    explicit FeedbackServer(const fs::path& scratch) : dir(scratch / "tls") {
        fs::create_directories(dir);
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string d = dir.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        made = sh("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                  "/ca.pem -subj /CN=OrvelTestCA -days 2 2>/dev/null") == 0 &&
               sh("openssl req" + ec + "-keyout " + d + "/srv.key -out " + d +
                  "/srv.csr -subj /CN=127.0.0.1 2>/dev/null") == 0 &&
               sh("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                  "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf 2>/dev/null") == 0;
        if (!made) return;
        server = std::make_unique<httplib::SSLServer>((dir / "srv.pem").c_str(), (dir / "srv.key").c_str());
        server->Post("/v1/answers", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            answers.push_back(req.body);
            res.set_content("{}", "application/json");
        });
        server->Post("/v1/bug", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            bugs.push_back(req);
            res.set_content(R"({"sent":true})", "application/json");
        });
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
    ~FeedbackServer() {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
};

// The lightest pixel of a screenshot inside `area`, as HSL lightness (0–255).
int lightestIn(const QImage& shot, const QRect& area) {
    int lightest = 0;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            lightest = std::max(lightest, shot.pixelColor(x, y).lightness());
    return lightest;
}

TEST_F(MainWindowDesktopTest, HomeCardsDealTurnAndReachTheFeedbackService) {
    FeedbackServer service(scratch_);
    ASSERT_TRUE(service.made);
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    {
        auto container = orvel::history::HistoryStoreContainer::open(data / "default.store");
        ASSERT_TRUE(container);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 1001; ++i) {
            orvel::history::Transcription::Init init;
            init.text = i == 0 ? "Quetzalcoatl marmalade zeppelin went over the hills and far away"
                               : "Orvel took this note for me in the quiet morning today";
            init.duration = 6;
            context->insert(orvel::history::Transcription::make(init, now - std::chrono::minutes(i)));
        }
        ASSERT_TRUE(context->save());
    }
    writeProfile(home, R"(, "homeCards.feedbackServiceURL": "https://127.0.0.1:)" + std::to_string(service.port) +
                           R"(/v1", "FeedbackServiceCAFile": ")" + (service.dir / "ca.pem").string() + "\"");

    // Animations twenty times slower, so that a moment of the turn can be caught on screen; the
    // desktop's own motion setting is the home's own (GSettings in a key file there: animations on
    // until the test switches them off).
    ShellProgram shell(home, {}, {"ORVEL_SLOWDOWN=20", "GSETTINGS_BACKEND=keyfile"});
    openMainWindowFromTray(home);
    std::optional<Element> hand;
    ASSERT_TRUE(eventually([&] { return (hand = tree_.first(shell.pid(), "Home cards")).has_value(); }, 30s))
        << readWholeFile(home / "program.log");
    std::this_thread::sleep_for(500ms);
    screenshot("cards-hand.png");
    const auto cardPoint = [&](int position) {
        return std::to_string(hand->x + 26 + position * 130 + 74) + " " + std::to_string(hand->y + 114 + 10 + 40);
    };
    const auto log = [&] { return readWholeFile(home / ".local/state/orvel/logs/orvel.log"); };
    // Hovering raises a card: it then shows whole, its icon included, well above its resting place
    // (the raise takes 0.16 s, 3.2 s slowed down).
    const auto hovered = Clock::now();
    sh("xdotool mousemove " + cardPoint(1) + " sleep 0.2 mousemove_relative 2 2 sleep 0.2 mousemove_relative -- -2 -2");
    // The window system's side of the hover, beside the cards' own lines.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = log();
            return text.find("hand enter questions(round: 1)") != std::string::npos &&
                   text.find("hand in window appActive=") != std::string::npos &&
                   text.find("qt enter appActive=") != std::string::npos;
        },
        30s))
        << log();
    // The screenshot once the slowed raise has had its time.
    std::this_thread::sleep_until(hovered + 3800ms);
    screenshot("cards-hover.png");

    // The survey turns over (0.52 s, slowed to 10.4 s). Mid-turn is a state the log brackets: each
    // look below is taken after the turn began and counts only when the turn had not yet ended once
    // the look was over.
    sh("xdotool click 1");
    const auto turnEnded = [&] { return log().find("card turn ended questions") != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return log().find("card turn began questions") != std::string::npos; }, 30s));
    EXPECT_FALSE(tree_.first(shell.pid(), "Submit").has_value()) << "the back's controls are live mid-turn";
    ASSERT_FALSE(turnEnded()) << "the look for Submit outlasted the 10.4 s turn; it proves nothing";
    {
        // The whole window is dimmed under the turning card, the hand too, the card that was raised
        // (now lowering) included: nothing in the upper part of the hand's frame is lighter than white
        // seen through the dimming, and each resting card is darker than on the hand's screenshot.
        // (The lower part is left out: a notice of the application's own may stand over the window's
        // bottom edge.) The screenshot is taken again until the overlay's first frame is on it.
        const QString dir = QString::fromStdString(ORVEL_SCREENSHOT_DIR);
        const QImage before(dir + "/cards-hand.png");
        ASSERT_FALSE(before.isNull());
        const QRect frame(hand->x, hand->y + 114, hand->width, 52);
        EXPECT_GT(lightestIn(before, frame), 230);
        QImage turning;
        EXPECT_TRUE(eventually(
            [&] {
                screenshot("cards-turn.png");
                turning = QImage(dir + "/cards-turn.png");
                return !turning.isNull() && lightestIn(turning, frame) < 200;
            },
            20s))
            << "never dimmed";
        ASSERT_FALSE(turnEnded()) << "the screenshot outlasted the 10.4 s turn; it proves nothing";
        for (int position : {0, 2}) {
            std::istringstream at(cardPoint(position));
            int x = 0, y = 0;
            at >> x >> y;
            EXPECT_LT(turning.pixelColor(x, y).lightness(), before.pixelColor(x, y).lightness() - 30) << position;
        }
    }
    std::optional<Element> submit;
    ASSERT_TRUE(eventually([&] { return (submit = tree_.first(shell.pid(), "Submit")).has_value(); }, 30s));
    screenshot("cards-survey.png");
    for (const char* chip : {"Web search", "Free of charge", "Studies"}) {
        auto element = tree_.first(shell.pid(), chip);
        ASSERT_TRUE(element) << chip;
        click(*element);
    }
    click(*submit);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(service.mutex);
        return !service.answers.empty();
    }));
    EXPECT_NE(service.answers[0].find("\"studies\""), std::string::npos) << service.answers[0];
    EXPECT_TRUE(eventually([&] {
        std::string settings = readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json");
        std::erase_if(settings, [](char c) { return c == ' ' || c == '\n'; });
        return settings.find("\"homeCards.answeredRounds\":[1]") != std::string::npos;
    }));
    // The turn has been seen: the desktop now asks for less motion, so the cards below open without
    // their slowed turns (the application reads the setting afresh at each move).
    fs::create_directories(home / ".config/glib-2.0/settings");
    std::ofstream(home / ".config/glib-2.0/settings/keyfile")
        << "[org/gnome/desktop/interface]\nenable-animations=false\n";
    sh("xdotool key Escape");
    std::this_thread::sleep_for(500ms);

    // The milestone: Save image writes the 784-pixel picture, Put away stores the milestone.
    ASSERT_TRUE(eventually([&] { return (hand = tree_.first(shell.pid(), "Home cards")).has_value(); }));
    sh("xdotool mousemove " + cardPoint(0) + " sleep 0.3 click 1");
    std::optional<Element> save;
    ASSERT_TRUE(eventually([&] { return (save = tree_.first(shell.pid(), "Save image")).has_value(); }, 30s));
    screenshot("cards-milestone.png");
    click(*save);
    const fs::path picture = home / "Orvel 10000.png";
    EXPECT_EQ(answerFilePanel(tree_, shell.pid(), "Save image", picture), "");
    EXPECT_TRUE(eventually([&] { return fs::exists(picture); }, 10s));
    EXPECT_TRUE(eventually([&] { return sh("identify -format %w '" + picture.string() + "' | grep -qx 784") == 0; }));
    auto putAway = tree_.first(shell.pid(), "Put away");
    ASSERT_TRUE(putAway);
    click(*putAway);
    EXPECT_TRUE(eventually([&] {
        std::string settings = readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json");
        std::erase_if(settings, [](char c) { return c == ' ' || c == '\n'; });
        return settings.find("\"homeCards.putAwayMilestone\":10000") != std::string::npos;
    }));
    std::this_thread::sleep_for(500ms);
    screenshot("cards-after.png");

    // The bug card: description, e-mail, one PNG through the file dialog and one pasted.
    ASSERT_TRUE(eventually([&] { return (hand = tree_.first(shell.pid(), "Home cards")).has_value(); }));
    sh("xdotool mousemove " + cardPoint(0) + " sleep 0.3 click 1");
    std::optional<Element> description;
    const std::string describe = "What did you do, and what happened then?";
    ASSERT_TRUE(eventually([&] { return (description = tree_.first(shell.pid(), describe)).has_value(); }, 30s));
    click(*description);
    sh("xdotool type --delay 10 'The window froze after I pasted.'");
    auto email = tree_.first(shell.pid(), "Email address");
    ASSERT_TRUE(email);
    click(*email);
    sh("xdotool type --delay 10 'anna@example.org'");
    const fs::path shot = scratch_ / "shot.png";
    sh("convert -size 640x400 xc:skyblue '" + shot.string() + "'");
    auto add = tree_.first(shell.pid(), "Add screenshot");
    ASSERT_TRUE(add);
    click(*add);
    EXPECT_EQ(answerFilePanel(tree_, shell.pid(), "Add screenshot", shot), "");
    ASSERT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Remove shot.png").has_value(); }, 10s));
    {
        static int argc = 1;
        static char name[] = "paster";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
        QImage pasted(300, 200, QImage::Format_RGB32);
        pasted.fill(Qt::darkGreen);
        // Owner changes since this process last looked bring its X time up to date: with a stale
        // time the server refuses it the clipboard.
        QCoreApplication::processEvents();
        QGuiApplication::clipboard()->setImage(pasted);
        QCoreApplication::processEvents();
        if (auto field = tree_.first(shell.pid(), describe)) click(*field);
        sh("xdotool key ctrl+v");
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end && !tree_.first(shell.pid(), "Remove Pasted image 1")) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_TRUE(tree_.first(shell.pid(), "Remove Pasted image 1").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Remove shot.png").has_value());
    screenshot("cards-bug.png");
    auto send = tree_.first(shell.pid(), "Send");
    ASSERT_TRUE(send);
    click(*send);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(service.mutex);
        return !service.bugs.empty();
    }));
    {
        std::lock_guard lock(service.mutex);
        const auto& report = service.bugs[0];
        EXPECT_EQ(report.files.count("screenshot"), 2u);
        ASSERT_TRUE(report.has_file("diagnostics"));
        EXPECT_EQ(report.get_file_value("diagnostics").content.find("Quetzalcoatl"), std::string::npos);
        EXPECT_EQ(report.get_file_value("email").content, "anna@example.org");
    }
    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Thanks, it reached us.").has_value(); }));
    screenshot("cards-bug-thanks.png");

    // With the desktop's animations switched off (GNOME's setting, here in GSettings' key file), the
    // card does not turn: the back is live at once, although a turn would take 10.4 s slowed down.
    shell.stop();
    fs::create_directories(home / ".config/glib-2.0/settings");
    std::ofstream(home / ".config/glib-2.0/settings/keyfile")
        << "[org/gnome/desktop/interface]\nenable-animations=false\n";
    ShellProgram calm(home, {}, {"ORVEL_SLOWDOWN=20", "GSETTINGS_BACKEND=keyfile"});
    openMainWindowFromTray(home);
    ASSERT_TRUE(eventually([&] { return (hand = tree_.first(calm.pid(), "Home cards")).has_value(); }, 30s));
    sh("xdotool mousemove " + cardPoint(0) + " sleep 0.3 click 1");
    EXPECT_TRUE(eventually([&] { return tree_.first(calm.pid(), describe).has_value(); }, 4s));
    screenshot("cards-reduce-motion.png");
}

}  // namespace
