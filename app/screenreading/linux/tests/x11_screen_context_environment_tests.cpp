// The pure parts of the system screen environment: the capture size and the Han blank removal.
#include <gtest/gtest.h>

#include "app/screenreading/linux/x11_screen_context_environment.h"

namespace orvel::screenreading {
namespace {

TEST(X11ScreenContextEnvironmentTest, CaptureSizeNeverExceedsTheWindowOr2800Pixels) {
    using E = X11ScreenContextEnvironment;
    EXPECT_EQ(E::capturePixelSize(100, 50), std::make_pair(100, 50));
    EXPECT_EQ(E::capturePixelSize(3000, 1000), std::make_pair(2800, 933));
    EXPECT_EQ(E::capturePixelSize(0.4, 0.4), std::make_pair(1, 1));
    EXPECT_EQ(E::capturePixelSize(0, 0), std::make_pair(1, 1));
}

TEST(X11ScreenContextEnvironmentTest, BlanksBetweenHanCharactersGo) {
    using E = X11ScreenContextEnvironment;
    EXPECT_EQ(E::joinHanRuns("今天 天 气  很 好"), "今天天气很好");
    EXPECT_EQ(E::joinHanRuns("用 Excel 写 报告"), "用 Excel 写报告");
    EXPECT_EQ(E::joinHanRuns("Grafana dashboard"), "Grafana dashboard");
    EXPECT_EQ(E::joinHanRuns("カタ カナ"), "カタカナ");
}

}  // namespace
}  // namespace orvel::screenreading
