// The single-copy gate over real local sockets (no desktop needed): a socket left by an ended copy is
// replaced, a live one never is, and asking and listening are one step under the lock, so a copy
// that starts listening while another waits is asked, not replaced. A folder too long for a socket
// path still keeps one copy, and a client that is no later launch holds nothing for long. Another
// account can neither take the copy's name nor cost it much; a removed key or socket file never lets
// a second copy start.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalServer>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "app/launch/instance_folder.h"
#include "app/launch/qt/single_instance_gate.h"
#include "app/runtime/app_support_location.h"
#include "testsupport/desktop_driver.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;

class SingleInstanceGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        folder_ = fs::temp_directory_path() / ("orvel-gate-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all);
        const auto address =
            SingleInstanceGate::socketAddress(folder_, "/home/someone/.local/share/com.orvelapp.orvel");
        ASSERT_TRUE(address && !address->abstract);
        address_ = *address;
        path_ = address_.name;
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
        return testsupport::eventually(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            std::chrono::seconds(5));
    }

    int argc_ = 1;
    char name_[8] = "gate";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    // A client of the listening socket as any program of this user could be: connected, sending
    // what the test says.
    int rawClient() const {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.toUtf8().constData(), sizeof address.sun_path - 1);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            return -1;
        }
        return client;
    }
    // Whether the gate has closed its end of `client` (a read sees the end, or the connection fails).
    static bool closedByGate(int client) {
        char byte;
        const ssize_t n = ::recv(client, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    fs::path folder_;
    SingleInstanceGate::Address address_;
    QString path_;
};

TEST_F(SingleInstanceGateTest, AnEndedCopysSocketIsReplacedAndALiveOneIsAskedInstead) {
    leaveStaleSocket();
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(address_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);

    SingleInstanceGate second;
    EXPECT_EQ(second.claim(address_, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; })) << "the running copy was asked to show itself";

    // The first copy still owns the socket: a third launch reaches it too.
    SingleInstanceGate third;
    EXPECT_EQ(third.claim(address_, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 2; }));
}

// A launch that finds the socket file gone before the running copy has noticed waits for the copy to
// make it again, and lets the lock go meanwhile: the copy needs that lock to make it.
TEST_F(SingleInstanceGateTest, ALaunchThatFindsTheSocketGoneBeforeTheCopyNoticesEndsAtIt) {
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(address_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    // The later launch opens the running copy's record once it holds the lock; the running copy
    // hears of the removal only after that.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, address_.runningFile.c_str(), IN_OPEN), 0);
    ASSERT_TRUE(fs::remove(path_.toStdString()));
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstanceGate gate;
        outcome = static_cast<int>(gate.claim(address_, [] {}));
    });
    pollfd opened{watch, POLLIN, 0};
    EXPECT_EQ(::poll(&opened, 1, 5000), 1) << "the later launch never reached the record";
    ::close(watch);
    processUntil([&] { return outcome != -1; });
    later.join();
    EXPECT_EQ(static_cast<SingleInstanceGate::Claim>(outcome.load()), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; })) << "the running copy was not asked";
}

// A later launch hands the running copy its launcher's startup id, so the copy can take the focus
// with it; an id that could break the request line is dropped, and the show still comes.
TEST_F(SingleInstanceGateTest, ALaterLaunchForwardsItsStartupIdWithTheShow) {
    std::vector<std::string> shown;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(address_, [&](const std::string& startupId) { shown.push_back(startupId); }),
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
        EXPECT_EQ(later.claim(
                      address_, [](const std::string&) {}, sent),
                  SingleInstanceGate::Claim::shownRunning);
        ASSERT_TRUE(processUntil([&] { return shown.size() == before + 1; }));
        EXPECT_EQ(shown.back(), received);
    }
}

// A later launch with a dictation command hands the running copy the command instead of a show; a
// line that is no command word is dropped, and a launch with a word that could break the line sends
// nothing.
TEST_F(SingleInstanceGateTest, ALaterLaunchWithACommandHasTheRunningCopyRunItInsteadOfShowing) {
    int shown = 0;
    std::vector<std::string> commands;
    SingleInstanceGate first;
    first.onDictationCommand([&](const std::string& word) { commands.push_back(word); });
    ASSERT_EQ(first.claim(address_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    for (const std::string word : {"toggle", "stop", "paste-last"}) {
        SingleInstanceGate later;
        EXPECT_EQ(later.claimWithCommand(
                      address_, [](const std::string&) {}, word),
                  SingleInstanceGate::Claim::shownRunning);
    }
    ASSERT_TRUE(processUntil([&] { return commands.size() == 3; }));
    EXPECT_EQ(commands, (std::vector<std::string>{"toggle", "stop", "paste-last"}));
    for (const char* line : {"dictation Toggle\n", "dictation\n", "dictation start now\n", "dictation -\n"}) {
        const int client = rawClient();
        ASSERT_GE(client, 0);
        ASSERT_EQ(::send(client, line, std::strlen(line), MSG_NOSIGNAL), static_cast<ssize_t>(std::strlen(line)));
        EXPECT_TRUE(processUntil([&] { return closedByGate(client); })) << line;
        ::close(client);
    }
    SingleInstanceGate broken;
    EXPECT_EQ(broken.claimWithCommand(
                  address_, [](const std::string&) {}, "start\nshow"),
              SingleInstanceGate::Claim::failed);
    SingleInstanceGate shows;
    EXPECT_EQ(shows.claim(address_, [] {}), SingleInstanceGate::Claim::shownRunning);
    ASSERT_TRUE(processUntil([&] { return shown == 1; }));
    EXPECT_EQ(commands.size(), 3u);
}

// The launcher's id is read from the environment: the X startup id first, else the activation token.
// A copy that ends cleanly leaves none of its files behind, and the next launch listens at once.
TEST_F(SingleInstanceGateTest, ACleanEndLeavesNoFileOfTheGate) {
    const auto leftOver = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        return names;
    };
    {
        SingleInstanceGate first;
        ASSERT_EQ(first.claim(address_, [] {}), SingleInstanceGate::Claim::listening);
        ASSERT_EQ(leftOver().size(), 3u);  // the lock, the running record and the socket
        first.release();
        EXPECT_EQ(leftOver(), std::vector<std::string>{});
    }
    SingleInstanceGate next;
    EXPECT_EQ(next.claim(address_, [] {}), SingleInstanceGate::Claim::listening);
    SingleInstanceGate another;
    EXPECT_EQ(another.claim(address_, [] {}), SingleInstanceGate::Claim::shownRunning);
}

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
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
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
    auto lock = std::make_unique<InstanceLock>(address_.lockFile);
    ASSERT_TRUE(lock->held());
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstanceGate gate;
        outcome = static_cast<int>(gate.claim(address_, [] {}));
    });
    // The later launch has opened the lock file beside the test's own and waits for the lock.
    const fs::path lockFile = address_.lockFile;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            int open = 0;
            for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                open += fs::read_symlink(entry.path(), error) == lockFile;
            }
            return open >= 2;
        },
        std::chrono::seconds(4)));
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

// The system address with no runtime folder, and the state folder `state`.
std::optional<SingleInstanceGate::Address> systemAddressWithout(const fs::path& state, const fs::path& shared) {
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    };
    const auto runtime = saved("XDG_RUNTIME_DIR"), tmp = saved("TMPDIR"), stateHome = saved("XDG_STATE_HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", shared.c_str(), 1);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    const auto address = SingleInstanceGate::systemAddress(runtime::AppSupportLocation::containerURL());
    restore("XDG_RUNTIME_DIR", runtime);
    restore("TMPDIR", tmp);
    restore("XDG_STATE_HOME", stateHome);
    return address;
}

// Without a private runtime folder the gate still works when another account has planted the old
// fallback name in the shared temporary folder: the socket goes into the user's own state folder.
TEST_F(SingleInstanceGateTest, APlantedTemporaryFolderDoesNotSwitchTheGateOff) {
    const fs::path shared = folder_ / "tmp";
    const fs::path state = folder_ / "state";
    fs::create_directories(shared / "elsewhere");
    fs::create_directory_symlink(shared / "elsewhere", shared / ("orvel-" + std::to_string(::geteuid())));
    const auto address = systemAddressWithout(state, shared);

    ASSERT_TRUE(address) << "the gate was switched off";
    EXPECT_FALSE(address->abstract);
    EXPECT_EQ(fs::path(address->name.toStdString()).parent_path(), state / "orvel" / "instance");
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(*address, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    SingleInstanceGate second;
    EXPECT_EQ(second.claim(*address, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
}

// A home so long that the state folder's socket path would not fit (107 bytes) still has one copy:
// every launch finds the same name, and a later one is sent to the first.
TEST_F(SingleInstanceGateTest, AStateFolderTooLongForASocketPathStillKeepsOneCopy) {
    const fs::path state = folder_ / std::string(80, 'h') / ".local" / "state";
    const auto address = systemAddressWithout(state, folder_);
    ASSERT_TRUE(address) << "the gate was switched off";
    EXPECT_TRUE(address->abstract);
    EXPECT_LT(address->name.size(), 100);
    EXPECT_EQ(address->lockFile.parent_path(), state / "orvel" / "instance");
    const auto again = systemAddressWithout(state, folder_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, address->name) << "a later launch looks elsewhere";

    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(*address, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    SingleInstanceGate second;
    EXPECT_EQ(second.claim(*again, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
    // Another home's name is another.
    const auto other = systemAddressWithout(folder_ / std::string(80, 'o') / ".local" / "state", folder_);
    ASSERT_TRUE(other);
    EXPECT_NE(other->name, address->name);
}

// A client that is no later launch holds nothing for long: a line past 1 KiB without its end, and a
// connection that sends no whole line within a second, are both dropped; a launch's show still
// passes afterwards.
TEST_F(SingleInstanceGateTest, AClientThatSendsNoShortLineInTimeIsDropped) {
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(address_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);

    const int streaming = rawClient();
    ASSERT_GE(streaming, 0);
    const std::string endless(4096, 'x');
    std::size_t sent = 0;
    EXPECT_TRUE(processUntil([&] {
        const ssize_t n = ::send(streaming, endless.data(), endless.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        return closedByGate(streaming);
    })) << "a line without end was read on";
    EXPECT_LT(sent, std::size_t{1} << 20);
    ::close(streaming);

    const int idle = rawClient();
    ASSERT_GE(idle, 0);
    const auto connected = std::chrono::steady_clock::now();
    EXPECT_TRUE(processUntil([&] { return closedByGate(idle); })) << "an idle connection was kept";
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(900));
    ::close(idle);

    EXPECT_EQ(shown, 0);
    SingleInstanceGate later;
    EXPECT_EQ(later.claim(address_, [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
}

// A copy that hangs holding the lock does not hold every later launch: the claim gives up in time.
TEST_F(SingleInstanceGateTest, ALaunchWaitsForTheLockOnlySoLong) {
    auto lock = std::make_unique<InstanceLock>(address_.lockFile);
    ASSERT_TRUE(lock->held());
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstanceGate gate;
        outcome = static_cast<int>(gate.claim(
            address_, [] {}, std::chrono::milliseconds(300)));
    });
    const bool ended = testsupport::eventually([&] { return outcome != -1; }, std::chrono::seconds(5));
    lock.reset();  // lets a launch that waits without end go, so the test itself ends
    later.join();
    EXPECT_TRUE(ended) << "the launch still waited for the lock";
    EXPECT_EQ(outcome, static_cast<int>(SingleInstanceGate::Claim::failed));
}

constexpr uid_t kOtherAccount = 65534;  // nobody

// The abstract socket address of `name`, as the toolkit spells it (no trailing zero).
std::pair<sockaddr_un, socklen_t> abstractAddress(const QString& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = name.toUtf8();
    std::memcpy(address.sun_path + 1, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bytes.size())};
}

// Processes of another account (nobody), ended with the test. Each runs `body` with its own
// account and ends when it returns; the body uses only plain system calls (the test has threads).
class OtherAccount {
public:
    ~OtherAccount() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    template <typename Body>
    void start(Body body) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0) ::_exit(2);
            body();
            ::_exit(0);
        }
        children_.push_back(child);
    }

private:
    std::vector<pid_t> children_;
};

class SingleInstanceGateAbstractTest : public SingleInstanceGateTest {
protected:
    void SetUp() override {
        SingleInstanceGateTest::SetUp();
        long_ = folder_ / std::string(100, 'h');
        fs::create_directories(long_);
        fs::permissions(long_, fs::perms::owner_all);
        const auto address = SingleInstanceGate::socketAddress(long_, kData);
        ASSERT_TRUE(address && address->abstract);
        ASSERT_FALSE(address->name.isEmpty());
        abstract_ = *address;
    }
    // A later launch's address, found afresh as each launch finds it.
    SingleInstanceGate::Address again() const { return *SingleInstanceGate::socketAddress(long_, kData); }
    // A launch in a thread of its own while this thread serves the running copy's events.
    SingleInstanceGate::Claim launchBeside(const SingleInstanceGate::Address& address) {
        std::atomic<int> outcome{-1};
        std::thread later([&] {
            SingleInstanceGate gate;
            outcome = static_cast<int>(gate.claim(address, [] {}));
        });
        processUntil([&] { return outcome != -1; });
        later.join();
        return static_cast<SingleInstanceGate::Claim>(outcome.load());
    }

    static constexpr const char* kData = "/home/someone/.local/share/com.orvelapp.orvel";
    fs::path long_;
    SingleInstanceGate::Address abstract_;
};

// Abstract names have no owner: another account that took the gate's name before the owner's
// launch gets nothing from it, and a later launch still ends at the first copy.
TEST_F(SingleInstanceGateAbstractTest, ANameAnotherAccountHoldsStillLeavesOneCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another account needs root";
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const auto [address, length] = abstractAddress(abstract_.name);
    OtherAccount other;
    other.start([&, address = address, length = length] {
        const int squatter = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(squatter, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(squatter, 4) != 0)
            ::_exit(3);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        while (::read(hold[0], &byte, 1) > 0) {}
    });
    ::close(hold[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other account could not take the name";

    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(again(), [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    EXPECT_NE(first.listeningName(), abstract_.name) << "the copy listens at the other account's name";
    SingleInstanceGate second;
    EXPECT_EQ(second.claim(again(), [] {}), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
    ::close(hold[1]);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Four processes of another account connecting without pause cost the running copy little CPU, and
// the owner's later launch is still served once they stop.
TEST_F(SingleInstanceGateAbstractTest, AFloodFromAnotherAccountCostsTheCopyLittle) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another account needs root";
    int shown = 0;
    SingleInstanceGate first;
    ASSERT_EQ(first.claim(abstract_, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
    const auto [address, length] = abstractAddress(first.listeningName());
    {
        OtherAccount flood;
        for (int i = 0; i < 4; ++i)
            flood.start([address = address, length = length] {
                while (true) {
                    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    [[maybe_unused]] const int connected =
                        ::connect(client, reinterpret_cast<const sockaddr*>(&address), length);
                    ::close(client);
                }
            });
        const auto cpu = [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        };
        const auto before = cpu();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_LT(cpu() - before, std::chrono::milliseconds(400)) << "the flood took the copy's CPU";
    }
    EXPECT_EQ(launchBeside(again()), SingleInstanceGate::Claim::shownRunning);
    EXPECT_TRUE(processUntil([&] { return shown == 1; }));
}

// What a user may remove while a copy runs (the key its abstract name is made from, its socket
// file) never lets a later launch start a second copy: the later launch ends at the first.
TEST_F(SingleInstanceGateAbstractTest, ARemovedKeyOrSocketFileStillLeavesOneCopy) {
    struct Case {
        const char* what;
        bool abstract;
    };
    for (const Case c : {Case{"key file", true}, Case{"socket file", false}}) {
        SCOPED_TRACE(c.what);
        const SingleInstanceGate::Address address = c.abstract ? abstract_ : address_;
        int shown = 0;
        SingleInstanceGate first;
        ASSERT_EQ(first.claim(address, [&] { ++shown; }), SingleInstanceGate::Claim::listening);
        ASSERT_TRUE(fs::remove(c.abstract ? long_ / "orvel-gate.key" : fs::path(address.name.toStdString())));
        const auto later = c.abstract ? again() : address;
        EXPECT_EQ(launchBeside(later), SingleInstanceGate::Claim::shownRunning);
        EXPECT_TRUE(processUntil([&] { return shown == 1; })) << "the running copy was not asked";
    }
}

}  // namespace
}  // namespace orvel::launch
