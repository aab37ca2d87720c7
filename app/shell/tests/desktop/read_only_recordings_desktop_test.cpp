// The recordings folder turned read-only in the middle of a dictation (a read-only bind mount, which
// refuses root too), then a quit, the folder mended and a relaunch: the row filed without its
// recording gets it back at the launch, nothing is filed a second time, and the launch says nothing
// of a dictation cut short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "app/runtime/xdg_paths.h"
#include "app/store/file_url.h"
#include "orvel_build_paths.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_program.h"
#include "testsupport/sqlite_file.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::historyRowCount;
using orvel::testsupport::readWholeFile;

// A folder bound over itself read-only until `end()`: writes into it fail with EROFS for every
// account, while the folders around it stay writable.
class ReadOnlyBind {
public:
    // Two mount calls are needed because Linux ignores the read-only flag on the call that creates
    // a bind: the first lays the folder over itself, the second remounts that bind read-only.
    // Failure of either leaves the object unbound with the reason in `error_`.
    explicit ReadOnlyBind(const fs::path& folder) : folder_(folder) {
        bound_ = ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (bound_ && ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            // The reason is saved before `end()`, whose unmount may overwrite errno. `end()` then
            // takes down the writable bind that the first call left.
            error_ = std::strerror(errno);
            end();
        } else if (!bound_) {
            error_ = std::strerror(errno);
        }
    }
    ~ReadOnlyBind() { end(); }
    // A copy would detach the same folder from its own destructor, so copying is ruled out.
    ReadOnlyBind(const ReadOnlyBind&) = delete;
    ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
    // True only once both mounts succeeded and until `end()`, since a failed remount clears
    // `bound_` too.
    bool readOnly() const { return bound_; }
    const std::string& error() const { return error_; }
    // Can be called twice: the second call finds `bound_` false and does nothing. The lazy detach
    // succeeds even while a process still has files open in the folder.
    void end() {
        if (bound_) ::umount2(folder_.c_str(), MNT_DETACH);
        bound_ = false;
    }

private:
    fs::path folder_;
    bool bound_ = false;
    std::string error_;
};

constexpr const char* kSpokenWords = "hello world orvel dictation test the quick brown fox we need more";

TEST(ReadOnlyRecordingsDesktopTest, ARecordingKeptAsideAtTheQuitJoinsItsRowAtTheNextLaunch) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-read-only-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    const fs::path runtimeFolder = scratch / "run";
    const fs::path recordings = home / ".local/share/com.orvelapp.orvel/Recordings";
    // Lies under the XDG_RUNTIME_DIR handed to the application, outside the bound folder, so it
    // stays writable while `recordings` is not.
    const fs::path spare = runtimeFolder / "orvel/Recordings";
    // The folder has to exist before the test binds it, as a mount needs an existing target.
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(recordings));
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(runtimeFolder));
    const fs::path speech = orvel::testsupport::tonesFor(scratch, kSpokenWords);
    const std::string settings = orvel::testsupport::ShellProgram::pastTheSetupGuide(
        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})");
    const std::vector<std::string> environment{"ORVEL_SPEECH_BACKEND=test-tones",
                                               "XDG_RUNTIME_DIR=" + runtimeFolder.string()};
    // A row whose URL is NULL reads as "-", which tells a row filed without its recording from one
    // that has it.
    const std::string recordingOf = "SELECT IFNULL(ZAUDIOFILEURL, '-') FROM ZTRANSCRIPTION";
    {
        orvel::testsupport::ShellProgram shell(home, settings, environment);
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string key = orvel::testsupport::recordingKey();
        orvel::testsupport::sh("xdotool keydown " + key);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s))
            << shell.deliveryLogText();
        // Bound only after the log shows listening, so the dictation begins with a writable
        // folder. Declared after `shell`, it is destroyed first, also when an assertion returns
        // early.
        ReadOnlyBind readOnly(recordings);
        ASSERT_TRUE(readOnly.readOnly()) << readOnly.error();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        std::this_thread::sleep_for(1s);  // the key let go a moment after the last word, as a user does
        orvel::testsupport::sh("xdotool keyup " + key);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("kept aside trouble=read-only spare=yes"); }, 90s))
            << shell.deliveryLogText() << shell.output();
        EXPECT_EQ(historyRowCount(shell.historyStore()), 1);
        EXPECT_EQ(orvel::testsupport::firstValueOnFile(shell.historyStore(), recordingOf), "-");

        // Waiting for the exit keeps the folder read-only until the application is gone, so it
        // cannot move the recording back before the relaunch.
        ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
        const auto status = shell.waitForExit(15s);
        ASSERT_TRUE(status) << shell.output();
        EXPECT_EQ(historyRowCount(shell.historyStore()), 1);
    }  // the folder mended
    {
        // The same home and runtime folder as before, so this launch finds the first one's history
        // and the recording kept in `spare`.
        orvel::testsupport::ShellProgram shell(home, settings, environment);
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLogHas("a recording kept aside is filed with its row"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText();
        EXPECT_EQ(historyRowCount(shell.historyStore()), 1) << shell.deliveryLogText();
        const std::string url = orvel::testsupport::firstValueOnFile(shell.historyStore(), recordingOf);
        ASSERT_NE(url, "-");
        // A URL in the row is not enough: it must parse to a path, and a file must exist there.
        const auto file = orvel::store::FileURL::path(url);
        EXPECT_TRUE(file && fs::exists(*file)) << url;
        EXPECT_FALSE(shell.deliveryLogHas("history: recovered an unfinished dictation")) << shell.deliveryLogText();
        EXPECT_EQ(shell.output().find("transcribed what you were saying"), std::string::npos) << shell.output();
        std::error_code none;
        // With an error code, `is_empty` returns false for a folder that does not exist, so
        // absence is accepted separately. Either way no recording is left in the spare folder.
        EXPECT_TRUE(fs::is_empty(spare / "Aside", none) || !fs::exists(spare / "Aside"));
        EXPECT_TRUE(!fs::exists(spare / "Unfinished") || fs::is_empty(spare / "Unfinished", none));
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
