// The single-copy socket's folder, lock and peer check: only a folder of this user's, closed to
// others, is used; a connection from another account is told apart from one of this user's.
#include "app/launch/instance_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "testsupport/eventually.h"
#include "testsupport/other_account.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;

class InstanceFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("orvel-instance-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path folderWithMode(const std::string& name, mode_t mode) {
        const fs::path folder = scratch_ / name;
        fs::create_directories(folder);
        ::chmod(folder.c_str(), mode);
        return folder;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat status {};
        ::lstat(path.c_str(), &status);
        return status.st_mode & 0777;
    }
    // Where the application puts it: inside the user's own state folder.
    fs::path fallback() const { return scratch_ / "state" / "orvel" / "instance"; }
    fs::path scratch_;
};

TEST_F(InstanceFolderTest, TheRuntimeFolderIsUsedOnlyWhileItIsThisUsersAndClosed) {
    const fs::path runtime = folderWithMode("runtime", 0700);
    EXPECT_EQ(InstanceFolder::privateFolder(runtime.c_str(), scratch_), runtime);

    // Missing, open to others or a link: the fallback folder instead, made with its parents.
    const fs::path own = fallback();
    const fs::path open = folderWithMode("open", 0777);
    const fs::path link = scratch_ / "link";
    fs::create_directory_symlink(runtime, link);
    for (const char* candidate : {static_cast<const char*>(nullptr), "", open.c_str(), link.c_str(), "/nonexistent"}) {
        SCOPED_TRACE(candidate ? candidate : "(unset)");
        EXPECT_EQ(InstanceFolder::privateFolder(candidate, own), own);
        EXPECT_EQ(modeOf(own), 0700u);
        EXPECT_EQ(modeOf(own.parent_path()), 0700u);
    }
}

TEST_F(InstanceFolderTest, AFallbackFolderThatIsNotThisUsersIsRefused) {
    const fs::path own = fallback();
    // Left open by this user: closed again.
    fs::create_directories(own);
    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(InstanceFolder::privateFolder(nullptr, own), own);
    EXPECT_EQ(modeOf(own), 0700u);
    // Made there first by another account, or a link planted in its place: no folder at all.
    fs::remove_all(own);
    fs::create_directory_symlink(folderWithMode("elsewhere", 0700), own);
    EXPECT_FALSE(InstanceFolder::privateFolder(nullptr, own).has_value());
    if (const auto& other = testsupport::OtherAccount::find()) {
        fs::remove(own);
        // Open to all, so that the other account can make it there.
        for (const fs::path& folder : {own.parent_path().parent_path(), own.parent_path()})
            ::chmod(folder.c_str(), 0777);
        ASSERT_EQ(other.run([&] { return ::mkdir(own.c_str(), 0700) == 0 ? 0 : 1; }), 0);
        EXPECT_FALSE(InstanceFolder::privateFolder(nullptr, own).has_value());
        // Taken away by its owner: this user may not look inside it to clean up.
        EXPECT_EQ(other.run([&] { return ::rmdir(own.c_str()) == 0 ? 0 : 1; }), 0);
    }
}

TEST_F(InstanceFolderTest, ThePeerCheckTellsThisUserFromAnotherAccount) {
    const auto& other = testsupport::OtherAccount::find();
    if (!other) GTEST_SKIP() << other.whyNot();
    const uid_t own = ::geteuid();
    // A socket both accounts can reach, in a folder open to all (unlike the real one).
    const fs::path folder = folderWithMode("shared", 0777);
    const fs::path path = folder / "s";
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0777);
    ASSERT_EQ(::listen(server, 4), 0);

    for (const uid_t user : {own, other.uid()}) {
        SCOPED_TRACE(user);
        const pid_t child = ::fork();
        if (child == 0) {
            if (user != own && !other.enter()) ::_exit(2);
            const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
            // The child sees the listener as this test's own account.
            const bool listenerIsOwn = InstanceFolder::peerIs(client, own);
            char byte = 0;
            [[maybe_unused]] const auto ignored = ::read(client, &byte, 1);  // until the test has looked
            ::_exit(listenerIsOwn ? 0 : 4);
        }
        const int accepted = ::accept(server, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        EXPECT_EQ(InstanceFolder::peerIs(accepted), user == own);
        EXPECT_EQ(InstanceFolder::peerIs(accepted, user), true);
        ::close(accepted);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(server);
}

TEST_F(InstanceFolderTest, TheLockIsHeldByOneHolderAtATime) {
    const fs::path file = scratch_ / "gate.lock";
    const auto lockedElsewhere = [&] {
        const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        const bool locked = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(other);
        return locked;
    };
    {
        InstanceLock first(file);
        ASSERT_TRUE(first.held());
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_TRUE(lockedElsewhere());
    }
    EXPECT_FALSE(lockedElsewhere()) << "the lock outlived its holder";
    InstanceLock again(file);
    EXPECT_TRUE(again.held());
}

// A holder that ends removes the lock file while it holds it. A launch that had opened the file
// before and waited on it must not take the removed file's lock for the lock: it opens the path anew,
// so it and a launch that comes later are still one holder at a time.
TEST_F(InstanceFolderTest, ALockFileRemovedByItsHolderStillHasOneHolderAtATime) {
    const fs::path file = scratch_ / "gate.lock";
    const auto opened = [&] {
        int count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
            if (fs::read_symlink(entry.path(), error) == file) ++count;
        return count;
    };
    auto first = std::make_unique<InstanceLock>(file);
    ASSERT_TRUE(first->held());
    std::unique_ptr<InstanceLock> waiting;
    std::thread waiter([&] { waiting = std::make_unique<InstanceLock>(file, std::chrono::seconds(5)); });
    ASSERT_TRUE(testsupport::eventually([&] { return opened() == 2; })) << "the waiting launch never opened the file";
    first->removeFile(file);
    first.reset();
    waiter.join();
    ASSERT_TRUE(waiting->held());
    EXPECT_TRUE(waiting->stillAt(file)) << "held the removed file's lock";
    const InstanceLock later(file, std::chrono::milliseconds(0));
    EXPECT_FALSE(later.held()) << "two holders at once";
}

}  // namespace
}  // namespace orvel::launch
