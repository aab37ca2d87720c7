// The single-copy gate over real local sockets (no desktop needed): a socket left by an ended copy is
// replaced, a live one never is, and asking and listening are one step under the lock, so a copy
// that starts listening while another waits is asked, not replaced.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "app/shell/instance_folder.h"
#include "app/shell/qt/single_instance_gate.h"
#include "testsupport/desktop_driver.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        folder_ = fs::temp_directory_path() / ("orvel-gate-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        path_ = SingleInstanceGate::socketPath(folder_, "/home/someone/.local/share/com.orvelapp.orvel");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // A socket file nobody listens on any more, as a copy that was killed leaves it.
    void leaveStaleSocket() {
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.toUtf8().constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    static bool processUntil(const std::function<bool()>& done) {
        return testsupport::eventually([&] {
            QCoreApplication::processEvents();
            return done();
        }, std::chrono::seconds(5));
    }

    int argc_ = 1;
    char name_[8] = "gate";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    fs::path folder_;
    QString path_;
};

TEST_F(SingleInstanceGateTest, AnEndedCopysSocketIsReplacedAndALiveOneIsAskedInstead) {
    leaveStaleSocket();
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(path_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);

    SingleInstanceGate second;
    EXPECT_EQ(second.claim(path_, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; })) << "the running copy was asked to show itself";

    // The first copy still owns the socket: a third launch reaches it too.
    SingleInstanceGate third;
    EXPECT_EQ(third.claim(path_, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 2; }));
}

// A later launch hands the running copy its launcher's startup id, so the copy can take the focus
// with it; an id that could break the request line is dropped, and the show still comes.
TEST_F(SingleInstanceGateTest, ALaterLaunchForwardsItsStartupIdWithTheShow) {
    std::vector<std::string> shown;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(path_, [&](const std::string& startupId) { shown.push_back(startupId); }),
              SingleInstanceGate::Claim::listening);
    const std::vector<std::pair<std::string, std::string>> launches = {
        {"xfce4-panel-1234-host-orvel_TIME98765", "xfce4-panel-1234-host-orvel_TIME98765"},
        {"", ""},
        {"two words", ""},
    };
    for (const auto& [sent, received] : launches) {
        SCOPED_TRACE(sent);
        SingleInstanceGate later;
        const std::size_t before = shown.size();
        EXPECT_EQ(later.claim(path_, [](const std::string&) {}, sent), SingleInstanceGate::Claim::shownRunning);
        ASSERT_TRUE(processUntil([&] { return shown.size() == before + 1; }));
        EXPECT_EQ(shown.back(), received);
    }
}

// The launcher's id is read from the environment: the X startup id first, else the activation token.
TEST(SingleInstanceStartupId, TheStartupIdComesBeforeTheActivationToken) {
    struct Case {
        const char* startupId;
        const char* token;
        const char* expected;
    };
    const Case cases[] = {
        {"launcher_TIME42", "wayland-token", "launcher_TIME42"},
        {nullptr, "wayland-token", "wayland-token"},
        {"bad\nid", nullptr, ""},
        {nullptr, nullptr, ""},
    };
    const auto put = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    for (const auto& c : cases) {
        put("DESKTOP_STARTUP_ID", c.startupId);
        put("XDG_ACTIVATION_TOKEN", c.token);
        EXPECT_EQ(SingleInstanceGate::launchStartupId(), c.expected) << (c.startupId ? c.startupId : "-");
    }
    ::unsetenv("DESKTOP_STARTUP_ID");
    ::unsetenv("XDG_ACTIVATION_TOKEN");
}

// A copy between its question and its listening (here: the test, holding the lock) is waited for,
// and once it listens the waiting launch asks it instead of replacing its socket.
TEST_F(SingleInstanceGateTest, ALaunchWaitsForACopyBetweenAskingAndListening) {
    leaveStaleSocket();
    auto lock = std::make_unique<InstanceLock>(fs::path(path_.toStdString()).replace_extension(".lock"));
    ASSERT_TRUE(lock->held());
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstanceGate gate;
        outcome = static_cast<int>(gate.claim(path_, [] {}));
    });
    // The later launch has opened the lock file beside the test's own and waits for the lock.
    const fs::path lockFile = fs::path(path_.toStdString()).replace_extension(".lock");
    EXPECT_TRUE(testsupport::eventually([&] {
        int open = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            open += fs::read_symlink(entry.path(), error) == lockFile;
        }
        return open >= 2;
    }, std::chrono::seconds(4)));
    EXPECT_EQ(outcome, -1);
    QLocalServer::removeServer(path_);
    QLocalServer running;
    ASSERT_TRUE(running.listen(path_));
    lock.reset();
    later.join();
    EXPECT_EQ(outcome, static_cast<int>(SingleInstanceGate::Claim::shownRunning));
    EXPECT_TRUE(running.isListening());
    EXPECT_TRUE(running.waitForNewConnection(1000)) << "the running copy's own socket was asked";
}

// Without a private runtime folder the gate still works when another account has planted the old
// fallback name in the shared temporary folder: the socket goes into the user's own state folder.
TEST_F(SingleInstanceGateTest, APlantedTemporaryFolderDoesNotSwitchTheGateOff) {
    const fs::path shared = folder_ / "tmp";
    const fs::path state = folder_ / "state";
    fs::create_directories(shared / "elsewhere");
    fs::create_directory_symlink(shared / "elsewhere", shared / ("orvel-" + std::to_string(::geteuid())));
    const auto restore = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime ? runtime : "";
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp ? tmp : "";
    const char* stateHome = std::getenv("XDG_STATE_HOME");
    const std::string savedState = stateHome ? stateHome : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", shared.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const QString path = SingleInstanceGate::liveSocketPath();
    restore("XDG_RUNTIME_DIR", runtime ? savedRuntime.c_str() : nullptr);
    restore("TMPDIR", tmp ? savedTmp.c_str() : nullptr);
    restore("XDG_STATE_HOME", stateHome ? savedState.c_str() : nullptr);

    ASSERT_FALSE(path.isEmpty()) << "the gate was switched off";
    EXPECT_EQ(fs::path(path.toStdString()).parent_path(), state / "orvel" / "instance");
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(path, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    SingleInstanceGate second;
    EXPECT_EQ(second.claim(path, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
}

// A copy that hangs holding the lock does not hold every later launch: the claim gives up in time.
TEST_F(SingleInstanceGateTest, ALaunchWaitsForTheLockOnlySoLong) {
    auto lock = std::make_unique<InstanceLock>(fs::path(path_.toStdString()).replace_extension(".lock"));
    ASSERT_TRUE(lock->held());
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstanceGate gate;
        outcome = static_cast<int>(gate.claim(path_, [] {}, std::chrono::milliseconds(300)));
    });
    const bool ended = testsupport::eventually([&] { return outcome != -1; }, std::chrono::seconds(5));
    lock.reset();  // lets a launch that waits without end go, so the test itself ends
    later.join();
    EXPECT_TRUE(ended) << "the launch still waited for the lock";
    EXPECT_EQ(outcome, static_cast<int>(SingleInstanceGate::Claim::failed));
}

}  // namespace
}  // namespace orvel::shell
