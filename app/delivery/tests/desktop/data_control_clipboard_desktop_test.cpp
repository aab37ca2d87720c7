// The Wayland clipboard through data-control under a real compositor (headless KWin, whose
// data-control lists offered types garbled and leaves a cleared selection unanswered; sway): the user's
// copy read back, a text set and read as it was, and an emptied clipboard still answering.
#include "app/delivery/linux/data_control_clipboard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "testsupport/wayland_desktop.h"

namespace orvel::delivery {
namespace {

// The clipboard as another application reads it; "timeout" when nothing answered.
std::string pasted() {
    std::string out;
    if (FILE* pipe = ::popen("timeout 3 wl-paste --no-newline 2>/dev/null || echo \" rc=$?\"", "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The same tool on every compositor with data-control: KWin's mends must hold under sway too.
void readSetAndEmpty(const std::string& wanted) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != wanted)
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << wanted << " scripts/test-desktop";
    DataControlClipboard clipboard;
    ASSERT_TRUE(clipboard.available());
    orvel::testsupport::copyOnWayland("the user's copy");
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>("the user's copy"));

    const std::string dictated = "grüße, 你好 — \"quoted\" -n";
    ASSERT_TRUE(clipboard.writeText(dictated));
    EXPECT_EQ(pasted(), dictated);
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>(dictated));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard.writeText(""));
    EXPECT_EQ(pasted(), "") << "an emptied clipboard must still answer a paste";
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>(""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(DataControlClipboardDesktopTest, UnderKWinTheUsersCopyIsReadAndTheClipboardSetAndEmptied) {
    readSetAndEmpty("kwin");
}

TEST(DataControlClipboardDesktopTest, UnderSwayTheUsersCopyIsReadAndTheClipboardSetAndEmptied) {
    readSetAndEmpty("sway");
}

}  // namespace
}  // namespace orvel::delivery
