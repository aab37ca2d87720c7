// A program holds the clipboard and is then stopped (SIGSTOP), as a frozen application would be:
// a dictation is still typed within moments, the window never waits on the holder for more than a
// second, and the user is told that what they had copied could not be kept.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::readWholeFile;

// A child process that owns CLIPBOARD with a text and serves it, until it is stopped or ended.
pid_t holdClipboard(const std::string& text) {
    // The child never returns to the test body: it leaves by _exit or stays in the event loop
    // until a signal ends it, so the test's destructors and exit handlers run in the parent alone.
    // The parent gets the child's pid, or -1 when the fork failed.
    const pid_t child = ::fork();
    if (child != 0) return child;
    // The child opens a connection of its own, because an Xlib connection inherited through fork
    // would share one socket with the parent and mix up both streams.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) ::_exit(1);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XFlush(display);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        // Losing the clipboard to another owner does not end the child: SelectionClear is passed
        // over like other events.
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        // The answer repeats the request's selection, target, time and property so the requestor
        // can match it to its question.
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = request.requestor;
        answer.selection = request.selection;
        answer.target = request.target;
        answer.time = request.time;
        answer.property = request.property;
        if (request.target == targets) {
            // Xlib takes format 32 data as an array of longs, which is what Atom is, so the array
            // goes in as it stands; the 2 counts atoms, not bytes.
            const Atom offered[] = {targets, utf8};
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else if (request.target == utf8) {
            XChangeProperty(display, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        } else {
            // A property of None tells the requestor that this target is refused; without an
            // answer it would go on waiting.
            answer.property = None;
        }
        // Sent only after the property is written, since the requestor reads the property as soon
        // as this event arrives.
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
        XFlush(display);
    }
}

TEST(StoppedClipboardDesktopTest, AStoppedClipboardHolderNeitherHoldsTheDictationNorGoesUnmentioned) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-stopped-clipboard-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "we need twenty five percent more");
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);
    {
        orvel::testsupport::ShellProgram shell(
            scratch / "home",
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation", )"
                R"("restoreClipboardAfterPaste": true})"),
            {"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");

        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        // The clipboard may already have an owner. Without this earlier value, the wait below
        // could take that owner for the holder and stop the child too early.
        const Window before = XGetSelectionOwner(display, clipboard);
        const pid_t holder = holdClipboard("copied before the dictation");
        // This must come before the kill below: with a pid of -1, kill would send SIGSTOP to every
        // process the user may signal.
        ASSERT_GT(holder, 0);
        // Stopped only once it holds the clipboard.
        const bool holds = eventually([&] {
            const Window owner = XGetSelectionOwner(display, clipboard);
            return owner != None && owner != before;
        });
        XCloseDisplay(display);
        ASSERT_TRUE(holds) << "the holder took the clipboard";
        // A stopped process keeps its X connection, so the server still names it as owner while
        // requests to it go unanswered. A killed one would lose the clipboard.
        ASSERT_EQ(::kill(holder, SIGSTOP), 0);

        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
        const auto released = std::chrono::steady_clock::now();
        // The wait is longer than the 6 s bound below, so a late paste is reported as slow, not as
        // missing. The checks from here on are EXPECT, so a failed one still lets the holder be
        // killed and reaped.
        EXPECT_TRUE(eventually([&] { return !field.field().empty(); }, 30s))
            << shell.output() << readWholeFile(shell.deliveryLog());
        // The tone recogniser answers at once: what the user waits for is the paste's own work.
        EXPECT_LT(std::chrono::steady_clock::now() - released, 6s) << readWholeFile(shell.deliveryLog());
        EXPECT_TRUE(eventually(
            [&] {
                return shell.output().find("problem shown: The program holding your clipboard did not answer") !=
                       std::string::npos;
            },
            15s))
            << shell.output();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    // The application and the field window have gone out of scope by now, so the folder is not
    // removed under them.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
