// The feedback client and sender against a real https server on loopback with a test certificate
// authority: status and refusal mapping, the log lines, what reaches the server, time-outs, the
// reply cap, and addresses or redirects that are not https sending nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/homecards/curl_feedback_transport.h"
#include "app/homecards/feedback_service_client.h"
#include "testsupport/test_authority.h"

namespace orvel::homecards {
namespace {

namespace fs = std::filesystem;

using testsupport::TestAuthority;

// What the /v1 routes answer next; a test sets it before it makes the call.
struct Reply {
    int status = 200;
    std::string body;
};

// Runs the server on its own thread while the test thread plays the application's main thread. A
// call goes through a HomeCardSender and the curl transport to the server, and its result comes
// back through the manual executor, which await has to pump. The /v1 handlers record requests for
// the tests to inspect afterwards.
struct FeedbackService : ::testing::Test {
    TestAuthority authority;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    // Handlers run on the server's threads, so those that touch the shared fields take this lock
    // first.
    std::mutex mutex;
    std::condition_variable released;
    // Lets the /slow handler finish. It is never set back to false, so later slow requests in the
    // same test would not block.
    bool release = false;
    Reply reply;
    int requests = 0;
    std::vector<httplib::Request> seen;
    runtime::ManualExecutor main;
    std::vector<std::string> lines;

    void SetUp() override {
        // A failed assertion leaves SetUp early, but TearDown still runs, which is why it checks
        // the server and the thread before using them.
        ASSERT_TRUE(authority.made);
        server = std::make_unique<httplib::SSLServer>((authority.dir / "srv.pem").c_str(),
                                                      (authority.dir / "srv.key").c_str());
        // The request is recorded before the reply goes out, so once a client has its answer the
        // matching entry is already in seen.
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++requests;
            seen.push_back(req);
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        };
        server->Post("/v1/answers", handle);
        server->Post("/v1/bug", handle);
        // The request is counted before the wait, so a test can tell that it has arrived. Waiting
        // gives up the mutex, which leaves the test free to read the count and to set release.
        server->Post("/slow/answers", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            ++requests;
            released.wait(lock, [this] { return release; });
            res.set_content("{}", "application/json");
        });
        // 71,682 bytes in all. Leading spaces are legal in JSON, so the body still parses and only
        // its size can make the client refuse it. This route does not count requests.
        server->Post("/big/answers", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(70 * 1024, ' ') + "{}", "application/json");
        });
        // A 307 asks for the same POST, body included, at the new address, so a client that
        // followed it would send the answers over plain http. This route does not count requests
        // either.
        server->Post("/to-http/answers", [](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", "http://127.0.0.1:9/v1/answers");
        });
        // Binding comes before the thread starts, so the port is known to the tests; the loop
        // below then waits until the server really accepts connections.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
    // Order matters: a handler still parked in /slow has to be released first, because the
    // listening thread cannot finish while a handler is blocked and the join would hang.
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    std::string base(const std::string& path = "/v1") { return "https://127.0.0.1:" + std::to_string(port) + path; }
    // The transport is given the test authority's certificate, without which the server's own
    // would not be accepted.
    std::shared_ptr<FeedbackServiceClient> client(const std::string& address) {
        return std::make_shared<FeedbackServiceClient>(
            address, std::make_shared<CurlFeedbackTransport>((authority.dir / "ca.pem").string()));
    }
    // The outer optional says whether the callback has come, the inner one carries its refusal, so
    // a success is a set outer value holding nullopt. The callback is delivered through main, so
    // the loop must keep running it. There is no time limit here: the call has to end by invoking
    // done.
    template <class Refusal, class Call>
    std::optional<Refusal> await(Call call) {
        std::optional<std::optional<Refusal>> result;
        call([&](std::optional<Refusal> r) { result = r; });
        while (!result) {
            main.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return *result;
    }
    // The sender is a local that stays alive until await returns; once a sender is gone its answer
    // is no longer delivered. The round is fixed at 1, which the JSON check below relies on.
    std::optional<AnswersRefusal> answers(const std::string& address, std::vector<QuestionAnswer> list = {}) {
        HomeCardSender sender(client(address), main, [this](const std::string& l) { lines.push_back(l); });
        return await<AnswersRefusal>([&](auto done) { sender.submitAnswers(1, list, done); });
    }
    // The default report is complete enough to be posted, so the outcome depends on the server's
    // reply alone.
    std::optional<BugReportRefusal> bug(const BugReport& report = {"It froze", "a@b.de", {}, std::nullopt}) {
        HomeCardSender sender(client(base()), main, [this](const std::string& l) { lines.push_back(l); });
        return await<BugReportRefusal>([&](auto done) { sender.sendBugReport(report, done); });
    }
};

// Any 2xx reply here counts as taken whatever its body, even an array. Only 409 has a refusal of
// its own; 429 is plain failed, unlike for bug reports.
TEST_F(FeedbackService, AnswersStatusMapping) {
    const std::tuple<int, std::string, std::optional<AnswersRefusal>, std::string> cases[] = {
        {200, "", std::nullopt, "answers: taken"},
        {204, "[1]", std::nullopt, "answers: taken"},
        {409, "", AnswersRefusal::alreadyAnswered, "answers: refused (alreadyAnswered)"},
        {429, "", AnswersRefusal::failed, "answers: refused (failed)"},
        {400, R"({"error":"bad_round"})", AnswersRefusal::failed, "answers: refused (failed)"},
        {500, "", AnswersRefusal::failed, "answers: refused (failed)"},
    };
    for (const auto& [status, body, refusal, line] : cases) {
        SCOPED_TRACE(status);
        reply = {status, body};
        lines.clear();
        EXPECT_EQ(answers(base(), {{"source", "search"}, {"field", "other"}}), refusal);
        EXPECT_EQ(lines, std::vector<std::string>{line});
    }
    // This reference points into a vector that the next request extends, so it must not be used
    // after the further answers call below.
    const auto& last = seen.back();
    EXPECT_EQ(last.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(last.body),
              nlohmann::json::parse(R"({"round":1,"answers":[{"question":"source","answer":"search"},)"
                                    R"({"question":"field","answer":"other"}]})"));
    // An empty list must still be sent as an empty array, not left out.
    reply = {200, ""};
    answers(base());
    EXPECT_EQ(nlohmann::json::parse(seen.back().body)["answers"], nlohmann::json::array());
}

// A 200 counts as sent only with the boolean true: the string "true", a missing field and
// unreadable JSON are all failures. For 413 the error code in the body decides, since the bare
// status gives only failed, whereas 429 is enough by itself.
TEST_F(FeedbackService, BugReportStatusMapping) {
    const std::tuple<int, std::string, std::optional<BugReportRefusal>> cases[] = {
        {200, R"({"sent":true})", std::nullopt},
        {200, R"({"sent":false})", BugReportRefusal::failed},
        {200, R"({"sent":"true"})", BugReportRefusal::failed},
        {200, "{}", BugReportRefusal::failed},
        {200, "not json", BugReportRefusal::failed},
        {400, R"({"error":"bad_email"})", BugReportRefusal::badEmail},
        {413, R"({"error":"screenshot_too_large"})", BugReportRefusal::tooLarge},
        {413, R"({"error":"diagnostics_too_large"})", BugReportRefusal::tooLarge},
        {413, "", BugReportRefusal::failed},
        {415, R"({"error":"Bad_Email"})", BugReportRefusal::failed},
        {429, "", BugReportRefusal::rateLimited},
        {409, "", BugReportRefusal::failed},
        {404, "", BugReportRefusal::failed},
        {451, "", BugReportRefusal::failed},
        {500, "", BugReportRefusal::failed},
    };
    for (const auto& [status, body, refusal] : cases) {
        // Several cases share a status, so the body is needed to tell them apart in a failure
        // message.
        SCOPED_TRACE(std::to_string(status) + " " + body);
        reply = {status, body};
        lines.clear();
        EXPECT_EQ(bug(), refusal);
        EXPECT_EQ(lines, std::vector<std::string>{refusal ? "bug report: refused (" + caseName(*refusal) + ")"
                                                          : "bug report: sent"});
    }
}

// The same report is posted twice so that the two boundaries can be compared. The screenshot bytes
// include a zero and values above 127, as real JPEG data does.
TEST_F(FeedbackService, BugReportCarriesItsPartsUnderAFreshBoundary) {
    reply = {200, R"({"sent":true})"};
    BugReport report{"It froze", "a@b.de", {{"1", "one", Bytes{0xFF, 0xD8, 0xFF, 0x00}}}, Bytes{'l', 'o', 'g'}};
    bug(report);
    bug(report);
    ASSERT_EQ(seen.size(), 2u);
    const std::string type = seen[0].get_header_value("Content-Type");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=orvel-", 0), 0u);
    // 36 is the length of a UUID in its usual text form with hyphens.
    EXPECT_EQ(type.size(), std::string("multipart/form-data; boundary=orvel-").size() + 36);
    EXPECT_NE(type, seen[1].get_header_value("Content-Type"));
    EXPECT_EQ(seen[0].get_file_value("description").content, "It froze");
    EXPECT_EQ(seen[0].get_file_value("screenshot").filename, "Bildschirmfoto-1.jpg");
    EXPECT_EQ(seen[0].get_file_value("diagnostics").content, "log");
    // No identifier of the installation or the user travels.
    EXPECT_FALSE(seen[0].has_header("User-Agent") && !seen[0].get_header_value("User-Agent").empty());
}

// The two refusals differ: an http address gives failed, while a redirect to http ends as a
// network failure. The redirect route does not count requests, so the counter stays 0 even when it
// is reached.
TEST_F(FeedbackService, NothingLeavesForAnAddressOrRedirectThatIsNotHttps) {
    EXPECT_EQ(answers("http://127.0.0.1:" + std::to_string(port) + "/v1"), AnswersRefusal::failed);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(answers(base("/to-http")), AnswersRefusal::network);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(seen.size(), 0u);
}

// This build names no service: nothing is sent anywhere, and the refusal says sending is not set up
// (the cards then offer to copy the report) instead of a connection failure that never ends.
TEST_F(FeedbackService, WithoutAServiceNothingIsSentAndTheRefusalSaysSo) {
    // With nothing stored, the address comes out empty, and the empty address is what leads to
    // notSetUp.
    runtime::InMemorySettingsStore defaults;
    EXPECT_EQ(FeedbackServiceAddress::current(defaults), "");
    const auto refusedAnswers = answers(FeedbackServiceAddress::current(defaults));
    ASSERT_TRUE(refusedAnswers);
    EXPECT_EQ(caseName(*refusedAnswers), "notSetUp");
    EXPECT_EQ(lines.back(), "answers: refused (notSetUp)");
    // Built by hand because the bug helper always uses the running server's address.
    HomeCardSender sender(client(""), main, [this](const std::string& l) { lines.push_back(l); });
    const auto refusedReport = await<BugReportRefusal>([&](auto done) {
        sender.sendBugReport({"It froze", "a@b.de", {}, std::nullopt}, done);
    });
    ASSERT_TRUE(refusedReport);
    EXPECT_EQ(caseName(*refusedReport), "notSetUp");
    EXPECT_NE(sentence(*refusedReport).find("not set up"), std::string::npos) << sentence(*refusedReport);
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(seen.size(), 0u);
}

TEST_F(FeedbackService, TimeOutsAndOversizedRepliesAreNetworkFailures) {
    auto slow = client(base("/slow"));
    // In this test nothing sets release before TearDown, so only the client's time-out can end the
    // call.
    slow->setTimeouts(1, 1);
    HomeCardSender sender(slow, main, [this](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(await<AnswersRefusal>([&](auto done) { sender.submitAnswers(1, {}, done); }), AnswersRefusal::network);
    EXPECT_EQ(answers(base("/big")), AnswersRefusal::network);
    EXPECT_EQ(lines.back(), "answers: refused (network)");
}

// A quit while a report is on its way: the sender's sends run on the application's workers, so
// closing the window does not wait for the post, and the application's bounded drain lets it go.
TEST_F(FeedbackService, AQuitWithAReportInFlightIsLeftToTheApplicationsBoundedDrain) {
    using namespace std::chrono_literals;
    // Shared with the sender so that the work can outlive it, and kept here so that the test can
    // drain it afterwards.
    auto workers = std::make_shared<runtime::WorkerThreads>();
    bool answered = false;
    // The slow post ends after 3 s whatever happens, so a sender that waits for it is seen waiting.
    std::thread releaseLater([this] {
        // Three seconds against bounds of one second below: a close or drain that waited for the
        // post would clearly overrun them.
        std::this_thread::sleep_for(3s);
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    });
    auto sender = std::make_unique<HomeCardSender>(
        client(base("/slow")), main, [this](const std::string& l) { lines.push_back(l); }, workers);
    sender->submitAnswers(1, {}, [&](std::optional<AnswersRefusal>) { answered = true; });
    // Waits until the handler has counted the request, so the post is truly under way before the
    // sender goes. The lock lives only inside the lambda and is not held while sleeping, which
    // lets the handler get in.
    while ([&] {
        std::lock_guard lock(mutex);
        return requests == 0;
    }())
        std::this_thread::sleep_for(2ms);
    const auto closing = std::chrono::steady_clock::now();
    sender.reset();  // the window closes at quit
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 1s) << "closing the window waited for the post";
    const auto quit = std::chrono::steady_clock::now();
    // False means that work was still running when the 200 ms were up.
    EXPECT_FALSE(workers->drain(200ms, {})) << "the post was still on its way";
    EXPECT_LT(std::chrono::steady_clock::now() - quit, 1s);
    releaseLater.join();
    // Gives the released post up to 5 s (250 times 20 ms) to finish, so that any answer it
    // produces is queued before main runs.
    for (int i = 0; i < 250 && workers->runningCount() > 0; ++i) std::this_thread::sleep_for(20ms);
    // Without this run a queued callback would stay unseen and the check below would pass for the
    // wrong reason.
    main.runUntilIdle();
    EXPECT_FALSE(answered) << "an answer after the sender went reaches nothing";
}

// A transport without the test authority's certificate rejects the server during the TLS
// handshake, before any HTTP request is sent, so no handler runs. The client is called directly,
// without a sender, and returns its error at once to the caller.
TEST_F(FeedbackService, UntrustedCertificateIsANetworkFailure) {
    auto untrusting = std::make_shared<FeedbackServiceClient>(base(), std::make_shared<CurlFeedbackTransport>());
    EXPECT_EQ(untrusting->submitAnswers(1, {}), (FeedbackServiceError{FeedbackServiceError::Case::network, ""}));
    EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace orvel::homecards
