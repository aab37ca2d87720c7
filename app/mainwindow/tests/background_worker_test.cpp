// The background worker's lowered priority is taken from the thread that made it: a program raised
// ahead of a build beside it (as the test desktop raises its programs) keeps its loading work ahead
// of that build too, only lower than its own interface.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>

#include "app/mainwindow/background_worker.h"

namespace orvel::mainwindow {
namespace {

int threadNiceness() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(BackgroundWorker, RunsItsWorkThatMuchLowerThanTheThreadThatMadeIt) {
    // On a thread of its own, so the test's own thread keeps its priority.
    std::thread([] {
        // Lowering needs no privilege: start two steps below this thread's own (a new thread takes
        // the priority of the thread that makes it).
        const int base = std::min(19, threadNiceness() + 2);
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), base);
        ASSERT_EQ(threadNiceness(), base);
        for (const int lower : {0, 5}) {
            SCOPED_TRACE(lower);
            BackgroundWorker worker(lower);
            std::promise<int> seen;
            worker.post([&] { seen.set_value(threadNiceness()); });
            EXPECT_EQ(seen.get_future().get(), std::min(19, base + lower));
        }
    }).join();
}

}  // namespace
}  // namespace orvel::mainwindow
