// The live cursor delivery on a real desktop (Xvfb, the AT-SPI bus, a Qt text field in another
// process): committed texts arrive as a streamed dictation's would and land in the field in order;
// while another window is in front for two seconds the units are held (one hold line, one release
// line); the last paste is verified, the field holds exactly what was delivered, and the user's
// earlier clipboard is back afterwards. A screenshot goes to the build's screenshots folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/live_delivery.h"
#include "app/delivery/qt_clipboard_pasteboard.h"
#include "app/shared/delivery_log.h"
#include "app/shared/executor.h"
#include "app/shared/unicode_text.h"
#include "app/streaming/live_cursor_operations.h"
#include "orvel_build_paths.h"

namespace orvel::livestream {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the text field program as a child and talks to it over two pipes, one for its standard
// input and one for its standard output. The object owns the child and the parent's two pipe ends
// until stop() gives them up.
class FieldProcess {
public:
    explicit FieldProcess(const std::string& earlierClipboard) {
        int toChild[2], fromChild[2];
        // On a failed pipe pid_ stays -1, and a failed fork sets it to -1 too, so a pid above zero
        // is the caller's proof that a child was started.
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // If the child kept this write end, its standard input would never reach end of file
            // when the parent closes in_.
            close(toChild[1]);
            close(fromChild[0]);
            // Set after the fork, so only the field program gets the variable; SetUp clears it in
            // the test process.
            setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
            execl(ORVEL_TEST_FIELD_PROGRAM, ORVEL_TEST_FIELD_PROGRAM, earlierClipboard.c_str(), "field", nullptr);
            // Reached only if execl fails. _exit skips the exit handlers and stdio buffers the
            // child inherited from the test, and the parent then waits in vain for "ready".
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        // line() is polled from inside pumpUntil, so a blocking read would stall the event
        // handling the delivery depends on.
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~FieldProcess() { stop(); }
    // Can be called more than once: descriptors and pid go back to -1, so the destructor does
    // nothing after an explicit stop. waitpid blocks until the child has ended, leaving no zombie.
    void stop() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        in_ = out_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Adds no newline; ask() supplies it. A failed write is not reported here and shows up as an
    // answer that never comes.
    void send(const std::string& command) { [[maybe_unused]] auto n = write(in_, command.data(), command.size()); }
    // Drains what the pipe holds, then hands out the oldest complete line without its newline.
    // After "ready\nfie" arrives it returns "ready" and keeps "fie" for a later call. An empty
    // result means no full line yet, or that the child closed its output.
    std::optional<std::string> line() {
        char buffer[512];
        ssize_t n = 0;
        while ((n = read(out_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<std::size_t>(n));
        const auto newline = pending_.find('\n');
        if (newline == std::string::npos) return std::nullopt;
        std::string out = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return out;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

class StreamedDeliveryDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop)";
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        if (!QCoreApplication::instance()) {
            // QGuiApplication keeps referring to argc and argv for as long as it lives, so they
            // must outlast SetUp.
            static int argc = 1;
            static char name[] = "orvel_livestream_desktop_tests";
            static char* argv[] = {name, nullptr};
            app_ = new QGuiApplication(argc, argv);
        }
        ::orvel::StreamingCursorDelivery::setCaptureSinkForTesting([this](const std::string& l) { log_.push_back(l); });
        ClipboardHandBackLedger::resetForTesting();
    }
    // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { ::orvel::StreamingCursorDelivery::setCaptureSinkForTesting(nullptr); }

    // Runs Qt events and the due tasks of loop_ on the test's own thread until done() holds. The
    // condition is checked before the deadline, and the deadline only between rounds, so a done()
    // that itself calls ask() can overrun by that call's five seconds.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (!done()) {
            if (Clock::now() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            loop_.runDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Sends one question and waits up to five seconds for a line starting with the prefix;
    // "field:abc" gives "abc". Lines with another start are read and dropped, and a timeout gives
    // an empty optional.
    std::optional<std::string> ask(FieldProcess& field, const std::string& question, const std::string& prefix) {
        field.send(question + "\n");
        std::optional<std::string> answer;
        pumpUntil([&] {
            if (auto l = field.line(); l && l->rfind(prefix, 0) == 0) answer = l->substr(prefix.size());
            return answer.has_value();
        }, 5);
        return answer;
    }
    // Matches only the start of each captured line, so whatever follows the given text can vary.
    std::size_t count(const std::string& head) const {
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(),
                                                      [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
    }

    static inline QGuiApplication* app_ = nullptr;
    MainLoop loop_;
    std::vector<std::string> log_;
};

TEST_F(StreamedDeliveryDesktop, UnitsLandInOrderAroundAHoldAndTheClipboardComesBack) {
    const std::string earlier = "earlier clipboard";
    FieldProcess field(earlier);
    ASSERT_GT(field.pid(), 0);
    std::optional<std::string> ready;
    ASSERT_TRUE(pumpUntil([&] { return (ready = field.line()) && *ready == "ready"; }, 20)) << "field never focused";

    LiveDeliveryOptions options;
    options.testProcess = false;
    options.sourceID = "com.orvelapp.orvel.shell";
    auto defaults = std::make_shared<InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});
    DeliveryContext context = LiveDelivery::context(loop_, defaults, options);
    context.log = [](const std::string& line) { ::orvel::StreamingCursorDelivery::logDelivery(line); };
    auto board = std::make_shared<QtClipboardPasteboard>();
    ASSERT_TRUE(pumpUntil([&] {
        auto front = context.desktop->frontmostApplication();
        return front && front->processIdentifier == field.pid();
    }, 10));
    // The earlier text must be on the clipboard before the first paste, or the comparison at the
    // end would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 5));

    LiveCursorOperations::Binding binding;
    binding.context = context;
    binding.paster = LiveDelivery::paster(loop_, board, defaults, options);
    binding.hold = std::make_shared<StreamingClipboardHold>(LiveDelivery::hold(loop_, board, defaults, options));
    binding.board = board;
    // Ties the delivery to the first field's process; the second window has another pid.
    binding.boundPID = field.pid();
    auto delivery = StreamingCursorDelivery::make(loop_, LiveCursorOperations::make(binding));

    // The first sentence lands while the dictation's window is in front (its full stop waits for
    // the next piece).
    delivery->ingest("We need more time.");
    std::optional<std::string> typed;
    ASSERT_TRUE(pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == "We need more time"; }, 10))
        << "the field holds: " << typed.value_or("(no answer)");

    // Another window takes the front for two seconds; the next units wait for the field to come back.
    {
        FieldProcess other("");
        ASSERT_TRUE(pumpUntil([&] { return (ready = other.line()) && *ready == "ready"; }, 20)) << "no second window";
        ASSERT_TRUE(pumpUntil([&] {
            auto front = context.desktop->frontmostApplication();
            return front && front->processIdentifier == other.pid();
        }, 10));
        // Each call passes the whole text so far, not just the new piece, so the second call
        // repeats the first and extends it.
        delivery->ingest("We need more time. Please send the report.");
        delivery->ingest("We need more time. Please send the report. Thank you.");
        // The condition is never true, so this pumps for the full two seconds. Delivery tasks keep
        // running meanwhile, which gives a wrong paste the chance to show.
        pumpUntil([] { return false; }, 2.0);
        EXPECT_EQ(ask(field, "field?", "field:"), "We need more time");
        other.stop();
    }
    // The search may print several window ids, and head keeps the first. With --sync the command
    // returns once the focus has really moved.
    const std::string command = "xdotool windowfocus --sync $(xdotool search --onlyvisible --pid " +
                                std::to_string(field.pid()) + " | head -1)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string all = "We need more time. Please send the report. Thank you.";
    // The last character is cut from the expected text because the final full stop is still
    // waiting: the field should end in "Thank you".
    ASSERT_TRUE(pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == all.substr(0, all.size() - 1); }, 10))
        << "the field holds: " << typed.value_or("(no answer)");

    std::optional<StreamingCursorDelivery::Outcome> outcome;
    // The full text now runs past the waiting full stop, so ". Bye" is what remains to be
    // delivered.
    delivery->finish(all + " Bye", [&](StreamingCursorDelivery::Outcome o) { outcome = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 15));
    EXPECT_FALSE(outcome->tailPasteFailed);
    EXPECT_FALSE(outcome->tailWasLost);
    EXPECT_EQ(outcome->deliveredText, all + " Bye");
    // Compares the reported text with the field's own answer, so a wrong report and a wrong paste
    // both fail.
    EXPECT_EQ(ask(field, "field?", "field:"), outcome->deliveredText);

    // Two texts were ingested during the hold, yet one line is expected: the hold is logged once,
    // not per unit.
    EXPECT_EQ(count("deliver: held — the dictation's app is not in front"), 1u);
    EXPECT_EQ(count("deliver: released — the dictation's field is back"), 1u);
    EXPECT_EQ(count("verify pass (chars="), 1u);
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 6)) << "the clipboard never came back";
    // Asks the other process as well, since the check above reads the clipboard only through this
    // process's board.
    EXPECT_EQ(ask(field, "clipboard?", "clipboard:"), earlier);

    // Reached only when no ASSERT has failed. The field's window is still open, as its object
    // lives to the end of the test, and a failed screenshot does not fail the test.
    std::filesystem::create_directories(ORVEL_LIVESTREAM_SCREENSHOT_DIR);
    [[maybe_unused]] int shot = std::system((std::string("import -window root '") + ORVEL_LIVESTREAM_SCREENSHOT_DIR +
                                             "/streamed-delivery.png' 2>/dev/null").c_str());
    for (const auto& l : log_) std::printf("log: %s\n", l.c_str());
}

}  // namespace
}  // namespace orvel::livestream
