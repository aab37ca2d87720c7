// The main executor on the Qt event loop: posted work and delayed work both run, in order, without
// anything polling.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include "app/runtime/qt/qt_main_loop_bridge.h"

namespace orvel::runtime {
namespace {

TEST(QtMainLoopBridgeTest, RunsPostedAndDelayedWorkOnTheQtLoop) {
    int argc = 1;
    char name[] = "bridge";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto loop = std::make_shared<runtime::MainLoop>();
    QtMainLoopBridge bridge(loop);

    std::vector<std::string> ran;
    loop->post([&] {
        ran.push_back("posted");
        // Delayed work scheduled from inside a task, as the key handlers do.
        loop->postAfter(std::chrono::milliseconds(150), [&] {
            ran.push_back("delayed");
            QCoreApplication::quit();
        });
    });
    std::thread other([&] { loop->post([&] { ran.push_back("from another thread"); }); });
    other.join();
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "from another thread", "delayed"}));
}

}  // namespace
}  // namespace orvel::runtime
