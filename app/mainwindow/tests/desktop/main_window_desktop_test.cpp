// The main window on the test desktop, driven as a user would: controls are found by their
// accessible names over AT-SPI and clicked or hovered with xdotool. A stand-in window shows the
// sidebar's choice surviving a restart, the modal card going away on Escape and on a backdrop
// click, a help popover opening on rest, pinning on click and closing on Escape, and a copy button
// filling the clipboard. OrvelShell over a seeded history and dictionary shows the Home figures,
// the readiness once its engine answers, and the learned words. Screenshots go to the build's
// screenshots folder.
#include <gtest/gtest.h>

#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/history/history_store_container.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void screenshot(const std::string& name) {
    fs::create_directories(ORVEL_SCREENSHOT_DIR);
    sh(std::string("import -window root '") + ORVEL_SCREENSHOT_DIR + "/" + name + "'");
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// An accessible element of one process, found by its name, with its place on screen.
struct Element {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

class AccessibilityTree {
public:
    // Every element of the process whose name starts with `prefix`.
    std::vector<Element> find(pid_t pid, const std::string& prefix) {
        // Joined at first use, inside the test desktop only (a skipped test touches no bus).
        static const bool joined = (atspi_init(), true);
        (void)joined;
        std::vector<Element> found;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const int apps = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < apps; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            if (static_cast<pid_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) walk(app, prefix, found, 0);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return found;
    }
    std::optional<Element> first(pid_t pid, const std::string& prefix) {
        auto all = find(pid, prefix);
        for (const auto& element : all)
            if (element.width > 0 && element.height > 0) return element;
        return std::nullopt;
    }

private:
    void walk(AtspiAccessible* node, const std::string& prefix, std::vector<Element>& found, int depth) {
        if (depth > 40) return;
        if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
            const std::string text = name;
            g_free(name);
            if (text.rfind(prefix, 0) == 0) {
                Element element{text};
                if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
                    if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                        element.x = rect->x;
                        element.y = rect->y;
                        element.width = rect->width;
                        element.height = rect->height;
                        g_free(rect);
                    }
                    g_object_unref(component);
                }
                found.push_back(element);
            }
        }
        const int children = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child) continue;
            walk(child, prefix, found, depth + 1);
            g_object_unref(child);
        }
    }
};

void moveTo(const Element& element) {
    sh("xdotool mousemove " + std::to_string(element.centreX()) + " " + std::to_string(element.centreY()));
}
void click(const Element& element) {
    moveTo(element);
    std::this_thread::sleep_for(150ms);
    sh("xdotool click 1");
}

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
                if (entry.rfind("XCTestConfigurationFilePath=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
                    entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                    entry.rfind("XDG_STATE_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0)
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

bool stateHas(Program& window, const std::string& part) { return window.ask("state?").find(part) != std::string::npos; }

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
    EXPECT_NE(readFile(home / ".config/orvel/com.orvelapp.orvel.shell.json").find("\"history\""), std::string::npos);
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
    // A click on the card itself keeps it.
    std::optional<Element> card;
    ASSERT_TRUE(eventually([&] { return (card = tree_.first(window.pid(), "Dialog")).has_value(); }));
    sh("xdotool mousemove " + std::to_string(card->x + card->width - 10) + " " + std::to_string(card->y + card->height - 10) +
       " click 1");
    std::this_thread::sleep_for(300ms);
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
    // Pinned: leaving the button does not close it.
    sh("xdotool mousemove_relative 0 120");
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(stateHas(window, "popover=a pinned=1"));
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return stateHas(window, "popover=- pinned=0"); }));
}

TEST_F(MainWindowDesktopTest, CopyButtonFillsTheClipboardAndConfirms) {
    Program window(ORVEL_PIECES_WINDOW, scratch_ / "home");
    ASSERT_EQ(window.line(), "ready");
    std::optional<Element> row;
    ASSERT_TRUE(eventually([&] { return (row = tree_.first(window.pid(), "A dictated sentence to copy")).has_value(); }));
    moveTo(*row);
    std::optional<Element> copy;
    ASSERT_TRUE(eventually([&] { return (copy = tree_.first(window.pid(), "Copy")).has_value(); }));
    click(*copy);
    ASSERT_TRUE(eventually([&] { return stateHas(window, "copied=1"); }));
    int argc = 1;
    char name[] = "reader";
    char* argv[] = {name, nullptr};
    QGuiApplication reader(argc, argv);
    EXPECT_TRUE(eventually([&] {
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard) == "A dictated sentence to copy";
    }));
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

TEST_F(MainWindowDesktopTest, HomeShowsUsageReadinessAndLearnedWordsFromTheStores) {
    const fs::path home = scratch_ / "home";
    const fs::path data = home / ".local/share/com.orvelapp.orvel";
    fs::create_directories(data);
    seedHistory(data / "default.store", 3);
    seedDictionary(data / "dictionary.store");
    fs::create_directories(home / ".config/orvel");
    // Set up, tray only: the window waits for the tray's "Open Main Window". A stored page that does
    // not exist yet opens Home and is kept.
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.hasCompletedOnboarding": true, "ShellIsMenuBarOnly": true, "ScreenContextConsentGranted": true,)"
        << R"( "shell.sidebar.selection": "history"})";

    Program shell(ORVEL_SHELL_PROGRAM, home);
    // The tray icon sits at the right end of the tray strip at the top right; a click on it opens the
    // main window.
    auto visibleWindow = [] {
        FILE* pipe = ::popen("xdotool search --onlyvisible --name '^Orvel$' 2>/dev/null", "r");
        char buffer[128] = {0};
        const bool found = pipe && std::fgets(buffer, sizeof buffer, pipe) != nullptr;
        if (pipe) ::pclose(pipe);
        return found;
    };
    ASSERT_TRUE(eventually([&] { return fs::exists(home / ".local/state/orvel/logs/orvel-delivery.log"); }, 60s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(visibleWindow()) << "tray only: no window at launch";
    ASSERT_TRUE(eventually([&] {
        FILE* pipe = ::popen("xdotool getdisplaygeometry", "r");
        int width = 0, height = 0;
        const int read = pipe ? std::fscanf(pipe, "%d %d", &width, &height) : 0;
        if (pipe) ::pclose(pipe);
        if (read != 2) return false;
        sh("xdotool mousemove " + std::to_string(width - 12) + " 12 sleep 0.3 click 1");
        return eventually(visibleWindow, 3s);
    }, 60s)) << readFile(home / "program.log");

    std::string geometry;
    ASSERT_TRUE(eventually([&] {
        FILE* pipe = ::popen("xdotool search --onlyvisible --name '^Orvel$' getwindowgeometry 2>/dev/null", "r");
        char buffer[512] = {0};
        geometry.clear();
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) geometry += buffer;
        if (pipe) ::pclose(pipe);
        return geometry.find("900x600") != std::string::npos;
    })) << geometry;

    EXPECT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Moments of your voice: 3").has_value(); }))
        << readFile(home / "program.log");
    EXPECT_TRUE(tree_.first(shell.pid(), "Active days: 3").has_value());
    EXPECT_TRUE(tree_.first(shell.pid(), "Current streak: 3").has_value());
    // The accessibility reminder's Turn On switches the session's accessibility on, if it is off.
    if (auto turnOn = tree_.first(shell.pid(), "Turn On Accessibility")) click(*turnOn);
    EXPECT_TRUE(eventually([&] {
        return tree_.first(shell.pid(), "Microphone, Screen Recording and the engine are all ready").has_value();
    }, 90s)) << readFile(home / "program.log");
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

    // Settings: the privacy link and the licence notices, in the modal card.
    auto settings = tree_.first(shell.pid(), "Settings");
    ASSERT_TRUE(settings);
    click(*settings);
    std::optional<Element> licenses;
    ASSERT_TRUE(eventually([&] { return (licenses = tree_.first(shell.pid(), "Open Source Licenses")).has_value(); }));
    EXPECT_TRUE(tree_.first(shell.pid(), "Privacy Policy").has_value());
    click(*licenses);
    ASSERT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Back to General").has_value(); }));
    std::this_thread::sleep_for(300ms);
    screenshot("settings-notices.png");
    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return !tree_.first(shell.pid(), "Back to General").has_value(); }));

    // Only Home exists yet: the stored choice of another page is left as it was.
    shell.stop();
    EXPECT_NE(readFile(home / ".config/orvel/com.orvelapp.orvel.shell.json").find("\"history\""), std::string::npos);
}

}  // namespace
