// The forwarding polish model against a real OpenAI-compatible server on loopback: what it sends,
// how the reply becomes the polished text, the one-token warm-up, failures (a reply that trickles
// past the request's deadline, one past the reply cap), and the URL forms.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/service/forwarding_polish_model.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string completion(const std::string& content) {
    return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}},
                                              {"finish_reason", "stop"}}})}}
        .dump();
}

// A reply sent in pieces: `piece(offset)` is the next piece, empty once the reply is complete.
std::function<void(httplib::Response&)> pacedReply(std::function<std::string(std::size_t)> piece) {
    return [piece](httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [piece](std::size_t offset, httplib::DataSink& sink) {
            const std::string next = piece(offset);
            if (next.empty()) {
                sink.done();
                return true;
            }
            return sink.write(next.data(), next.size());
        });
    };
}

class FakePolishServer {
public:
    FakePolishServer() {
        server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(Json::parse(req.body));
                if (answer_) return answer_(res);
            }
            if (status_ != 200) {
                res.status = status_;
                return;
            }
            res.set_content(completion(reply_), "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakePolishServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Json> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Replaces the completion (a paced or oversized reply).
    void answerWith(std::function<void(httplib::Response&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::string reply_ = "  Hello, world.\n";
    int status_ = 200;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Json> requests_;
    std::function<void(httplib::Response&)> answer_;
};

TEST(ForwardingPolishModel, ForwardsTheChatAndWarmsTheServersCache) {
    FakePolishServer server;
    testing::EngineHarness h;
    ForwardingPolishPackage package(server.url(), std::string("local-model"));
    PolishModelHost polish(h.core, package);
    const std::vector<ChatMessage> messages = {{"system", "Fix punctuation."}, {"user", "hello world"}};

    auto text = polish.generatePolish(messages, 0.3);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text.value(), "Hello, world.");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["model"], "local-model");
    EXPECT_EQ(requests[0]["messages"], Json::parse(R"([{"role":"system","content":"Fix punctuation."},)"
                                                   R"({"role":"user","content":"hello world"}])"));
    EXPECT_EQ(requests[0]["max_tokens"], 256);
    EXPECT_EQ(requests[0]["temperature"], 0.3);

    // A second request with the same system message reuses that beginning of the rendered chat.
    ASSERT_TRUE(polish.generatePolish({{"system", "Fix punctuation."}, {"user", "hello there"}}, 0.3));
    const auto reuse = h.core.state.read([](const EngineStateFields& s) { return s.last_prompt_cache_reuse; });
    EXPECT_GT(reuse,
              static_cast<long long>(std::string("[{\"role\":\"system\",\"content\":\"Fix punctuation.\"}").size()));
    EXPECT_EQ(server.requests()[1]["messages"][1]["content"], "hello there");  // the whole chat still goes out

    h.clock.advance(300.0);
    polish.evictPolishIfIdle(300.0);
    EXPECT_FALSE(polish.warmPolish());
    requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["max_tokens"], 1);
    EXPECT_FALSE(requests[2].contains("temperature"));
    EXPECT_EQ(requests[2]["messages"][1]["content"], "hello there");
}

TEST(ForwardingPolishModel, FailuresAreErrorsTheChatRouteReports) {
    FakePolishServer server;
    testing::EngineHarness h;
    {
        ForwardingPolishPackage package(server.url(), std::nullopt);
        PolishModelHost polish(h.core, package);
        server.status_ = 503;
        auto text = polish.generatePolish({{"user", "x"}}, 0.3);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, "polish server answered 503");
    }
    ForwardingPolishPackage nowhere("http://127.0.0.1:1", std::nullopt, {.timeoutSeconds = 2.0});
    auto model = nowhere.load("r");
    ASSERT_TRUE(model);
    EXPECT_FALSE(PolishModelHost(h.core, nowhere).generatePolish({{"user", "x"}}, 0.3));

    ForwardingPolishPackage unconfigured(std::nullopt, std::nullopt);
    EXPECT_FALSE(unconfigured.available());
    EXPECT_NE(unconfigured.load("r").error().message.find("ORVEL_POLISH_SERVER_URL"), std::string::npos);
    EXPECT_FALSE(ForwardingPolishPackage(std::string("ftp://host"), std::nullopt).load("r"));
}

// One blank every 100 ms keeps any per-read time-out alive; the whole request still ends at its deadline.
TEST(ForwardingPolishModel, AReplyTricklingPastTheDeadlineEndsAtTheDeadline) {
    std::atomic<bool> finished{false};  // outlives the server, whose handler reads it
    FakePolishServer server;
    server.answerWith(pacedReply([&finished](std::size_t offset) -> std::string {
        if (finished || offset > 100) return "";
        if (offset == 100) return completion("late");  // after 10 s of blanks
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return " ";
    }));
    testing::EngineHarness h;
    ForwardingPolishPackage package(server.url(), std::nullopt, {.timeoutSeconds = 1.0});
    PolishModelHost polish(h.core, package);

    const auto started = Clock::now();
    auto text = polish.generatePolish({{"user", "hello world"}}, 0.3);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    finished = true;
    ASSERT_FALSE(text) << "polished as: " << text.value();
    EXPECT_EQ(text.error().message, "polish server " + server.url() + " did not answer within 1 s");
    EXPECT_LT(took, 5.0);  // the trickle alone lasts 10 s
}

// A polish reply is a few kilobytes: one of nearly 1 MiB still polishes, a longer one is cut off as it
// arrives instead of being held whole (a client that read all 64 MiB would polish it).
TEST(ForwardingPolishModel, AReplyPastTheCapIsRefusedAsItArrives) {
    std::atomic<bool> finished{false};
    FakePolishServer server;
    testing::EngineHarness h;
    ForwardingPolishPackage package(server.url(), std::nullopt, {.timeoutSeconds = 30.0});
    PolishModelHost polish(h.core, package);

    server.answerWith(
        [](httplib::Response& res) { res.set_content(completion(std::string(1000 * 1024, 'a')), "application/json"); });
    auto nearCap = polish.generatePolish({{"user", "hello world"}}, 0.3);
    ASSERT_TRUE(nearCap) << nearCap.error().message;
    EXPECT_EQ(nearCap.value().substr(0, 3), "aaa");

    constexpr std::size_t kBlanks = 64 << 20, kPiece = 64 << 10;
    server.answerWith(pacedReply([&finished](std::size_t offset) -> std::string {
        if (finished || offset > kBlanks) return "";
        if (offset == kBlanks) return completion("whole");
        return std::string(kPiece, ' ');
    }));
    const auto started = Clock::now();
    auto text = polish.generatePolish({{"user", "hello again"}}, 0.3);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    finished = true;
    ASSERT_FALSE(text) << "polished as: " << text.value();
    EXPECT_EQ(text.error().message, "polish server " + server.url() + " replied with more than 1048576 bytes");
    EXPECT_LT(took, 20.0);  // refused, not run into the 30 s deadline
}

TEST(ForwardingPolishModel, ServerUrlForms) {
    struct Case {
        std::string url;
        std::optional<std::string> base, path;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "/v1/chat/completions"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "/v1/chat/completions"},
        {"http://localhost:8080/v1", "http://localhost:8080", "/v1/chat/completions"},
        {"https://llm.lan/api/v1/chat/completions", "https://llm.lan", "/api/v1/chat/completions"},
        {"127.0.0.1:8080", std::nullopt, std::nullopt},
        {"http://host:8080?x=1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parsePolishServerUrl(c.url);
        ASSERT_EQ(parsed.has_value(), c.base.has_value()) << c.url;
        if (parsed) {
            EXPECT_EQ(parsed->schemeHostPort, *c.base) << c.url;
            EXPECT_EQ(parsed->endpointPath, *c.path) << c.url;
        }
    }
}

// The application waits 60 s for a chat reply and counts a decode job as stalled after 45 s. Each bound
// on calls to a server the user runs ends inside the wait that covers it, with time left to answer (a
// warm-up of the remote recogniser makes no call at all).
TEST(RemoteServerBounds, EveryServerCallEndsInsideTheApplicationsWaitForIt) {
    const struct Case {
        const char* name;
        double bound;
        double applicationWait;
    } cases[] = {
        {"a polish request", PolishServerLimits{}.timeoutSeconds, 60.0},
        {"a decode job's calls together", kRemoteShareOfAppWait * DECODE_WORKER_STALL_SECONDS, 45.0},
    };
    for (const Case& c : cases) EXPECT_LE(c.bound, c.applicationWait - 5.0) << c.name;
}

}  // namespace
}  // namespace orvel::engine::service
