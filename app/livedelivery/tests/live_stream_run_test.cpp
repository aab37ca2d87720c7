// LiveStreamRun::run owns the loop its dictation runs on, so no thread of the run's requests may be
// left when it returns: one still finishing its post into that loop would touch it after it is gone
// (a tool streaming a second recording in one process crashed on the first one's leftovers).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/engineclient/http_transport.h"
#include "app/livedelivery/live_stream_run.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;

// Runs a callback when the thread that set it ends, after everything that thread's work did.
struct ThreadEnd {
    std::function<void()> onEnd;
    ~ThreadEnd() {
        if (onEnd) onEnd();
    }
};
thread_local ThreadEnd threadEnd;

// The engine's four stream routes answered in process. The thread that performs the end request
// holds its own end until the test says run() has returned (or a bound has passed, which is what a
// run that waits for its requests sees), and notes which came first.
class StandInEngine final : public engineclient::HttpTransport {
public:
    engineclient::HttpResponse perform(const engineclient::HttpRequest& request) override {
        engineclient::HttpResponse reply;
        reply.status = 200;
        const std::string& url = request.url;
        if (url.ends_with("/start")) {
            reply.body = R"({"session_id":"0123456789abcdef0123456789abcdef"})";
        } else if (url.ends_with("/audio")) {
            reply.body = R"({"committed":"hello","partial":"","decoded":true})";
        } else if (url.ends_with("/close")) {
            reply.body = R"({"closed":true})";
        } else if (url.ends_with("/end")) {
            reply.body = R"({"committed":"hello there","finalized":true})";
            threadEnd.onEnd = [this] { endThread(); };
        } else {
            reply.status = 404;
        }
        return reply;
    }

    void runReturned() {
        std::lock_guard lock(mutex_);
        returned_ = true;
        changed_.notify_all();
    }
    // Whether the end request's thread was still there when run() returned.
    bool outlivedTheRun() {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, 30s, [this] { return ended_; })) << "the end request's thread never ended";
        return endedAfterReturn_;
    }

private:
    void endThread() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [this] { return returned_; });
        endedAfterReturn_ = returned_;
        ended_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool returned_ = false, ended_ = false, endedAfterReturn_ = false;
};

TEST(LiveStreamRunLifetime, EveryRequestHasEndedWhenRunReturns) {
    auto engine = std::make_shared<StandInEngine>();
    LiveStreamRun::Options options;
    options.transport = engine;
    options.realTime = false;
    const auto result = LiveStreamRun::run(std::vector<std::int16_t>(16000, 0), options);
    engine->runReturned();

    EXPECT_TRUE(result.started) << result.error.value_or("");
    EXPECT_EQ(result.finalText, "hello there");
    EXPECT_TRUE(result.complete);
    EXPECT_FALSE(engine->outlivedTheRun()) << "a request's thread was still running after run() returned";
}

}  // namespace
}  // namespace orvel::livedelivery
