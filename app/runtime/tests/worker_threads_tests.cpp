// Owned worker threads: a drain waits for work in flight and refuses what comes after, and an
// owner released from inside its own work neither waits for itself nor leaves the others running.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/runtime/worker_threads.h"

namespace orvel::runtime {
namespace {

TEST(WorkerThreads, DrainWaitsForWorkInFlightThenRefusesMore) {
    WorkerThreads workers;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(workers.start([released, &ran] {
            released.wait();
            ++ran;
        }));
    }
    auto drained = std::async(std::launch::async, [&] { workers.drain(); });
    EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    drained.get();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(workers.runningCount(), 0u);
    EXPECT_FALSE(workers.start([&ran] { ++ran; }));
    workers.drain();
    EXPECT_EQ(ran.load(), 3);
}

TEST(WorkerThreads, AnOwnerReleasedFromInsideItsOwnWorkLetsThatWorkerEnd) {
    auto workers = std::make_shared<WorkerThreads>();
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    std::promise<void> ended;
    auto done = ended.get_future();
    ASSERT_TRUE(workers->start([owner = workers, started, &ended]() mutable {
        started.wait();
        owner.reset();  // the last reference: the owner goes on this very thread
        ended.set_value();
    }));
    workers.reset();
    go.set_value();
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the worker waited for itself";
}

}  // namespace
}  // namespace orvel::runtime
