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
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/tests/desktop/delivery_desktop_test.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/live_cursor_operations.h"
#include "app/taileditor/live_cursor_field.h"
#include "orvel_build_paths.h"

namespace orvel::livedelivery {
namespace {

using Clock = std::chrono::steady_clock;

using FieldProcess = testsupport::QtFieldWindow;

class StreamedDeliveryDesktop : public delivery::DeliveryDesktopTest<> {};

TEST_F(StreamedDeliveryDesktop, UnitsLandInOrderAroundAHoldAndTheClipboardComesBack) {
    const std::string earlier = "earlier clipboard";
    FieldProcess field(earlier);
    ASSERT_GT(field.pid(), 0);
    ASSERT_TRUE(ready(field)) << "field never focused";

    const delivery::SystemDeliveryOptions options = asTheApplication();
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});
    delivery::DeliveryContext context = delivery::SystemDelivery::context(loop_, systemDesktop_, defaults, options);
    context.log = [](const std::string& line) { ::orvel::runtime::DeliveryLog::logDelivery(line); };
    auto board = std::make_shared<delivery::QtClipboardPasteboard>();
    ASSERT_TRUE(inFront(context, field.pid()));
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 5));

    LiveCursorOperations::Binding binding;
    binding.context = context;
    binding.hold = std::make_shared<delivery::StreamingClipboardHold>(
        delivery::SystemDelivery::hold(loop_, systemDesktop_, board, defaults, options));
    binding.board = board;
    taileditor::LiveCursorField::Collaborators live;
    live.context = context;
    live.paster = delivery::SystemDelivery::paster(loop_, systemDesktop_, board, defaults, options);
    live.hold = binding.hold;
    live.boundPID = field.pid();
    auto delivery = StreamingCursorDelivery::make(loop_, std::make_shared<taileditor::LiveCursorField>(live),
                                                  LiveCursorOperations::make(binding));

    // The first sentence lands while the dictation's window is in front (its full stop waits for
    // the next piece).
    delivery->ingest("We need more time.");
    std::optional<std::string> typed;
    ASSERT_TRUE(pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == "We need more time"; }, 10))
        << "the field holds: " << typed.value_or("(no answer)");

    // Another window takes the front for two seconds; the next units wait for the field to come back.
    {
        FieldProcess other("");
        ASSERT_TRUE(ready(other)) << "no second window";
        ASSERT_TRUE(inFront(context, other.pid()));
        delivery->ingest("We need more time. Please send the report.");
        delivery->ingest("We need more time. Please send the report. Thank you.");
        pumpUntil([] { return false; }, 2.0);
        EXPECT_EQ(ask(field, "field?", "field:"), "We need more time");
        other.stop();
    }
    const std::string command = "xdotool windowfocus --sync $(xdotool search --onlyvisible --pid " +
                                std::to_string(field.pid()) + " | head -1)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string all = "We need more time. Please send the report. Thank you.";
    ASSERT_TRUE(
        pumpUntil([&] { return (typed = ask(field, "field?", "field:")) == all.substr(0, all.size() - 1); }, 10))
        << "the field holds: " << typed.value_or("(no answer)");

    std::optional<StreamingCursorDelivery::Outcome> outcome;
    delivery->finish(all + " Bye", [&](StreamingCursorDelivery::Outcome o) { outcome = std::move(o); });
    ASSERT_TRUE(pumpUntil([&] { return outcome.has_value(); }, 15));
    EXPECT_FALSE(outcome->tailPasteFailed);
    EXPECT_FALSE(outcome->tailWasLost);
    EXPECT_EQ(outcome->deliveredText, all + " Bye");
    EXPECT_EQ(ask(field, "field?", "field:"), outcome->deliveredText);

    EXPECT_EQ(count("deliver: held — the dictation's app is not in front"), 1u);
    EXPECT_EQ(count("deliver: released — the dictation's field is back"), 1u);
    EXPECT_EQ(count("verify pass (chars="), 1u);
    ASSERT_TRUE(pumpUntil([&] { return board->plainString() == earlier; }, 6)) << "the clipboard never came back";
    EXPECT_EQ(ask(field, "clipboard?", "clipboard:"), earlier);

    std::filesystem::create_directories(ORVEL_LIVESTREAM_SCREENSHOT_DIR);
    [[maybe_unused]] int shot = std::system(
        (std::string("import -window root '") + ORVEL_LIVESTREAM_SCREENSHOT_DIR + "/streamed-delivery.png' 2>/dev/null")
            .c_str());
    for (const auto& l : log()) std::printf("log: %s\n", l.c_str());
}

}  // namespace
}  // namespace orvel::livedelivery
