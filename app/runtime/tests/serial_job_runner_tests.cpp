// The serial job runner on its own thread and on threads borrowed from the quit path's workers: jobs
// run one at a time in posting order off the poster's thread; stopping drops the jobs not begun and
// lets the one under way finish (waited for only on the runner's own thread); a job posted after the
// stop never runs.
#include "app/runtime/serial_job_runner.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "testsupport/eventually.h"

namespace orvel::runtime {
namespace {

// A runner of each kind, over workers the test can drain.
struct Runners {
    std::shared_ptr<WorkerThreads> workers = std::make_shared<WorkerThreads>();
    std::unique_ptr<SerialJobRunner> make(bool ownThread, int niceness = 0) {
        if (ownThread) return std::make_unique<SerialJobRunner>(SerialJobRunner::OwnThread{niceness});
        return std::make_unique<SerialJobRunner>(WorkerThreads::runner(workers));
    }
};

int threadNiceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

TEST(SerialJobRunner, RunsJobsOneAtATimeInPostingOrderOffThePostersThread) {
    for (const bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "own thread" : "borrowed threads");
        Runners runners;
        auto runner = runners.make(ownThread, 7);
        const auto poster = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<int> order;
        std::atomic<int> running{0};
        bool overlapped = false, onPoster = false;
        int niceness = 0;
        std::promise<void> done;
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(runner->post([&, i] {
                const bool overlapping = ++running > 1;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                std::lock_guard lock(mutex);
                overlapped = overlapped || overlapping;
                onPoster = onPoster || std::this_thread::get_id() == poster;
                if (i == 0) niceness = threadNiceness();
                order.push_back(i);
                --running;
                if (i == 19) done.set_value();
            }));
        }
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        runner.reset();
        runners.workers->drain();
        std::vector<int> expected(20);
        for (int i = 0; i < 20; ++i) expected[i] = i;
        EXPECT_EQ(order, expected);
        EXPECT_FALSE(overlapped);
        EXPECT_FALSE(onPoster);
        // Only the runner's own thread is lowered; a borrowed one keeps its owner's priority.
        if (ownThread) {
            EXPECT_GE(niceness, 7);
        }
    }
}

TEST(SerialJobRunner, StoppingWhileAJobRunsLetsItFinishAndDropsTheRest) {
    for (const bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "own thread" : "borrowed threads");
        Runners runners;
        auto runner = runners.make(ownThread);
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> finished{false}, laterRan{false};
        auto held = std::make_shared<int>(0);
        ASSERT_TRUE(runner->post([&, released] {
            entered.set_value();
            released.wait();
            finished = true;
        }));
        ASSERT_TRUE(runner->post([&laterRan, held] { laterRan = true; }));
        entered.get_future().wait();

        auto stopped = std::async(std::launch::async, [&] { runner->stop(); });
        // The stop has begun once the runner refuses a job (those taken before it are dropped with
        // the rest).
        ASSERT_TRUE(testsupport::eventually([&] { return !runner->post([] {}); }, std::chrono::seconds(10),
                                            std::chrono::milliseconds(1)));
        if (ownThread) {
            // The runner's own thread is waited for: the stop ends only with the job.
            EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        } else {
            // A borrowed thread is its owner's to wait for.
            EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_FALSE(finished);
        }
        release.set_value();
        stopped.get();
        EXPECT_EQ(held.use_count(), 1) << "the dropped job still holds what it captured";
        runners.workers->drain();
        EXPECT_TRUE(finished);
        EXPECT_FALSE(laterRan);
    }
}

TEST(SerialJobRunner, AJobPostedAfterTheStopNeverRunsAndIsReleased) {
    for (const bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "own thread" : "borrowed threads");
        Runners runners;
        auto runner = runners.make(ownThread);
        runner->stop();
        std::atomic<bool> ran{false};
        auto held = std::make_shared<int>(0);
        EXPECT_FALSE(runner->post([&ran, held] { ran = true; }));
        EXPECT_EQ(held.use_count(), 1);
        runner.reset();
        runners.workers->drain();
        EXPECT_FALSE(ran);
    }
}

TEST(SerialJobRunner, AJobThatEndsItsOwnRunnerDoesNotWaitForItself) {
    auto runner = std::make_unique<SerialJobRunner>();
    std::promise<void> done;
    SerialJobRunner* self = runner.release();
    ASSERT_TRUE(self->post([self, &done] {
        delete self;
        done.set_value();
    }));
    EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace orvel::runtime
