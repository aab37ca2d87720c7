// The desktop session ending under the application, as at logout: the X server it runs on goes
// away. The application ends, and its engine with it (logged as on quit), instead of leaving the
// engine running without a parent.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::ShellProgram;

// An X server of the test's own, so the test can end it under the application.
class OwnXServer {
public:
    OwnXServer() {
        int numberPipe[2];
        if (::pipe(numberPipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(numberPipe[0]);
            const std::string fd = std::to_string(numberPipe[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(numberPipe[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd entry{numberPipe[0], POLLIN, 0};
        char c;
        while (::poll(&entry, 1, 10000) > 0 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(numberPipe[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXServer() { end(); }
    const std::string& display() const { return display_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(SessionEndDesktopTest, TheEngineEndsWhenTheXServerGoesAwayUnderTheApplication) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-session-end-" + std::to_string(std::random_device{}()));
    OwnXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    {
        ShellProgram shell(scratch / "home", ShellProgram::pastTheSetupGuide("{}"),
                           {"DISPLAY=" + x.display(), "ORVEL_SPEECH_BACKEND=test-tones"});
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();

        x.end();
        EXPECT_TRUE(shell.waitForExit(30s)) << "the application outlived its X server\n" << shell.output();
        EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 10s))
            << "the engine outlived the application\n" << shell.output();
        EXPECT_NE(shell.output().find("Shutting down engine sidecar"), std::string::npos) << shell.output();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
