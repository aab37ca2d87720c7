// The decode worker's order and running-job record, and the priority gate's count on every path.
#include <gtest/gtest.h>

#include <latch>

#include "engine/service/decode_worker.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine::service {
namespace {

TEST(DecodeWorker, ReportsOnlyTheRunningJobWithItsOwnAge) {
    ManualEngineClock clock;
    DecodeWorker worker(clock);
    EXPECT_FALSE(worker.worker_busy());

    std::latch started(1), release(1);
    std::vector<std::string> order;
    std::mutex orderMutex;
    auto first = worker.submit("_decode", [&] {
        started.count_down();
        release.wait();
        std::lock_guard lock(orderMutex);
        order.push_back("first");
    });
    auto second = worker.submit("_warm_asr", [&] {
        std::lock_guard lock(orderMutex);
        order.push_back("second");
        return 7;
    });
    started.wait();
    clock.advance(12.34);
    auto busy = worker.worker_busy();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->fn, "_decode");
    EXPECT_NEAR(busy->seconds, 12.34, 1e-9);  // the queued job's wait is not counted

    release.count_down();
    EXPECT_EQ(second.get(), 7);
    first.get();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(worker.worker_busy());
}

TEST(DecodeWorker, AFailingJobReachesItsCallerAndTheNextJobRuns) {
    ManualEngineClock clock;
    DecodeWorker worker(clock);
    auto failing = worker.submit("_decode", []() -> int { throw std::runtime_error("decode broke"); });
    auto next = worker.submit("_generate_polish", [&] { return worker.worker_busy()->fn; });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(next.get(), "_generate_polish");
    EXPECT_FALSE(worker.worker_busy());
}

// Between two pieces, a long decode lets through the queued jobs a user waits for on shorter audio,
// in their order and each with its own record, and nothing else; its own record comes back after.
TEST(DecodeWorker, ALongDecodeGivesWayOnlyToShorterJobsAUserWaitsFor) {
    ManualEngineClock clock;
    DecodeWorker worker(clock);
    std::latch queued(1);
    std::vector<std::string> order;  // written on the worker thread only
    auto note = [&](std::string name) {
        return [&, name] {
            const auto busy = worker.worker_busy();
            order.push_back(name + "@" + busy->fn + "/" + std::to_string(static_cast<int>(busy->audioSeconds)));
        };
    };
    auto import = worker.submit("_decode", [&] {
        queued.wait();
        order.push_back("import piece 1");
        clock.advance(5.0);
        decoding::PieceBreakScope::take();  // what the whole-file decode does between two pieces
        const auto busy = worker.worker_busy();
        order.push_back("import piece 2@" + busy->fn + "/" + std::to_string(static_cast<int>(busy->audioSeconds)) + " " +
                        std::to_string(busy->seconds) + "s");
    }, 120.0, JobFor::user);
    std::vector<std::future<void>> later;
    later.push_back(worker.submit("_warm_asr", note("warm-up")));
    later.push_back(worker.submit("_decode", note("longer import"), 200.0, JobFor::user));
    later.push_back(worker.submit("_decode", note("background import"), 30.0, JobFor::upkeep));
    later.push_back(worker.submit("_decode", [&] {
        note("dictation")();
        clock.advance(7.0);
        decoding::PieceBreakScope::take();  // a nested job does not give way in turn
        order.push_back("dictation ends");
    }, 3.0, JobFor::user));
    later.push_back(worker.submit("_decode_window", note("stream window"), 0.0, JobFor::user));
    queued.count_down();
    import.get();
    for (auto& job : later) job.get();
    EXPECT_EQ(order, (std::vector<std::string>{"import piece 1", "dictation@_decode/3", "dictation ends",
                                               "stream window@_decode_window/0",
                                               "import piece 2@_decode/120 5.000000s", "warm-up@_warm_asr/0",
                                               "longer import@_decode/200", "background import@_decode/30"}));
}

TEST(PriorityGate, CountsOverlappingRequestsAndLeavesOnErrors) {
    PriorityGate gate;
    EXPECT_FALSE(gate.busy());
    {
        PriorityGate::Work a(gate);
        {
            PriorityGate::Work b(gate);
            EXPECT_EQ(gate.inFlight(), 2);
        }
        EXPECT_TRUE(gate.busy());  // until both have left
    }
    EXPECT_FALSE(gate.busy());
    try {
        PriorityGate::Work failing(gate);
        throw std::runtime_error("decode raised");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(gate.inFlight(), 0);
}

}  // namespace
}  // namespace orvel::engine::service
