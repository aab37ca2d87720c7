// The Wayland clipboard through data-control under a real compositor (headless KWin, whose
// data-control lists offered types garbled and leaves a cleared selection unanswered): the user's
// copy read back, a text set and read as it was, and an emptied clipboard still answering.
#include "app/delivery/linux/data_control_clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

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

TEST(DataControlClipboardDesktopTest, UnderKWinTheUsersCopyIsReadAndTheClipboardSetAndEmptied) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_TRUE(DataControlClipboard::offered());
    DataControlClipboard clipboard;
    ASSERT_EQ(std::system("printf \"the user's copy\" | wl-copy"), 0);
    EXPECT_EQ(clipboard.text(), std::optional<std::string>("the user's copy"));

    const std::string dictated = "grüße, 你好 — \"quoted\" -n";
    ASSERT_TRUE(clipboard.setText(dictated));
    EXPECT_EQ(pasted(), dictated);
    EXPECT_EQ(clipboard.text(), std::optional<std::string>(dictated));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard.clear());
    EXPECT_EQ(pasted(), "") << "an emptied clipboard must still answer a paste";
    EXPECT_EQ(clipboard.text(), std::optional<std::string>(""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace orvel::delivery
