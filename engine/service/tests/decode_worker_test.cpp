// The decode worker's order, running-job record, held-back jobs and stop, and the priority gate's count
// on every path and the windows it holds back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "engine/decoding/tests/decode_test_support.h"
#include "engine/decoding/whole_file_decode.h"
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
    auto import = worker.submit(
        "_decode",
        [&] {
            queued.wait();
            order.push_back("import piece 1");
            clock.advance(5.0);
            decoding::PieceBreakScope::take();  // what the whole-file decode does between two pieces
            const auto busy = worker.worker_busy();
            order.push_back("import piece 2@" + busy->fn + "/" + std::to_string(static_cast<int>(busy->audioSeconds)) +
                            " " + std::to_string(busy->seconds) + "s");
        },
        120.0, JobFor::user);
    std::vector<std::future<void>> later;
    later.push_back(worker.submit("_warm_asr", note("warm-up")));
    later.push_back(worker.submit("_decode", note("longer import"), 200.0, JobFor::user));
    later.push_back(worker.submit("_decode", note("background import"), 30.0, JobFor::upkeep));
    later.push_back(worker.submit(
        "_decode",
        [&] {
            note("dictation")();
            clock.advance(7.0);
            decoding::PieceBreakScope::take();  // a nested job gives way in turn, to shorter jobs
            order.push_back("dictation ends");
        },
        3.0, JobFor::user));
    later.push_back(worker.submit("_decode_window", note("stream window"), 0.0, JobFor::user));
    queued.count_down();
    import.get();
    for (auto& job : later) job.get();
    EXPECT_EQ(order,
              (std::vector<std::string>{"import piece 1", "dictation@_decode/3", "stream window@_decode_window/0",
                                        "dictation ends", "import piece 2@_decode/120 5.000000s", "warm-up@_warm_asr/0",
                                        "longer import@_decode/200", "background import@_decode/30"}));
}

// Holds the worker thread at its first look at the clock once the job a user waited for has been
// answered, until the test has read the health record: the moment between that answer and the long
// decode taking its next piece, which a starved machine stretches.
class AnsweredPauseClock final : public EngineClock {
public:
    double monotonic() const override {
        std::shared_future<void> answered;
        {
            std::lock_guard lock(mutex_);
            if (std::this_thread::get_id() == worker_) answered = answered_;
        }
        if (answered.valid() && answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            std::unique_lock lock(mutex_);
            read_.wait_for(lock, std::chrono::seconds(5), [&] { return wasRead_; });
        }
        return inner_.monotonic();
    }
    double unixTime() const override { return inner_.unixTime(); }
    bool sleepFor(double seconds, std::stop_token stop) override { return inner_.sleepFor(seconds, stop); }

    void advance(double seconds) { inner_.advance(seconds); }
    void pauseWorkerAfter(std::thread::id worker, std::shared_future<void> answered) {
        std::lock_guard lock(mutex_);
        worker_ = worker;
        answered_ = std::move(answered);
    }
    void recordRead() {
        {
            std::lock_guard lock(mutex_);
            wasRead_ = true;
        }
        read_.notify_all();
    }

private:
    ManualEngineClock inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable read_;
    std::thread::id worker_;
    std::shared_future<void> answered_;
    bool wasRead_ = false;
};

// Once a dictation run at an import's break is answered, the health record is the import's again
// (with its own age): the import is still decoding, and an idle record would tell a client the
// engine has nothing running.
TEST(DecodeWorker, AJobAnsweredAtABreakHandsTheRecordBackBeforeItsCallerSeesTheAnswer) {
    AnsweredPauseClock clock;
    DecodeWorker worker(clock);
    std::promise<std::thread::id> workerThread;
    std::latch queued(1), mayEnd(1);
    auto import = worker.submit(
        "_decode",
        [&] {
            workerThread.set_value(std::this_thread::get_id());
            queued.wait();
            clock.advance(50.0);
            decoding::PieceBreakScope::take();
            mayEnd.wait();
        },
        120.0, JobFor::user);
    const std::thread::id workerId = workerThread.get_future().get();
    std::shared_future<void> dictation = worker
                                             .submit(
                                                 "_decode", [&] { clock.advance(7.0); }, 3.0, JobFor::user)
                                             .share();
    clock.pauseWorkerAfter(workerId, dictation);
    queued.count_down();

    dictation.get();
    const auto busy = worker.worker_busy();
    clock.recordRead();
    mayEnd.count_down();
    import.get();
    ASSERT_TRUE(busy) << "the import still decoding showed as nothing running";
    EXPECT_EQ(busy->fn, "_decode");
    EXPECT_EQ(busy->audioSeconds, 120.0);
    EXPECT_NEAR(busy->seconds, 50.0, 1e-9) << "the time given to the dictation is not the import's";
    EXPECT_FALSE(worker.worker_busy());
}

// A medium job run at an import's break (a three-minute recording sent whole) gives way at its own
// pieces to a dictation queued meanwhile, and a stop ends the whole nest at its next break.
TEST(DecodeWorker, AJobRunAtABreakGivesWayInTurnAndAStopEndsTheNestAtItsNextBreak) {
    for (const bool stopping : {false, true}) {
        SCOPED_TRACE(stopping ? "stopped during the medium job" : "a dictation during the medium job");
        ManualEngineClock clock;
        DecodeWorker worker(clock);
        std::latch queued(1), inMedium(1), dictationQueued(1);
        std::vector<std::string> order;  // written on the worker thread only
        auto import = worker.submit(
            "_decode",
            [&] {
                queued.wait();
                decoding::PieceBreakScope::take();
                order.push_back("import piece 2");
            },
            1200.0, JobFor::user);
        auto medium = worker.submit(
            "_decode",
            [&] {
                order.push_back("medium piece 1");
                inMedium.count_down();
                dictationQueued.wait();
                decoding::PieceBreakScope::take();
                order.push_back("medium piece 2");
            },
            180.0, JobFor::user);
        queued.count_down();
        inMedium.wait();
        std::future<void> dictation;
        if (stopping) {
            worker.stop();
        } else {
            dictation = worker.submit(
                "_decode", [&] { order.push_back("dictation@" + worker.worker_busy()->fn); }, 3.0, JobFor::user);
        }
        dictationQueued.count_down();
        if (stopping) {
            EXPECT_THROW(medium.get(), WorkerStopped);
            EXPECT_THROW(import.get(), WorkerStopped);
            EXPECT_EQ(order, (std::vector<std::string>{"medium piece 1"}));
            continue;
        }
        import.get();
        medium.get();
        dictation.get();
        EXPECT_EQ(order, (std::vector<std::string>{"medium piece 1", "dictation@_decode", "medium piece 2",
                                                   "import piece 2"}));
    }
}

// The tone recogniser running two transcriptions at once, each piece taking three seconds of the
// fake decoder's clock (a recogniser's piece of ten seconds of audio takes several). No piece ends
// before a stream window has run (each waits at most 5 s for it), so a window that waits for a piece
// to end shows it on the clock.
class PacedSideBySideModel final : public decoding::SpeechModel {
public:
    static constexpr double kPieceSeconds = 3.0;

    PacedSideBySideModel(std::shared_ptr<decoding::SpeechModel> inner, ManualEngineClock& clock)
        : inner_(std::move(inner)), clock_(clock) {}

    decoding::ModelResult<decoding::Transcript> transcribe(std::span<const float> samples,
                                                           const std::optional<std::string>& context,
                                                           const std::optional<std::string>& language) override {
        {
            std::unique_lock lock(mutex_);
            ++inPiece_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(5), [&] { return windowRan_; });
            --inPiece_;
        }
        auto result = inner_->transcribe(samples, context, language);
        clock_.advance(kPieceSeconds);
        return result;
    }
    std::size_t concurrentTranscriptions() const override { return 2; }
    decoding::ModelModule& decoder() override { return inner_->decoder(); }
    decoding::ModelModule& encoder() override { return inner_->encoder(); }

    void waitForTwoPiecesInFlight() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inPiece_ >= 2; });
    }
    void windowRan() {
        std::lock_guard lock(mutex_);
        windowRan_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<decoding::SpeechModel> inner_;
    ManualEngineClock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int inPiece_ = 0;
    bool windowRan_ = false;
};

// An import decoded side by side gives a stream's window a break within two seconds of its decode,
// though every piece takes longer, and still comes back as the same recording decoded alone.
TEST(DecodeWorker, AStreamWindowQueuedDuringASideBySideImportRunsWithinTwoSecondsOfItsDecode) {
    using decoding::testing::concat;
    using decoding::testing::silence;
    std::vector<std::string> words;
    std::vector<float> samples;
    for (int i = 0; i < 12; ++i) {
        words.push_back(i % 2 == 0 ? "hello" : "world");
        samples = concat({samples, decoding::synthesizeTones({words.back()}), silence(0.8)});
    }
    const auto wav = decoding::testing::wavOf(samples);
    std::string said;
    for (const std::string& w : words) said += (said.empty() ? "" : " ") + w;
    decoding::testing::ToneContext alone;
    const auto aloneText = decoding::decode(alone, wav->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(aloneText) << aloneText.error().message;
    ASSERT_EQ(aloneText.value(), said);

    ManualEngineClock clock;
    DecodeWorker worker(clock);
    decoding::testing::ToneContext ctx;
    const auto model = std::make_shared<PacedSideBySideModel>(ctx.model, clock);
    ctx.model = model;
    auto import = worker.submit(
        "_decode", [&] { return decoding::decode(ctx, wav->path(), std::nullopt, std::nullopt); }, 600.0, JobFor::user);
    model->waitForTwoPiecesInFlight();
    const double queuedAt = clock.monotonic();
    std::atomic<double> ranAt{0};
    auto window = worker.submit(
        "_decode_window",
        [&] {
            ranAt = clock.monotonic();
            model->windowRan();
        },
        0.0, JobFor::user);
    window.get();
    EXPECT_LE(ranAt - queuedAt, 2.0) << "the window waited that long of the import's decode";
    const auto text = import.get();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text.value(), aloneText.value());
}

// A job held back (a dictation's recording waiting for its stream's end) lets the jobs behind it run;
// it runs once it may, asked again when woken; at a break of a long decode it is asked as such.
TEST(DecodeWorker, AHeldBackJobLetsTheJobsBehindItRunAndRunsOnceItMay) {
    ManualEngineClock clock;
    DecodeWorker worker(clock);
    std::atomic<bool> may{false};
    std::vector<std::string> order;  // written on the worker thread only
    auto held = worker.submit(
        "_decode", [&] { order.push_back("held"); }, 3.0, JobFor::user, [&](bool) { return may.load(); });
    auto behind = worker.submit(
        "_decode_final", [&] { order.push_back("behind"); }, 0.0, JobFor::user);
    behind.get();
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    may = true;
    worker.wake();
    held.get();
    EXPECT_EQ(order, (std::vector<std::string>{"behind", "held"}));

    // At a break of a long decode, a job that may run only there does.
    std::latch queued(1);
    std::vector<bool> askedAtABreak;
    auto import = worker.submit(
        "_decode",
        [&] {
            queued.wait();
            decoding::PieceBreakScope::take();
            order.push_back("import piece 2");
        },
        120.0, JobFor::user);
    auto atABreak = worker.submit(
        "_decode", [&] { order.push_back("at a break"); }, 3.0, JobFor::user,
        [&](bool atBreak) {
            askedAtABreak.push_back(atBreak);
            return atBreak;
        });
    queued.count_down();
    import.get();
    atABreak.get();
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()),
              (std::vector<std::string>{"at a break", "import piece 2"}));
    EXPECT_EQ(askedAtABreak.back(), true);
}

// Once stopped, the worker runs nothing more: queued jobs fail their callers at once (no request waits
// on them), and a long decode ends at its next break.
TEST(DecodeWorker, AStoppedWorkerDropsItsQueueAndEndsALongDecodeAtItsNextBreak) {
    ManualEngineClock clock;
    DecodeWorker worker(clock);
    std::latch running(1), stopped(1);
    bool secondPiece = false;
    auto import = worker.submit(
        "_decode",
        [&] {
            running.count_down();
            stopped.wait();
            decoding::PieceBreakScope::take();
            secondPiece = true;
        },
        120.0, JobFor::user);
    auto queued = worker.submit(
        "_decode", [] {}, 3.0, JobFor::user);
    running.wait();
    worker.stop();
    EXPECT_THROW(queued.get(), std::future_error);
    stopped.count_down();
    EXPECT_THROW(import.get(), WorkerStopped);
    EXPECT_FALSE(secondPiece);
    EXPECT_THROW(worker.submit("_decode", [] {}).get(), std::future_error);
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
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(gate.inFlight(), 0);
}

// A live stream holds its windows back only for foreground work that would wait for them: a
// stream's end, or a whole-file decode no longer than the stream; an import lets them go.
TEST(PriorityGate, HoldsAStreamsWindowsBackOnlyForWorkThatWouldWaitForThem) {
    PriorityGate gate;
    EXPECT_FALSE(gate.holdsBackWindows(5.0));
    {
        PriorityGate::Work import(gate, 1200.0);
        EXPECT_FALSE(gate.holdsBackWindows(5.0));
        EXPECT_TRUE(gate.holdsBackWindows(1200.0));
        {
            PriorityGate::Work end(gate);
            EXPECT_TRUE(gate.holdsBackWindows(5.0));
        }
        {
            PriorityGate::Work dictation(gate, 3.0);
            EXPECT_TRUE(gate.holdsBackWindows(5.0));
            EXPECT_FALSE(gate.holdsBackWindows(2.0));
        }
        EXPECT_FALSE(gate.holdsBackWindows(5.0));
    }
    EXPECT_FALSE(gate.busy());
}

}  // namespace
}  // namespace orvel::engine::service
