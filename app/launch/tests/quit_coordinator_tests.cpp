// The quit coordinator's once-only quit.
#include <gtest/gtest.h>

#include "app/runtime/executor.h"
#include "app/launch/quit_coordinator.h"

namespace orvel::launch {
namespace {

TEST(QuitCoordinatorTest, RaisesTheFlagAtOnceAndTerminatesOnceOnALaterTurn) {
    runtime::ManualExecutor main;
    int terminations = 0;
    QuitCoordinator coordinator(main, [&] { ++terminations; });
    coordinator.requestQuit();  // the menu's "Quit"
    EXPECT_TRUE(coordinator.isQuitting());
    EXPECT_EQ(terminations, 0) << "termination waits for a later turn";
    coordinator.requestQuit();  // Ctrl+Q right after
    main.runUntilIdle();
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace orvel::launch
