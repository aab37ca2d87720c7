// A quit while the engine restarts or starts, with a dictation waiting for it: the engine is killed
// (SIGKILL) and the user quits during its restart back-off, or once its next start is under way, by
// Ctrl+Q or with SIGTERM. The application ends within 3 s with status 0 each time. The restarted
// engine holds its start (a stand-in that never answers), so "during its start" is a state, not a
// moment to hit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "orvel_build_paths.h"
#include "testsupport/desktop_driver.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::DesktopProgram;
using orvel::testsupport::eventually;
using orvel::testsupport::readWholeFile;

constexpr auto kQuitLimit = 3s;
constexpr const char* kEngine = "Contents/Resources/engine-runtime/bin/OrvelEngine";
constexpr const char* kShell = "Contents/MacOS/OrvelShell";

enum class Phase { backOff, start };
enum class Quit { ctrlQ, sigterm };

// A bundle that mirrors the built one, with a copy of the engine of its own (the application
// trusts only an engine that runs its bundle's file) and the application as a file of its own, so
// that the application started from it finds this bundle as its own (a link of the file where the
// folders allow one).
fs::path bundleOfItsOwn(const fs::path& scratch) {
    const fs::path bundle = scratch / "Orvel.app";
    orvel::testsupport::sh("cp -as '" + std::string(ORVEL_SHELL_BUNDLE) + "' '" + bundle.string() + "'");
    const fs::path real = fs::canonical(fs::path(ORVEL_SHELL_BUNDLE) / kEngine);
    orvel::testsupport::sh("cp --remove-destination '" + real.string() + "' '" + (bundle / kEngine).string() + "'");
    const std::string shell = fs::canonical(fs::path(ORVEL_SHELL_BUNDLE) / kShell).string();
    const std::string own = (bundle / kShell).string();
    orvel::testsupport::sh("cp -l --remove-destination '" + shell + "' '" + own +
                           "' 2>/dev/null || cp --remove-destination '" + shell + "' '" + own + "'");
    return bundle;
}

// From now on an engine started from `bundle` holds its start for a minute without answering.
void holdLaterStarts(const fs::path& bundle, const fs::path& marker) {
    const fs::path staged = bundle / (std::string(kEngine) + ".holding");
    std::ofstream(staged) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexec sleep 60\n";
    ::chmod(staged.c_str(), 0755);
    fs::rename(staged, bundle / kEngine);
}

class QuitDuringEngineRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-quit-restart-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        // What is said does not matter, only that a dictation waits: two words are enough.
        speech_ = orvel::testsupport::tonesFor(scratch_, "hello world");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path scratch_;
    fs::path speech_;
};

TEST_F(QuitDuringEngineRestartTest, TheApplicationEndsWithinThreeSecondsWhileADictationWaits) {
    ASSERT_TRUE(fs::exists(speech_));
    for (const Phase phase : {Phase::backOff, Phase::start}) {
        for (const Quit quit : {Quit::ctrlQ, Quit::sigterm}) {
            const std::string name = std::string(phase == Phase::backOff ? "back-off" : "start") + "-" +
                                     (quit == Quit::ctrlQ ? "ctrl-q" : "sigterm");
            SCOPED_TRACE(name);
            const fs::path run = scratch_ / name;
            const fs::path home = run / "home";
            fs::create_directories(home / ".config/orvel");
            std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
                << R"({"shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true,)"
                << R"( "shell.updateConsentRevision": 2, "primaryRecordingShortcutMode": "hold",)"
                << R"( "InputMode": "wholeDictation"})";
            const fs::path bundle = bundleOfItsOwn(run);
            DesktopProgram shell((bundle / kShell).string(), home, {"ORVEL_SPEECH_BACKEND=test-tones"});
            const fs::path deliveryLog = home / ".local/state/orvel/logs/orvel-delivery.log";
            const std::string healthy = "lifecycle: spawn healthy pid=";
            ASSERT_TRUE(eventually([&] { return readWholeFile(deliveryLog).find(healthy) != std::string::npos; }, 60s))
                << shell.log();
            const std::string log = readWholeFile(deliveryLog);
            const pid_t engine = std::atoi(log.c_str() + log.find(healthy) + healthy.size());
            ASSERT_GT(engine, 0);

            const std::string key = orvel::testsupport::keyCode(XK_Alt_R);
            const auto exited = [&] {
                return readWholeFile(deliveryLog).find("lifecycle: engine exited unexpectedly") != std::string::npos;
            };
            if (phase == Phase::backOff) {
                // The engine dies while the key is held: the release hands the dictation to an
                // engine that is still in its 1 s back-off.
                orvel::testsupport::sh("xdotool keydown " + key);
                {
                    orvel::testsupport::PacedMicrophone microphone(speech_);
                    ASSERT_TRUE(microphone.playing());
                    microphone.waitUntilDone();
                }
                ::kill(engine, SIGKILL);
                holdLaterStarts(bundle, run / "engine-holding");
                orvel::testsupport::sh("xdotool keyup " + key);
                ASSERT_TRUE(eventually(exited, 5s)) << shell.log() << "\ndelivery log:\n" << readWholeFile(deliveryLog);
            } else {
                // The next start is under way and never answers; the dictation waits for it.
                ::kill(engine, SIGKILL);
                holdLaterStarts(bundle, run / "engine-holding");
                ASSERT_TRUE(eventually([&] { return fs::exists(run / "engine-holding"); }, 10s)) << shell.log();
                ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech_));
                ASSERT_TRUE(eventually(
                    [&] { return readWholeFile(deliveryLog).find("pill stage: transcribing") != std::string::npos; },
                    10s))
                    << readWholeFile(deliveryLog);
            }

            if (quit == Quit::ctrlQ) {
                // Ctrl+Q reaches the application only through its window in front: that is a state to
                // wait for, and the clock starts once it holds.
                orvel::testsupport::sh(
                    "xdotool search --onlyvisible --name '^Orvel$' windowactivate --sync >/dev/null 2>&1");
                ASSERT_TRUE(eventually(
                    [] {
                        return orvel::testsupport::sh("xdotool getactivewindow getwindowname | grep -qx Orvel") == 0;
                    },
                    5s))
                    << "the main window never came to the front";
            }
            const auto asked = std::chrono::steady_clock::now();
            if (quit == Quit::ctrlQ) {
                orvel::testsupport::sh("xdotool key ctrl+q");
            } else {
                ::kill(shell.pid(), SIGTERM);
            }
            const bool ended = eventually([&] { return shell.ended(); }, kQuitLimit);
            EXPECT_TRUE(ended) << "still running "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()
                               << " ms after the quit\n"
                               << shell.log() << "\ndelivery log:\n"
                               << readWholeFile(deliveryLog);
            if (ended) {
                const int status = shell.exitStatus().value_or(-1);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
        }
    }
}

}  // namespace
