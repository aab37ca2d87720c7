// The replacement bridge over real HTTP on loopback: a test client plays the cooperating page.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/taileditor/replacement_bridge.h"
#include "app/runtime/executor.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "testsupport/fake_delivery.h"
#include "testsupport/free_port.h"
#include "testsupport/loopback.h"
#include "testsupport/request_as_user.h"

namespace orvel::taileditor {

using delivery::BlindFieldMemo;
using delivery::FrontmostApplication;
using delivery::UserInputWatch;
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Sends raw bytes and reads the answer until the service closes the connection.
std::string roundTrip(int port, const std::string& bytes) {
    // A failed connect gives a plain marker text in place of an answer, so a test can compare for
    // it after the service has stopped.
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) return "(no connection)";
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // The eight seconds bound each wait for more data, not the whole exchange. A peer that closes
    // ends the loop through recv returning 0; a silent one ends it through the poll timeout, and
    // whatever had arrived so far is returned.
    while (poll(&p, 1, 8000) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

// Without a line break, find gives npos and substr returns the whole text, so the "(no
// connection)" marker passes through unchanged and shows up in a failed comparison.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// The body begins four characters past the blank line that ends the headers. An answer without
// that blank line gives an empty string, the same as an answer with no body.
std::string bodyOf(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Holds one bridge together with what it needs: a token folder of its own, the main loop it
// reports back on, and a log the tests read. The bridge is built but not started, so protocol
// tests can call route() directly while service tests call start() first. It also builds the raw
// requests, so the Host header and token match this bridge unless a case spells out its own.
struct BridgeRig {
    // Process id plus clock ticks keep the folders of parallel or repeated runs apart, so one
    // rig's cleanup can't remove another's token file.
    fs::path folder =
        fs::temp_directory_path() / ("orvel-bridge-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    runtime::MainLoop loop;
    std::vector<std::string> log;
    // Only a number is chosen here; nothing holds the port until start(). One test uses that gap
    // to occupy the port first.
    int port = testsupport::freePort();
    std::unique_ptr<ReplacementBridge> bridge;

    explicit BridgeRig(double jobLifetime = ReplacementBridge::kJobLifetimeSeconds) {
        fs::create_directories(folder);
        ReplacementBridge::Options options;
        options.port = static_cast<std::uint16_t>(port);
        options.tokenFile = folder / ReplacementBridge::kTokenFileName;
        options.extraOrigins = {"chrome-extension://abcdef"};
        options.log = [this](const std::string& line) { log.push_back(line); };
        options.jobLifetimeSeconds = jobLifetime;
        bridge = std::make_unique<ReplacementBridge>(loop, options);
    }
    ~BridgeRig() {
        // The bridge goes first, while its folder, the loop and the log its callback writes to
        // still exist. Left to the member destructors, it would go only after the folder had been
        // removed.
        bridge.reset();
        fs::remove_all(folder);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                        const std::string& extraHeaders = "") const {
        // Extra headers are pasted in as they are, so each must bring its own line ending. A
        // missing one would merge it with the next header or the blank line.
        std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders;
        // A POST states its length even when the body is empty, while a GET without a body carries
        // no length header.
        if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    // Adds a complete query string, so the path passed in must not already contain one.
    std::string withToken(const std::string& path) const { return path + "?token=" + bridge->token(); }
    std::string call(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& extraHeaders = "") const {
        return roundTrip(port, request(method, withToken(path), body, extraHeaders));
    }
    ReplacementBridge::Request parsed(const std::string& bytes) const {
        // The optional is dereferenced unchecked: callers must pass bytes that parse. Malformed
        // requests are tested on parseRequest itself.
        return *ReplacementBridge::parseRequest(bytes);
    }

    // Runs the main loop until done (the client waits on it).
    void pumpUntil(const std::function<bool()>& done, double seconds) {
        // The bridge reports a replacement's result through this loop, so a test that merely slept
        // would never see its callback run. Reaching the deadline is not reported here; the caller
        // has to check its own condition afterwards.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop.runDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

// A cooperating page: polls /next, and answers each job as told.
struct Page {
    // Held by reference and used from the page's thread, so the rig must outlive the page, and its
    // port must be final before the page is built.
    const BridgeRig& rig;
    std::atomic<bool> stop{false};
    std::atomic<int> jobs{0};
    bool ok = true;
    std::thread thread;

    explicit Page(const BridgeRig& r, bool answerOk = true) : rig(r), ok(answerOk) {
        // Started in the constructor body, once all the members the thread reads are initialised.
        thread = std::thread([this] {
            while (!stop) {
                // Carries one of the page origins the bridge accepts. A 204 means no job is
                // waiting, and the loop simply asks again after its pause.
                const std::string next = rig.call("GET", "/next", "", "Origin: http://localhost:3080\r\n");
                if (statusLine(next) == "HTTP/1.1 200 OK") {
                    const auto job = json::parse(bodyOf(next));
                    // Counted before the answer is posted, so by the time a replacement's callback
                    // has run, the count already includes its job.
                    ++jobs;
                    rig.call("POST", "/done", json{{"id", job["id"]}, {"ok", ok}, {"message", "replaced"}}.dump());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~Page() {
        // The join waits for a request still in flight to finish. Destroying a thread that is
        // still joinable would end the whole test program.
        stop = true;
        thread.join();
    }
};

// Feeds parsed requests straight to route(), without a socket, and checks that access is settled
// before the path is looked at: an unknown path answers 403 without the token and 404 with it.
TEST(ReplacementBridgeProtocol, AccessNeedsTheTokenAHostOfThisListenerAndNoForeignOrigin) {
    BridgeRig rig;
    const std::string t = rig.bridge->token();
    EXPECT_EQ(t.size(), 32u);  // 128 random bits
    // The second rig is a temporary that lives to the end of this statement, long enough to
    // compare the tokens of two bridges that exist at the same time.
    EXPECT_NE(t, BridgeRig().bridge->token());
    // Besides plain hits and misses, the cases pin finer rules: the first token item in the query
    // decides, even if a later one is right; a token in the body doesn't count; the Host must name
    // this port, though its letter case is free; paths are case-sensitive, so /Next is unknown; a
    // request without an Origin passes.
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    } cases[] = {
        {"token in the query", rig.request("GET", "/next?token=" + t), "HTTP/1.1 204 No Content"},
        {"token in the header", rig.request("GET", "/next", "", "X-Orvel-Bridge-Token: " + t + "\r\n"),
         "HTTP/1.1 204 No Content"},
        {"no token", rig.request("GET", "/next"), "HTTP/1.1 403 Forbidden"},
        {"token only in the body",
         rig.request("POST", "/enqueue", "{\"id\":\"" + t + "\",\"old\":\"a\",\"new\":\"b\"}"),
         "HTTP/1.1 403 Forbidden"},
        {"a wrong first token item", rig.request("GET", "/next?token=nope&token=" + t), "HTTP/1.1 403 Forbidden"},
        {"wrong host",
         "GET /next?token=" + t + " HTTP/1.1\r\nHost: evil.example:" + std::to_string(rig.port) + "\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"host on another port", "GET /next?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"no host", "GET /next?token=" + t + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"localhost host",
         "GET /next?token=" + t + " HTTP/1.1\r\nHost: LOCALHOST:" + std::to_string(rig.port) + "\r\n\r\n",
         "HTTP/1.1 204 No Content"},
        {"foreign origin", rig.request("GET", "/next?token=" + t, "", "Origin: https://evil.example\r\n"),
         "HTTP/1.1 403 Forbidden"},
        {"the page's origin", rig.request("GET", "/next?token=" + t, "", "Origin: http://127.0.0.1:3080\r\n"),
         "HTTP/1.1 204 No Content"},
        {"the extension's origin", rig.request("GET", "/next?token=" + t, "", "Origin: chrome-extension://abcdef\r\n"),
         "HTTP/1.1 204 No Content"},
        {"unknown path without token", rig.request("GET", "/nothing"), "HTTP/1.1 403 Forbidden"},
        {"unknown path", rig.request("GET", "/Next?token=" + t), "HTTP/1.1 404 Not Found"},
        {"preflight", rig.request("OPTIONS", "/enqueue?token=" + t, "", "Origin: http://localhost:3080\r\n"),
         "HTTP/1.1 204 No Content"},
    };
    for (const auto& c : cases) {
        const std::string answer = rig.bridge->route(rig.parsed(c.bytes));
        EXPECT_EQ(statusLine(answer), c.status) << c.name;
    }
    // A preflight is answered for an unknown path too. The allowed origin is echoed rather than
    // given as a wildcard, and Vary tells caches that the answer depends on it.
    const std::string preflight =
        rig.bridge->route(rig.parsed(rig.request("OPTIONS", "/x?token=" + t, "", "Origin: http://localhost:3080\r\n")));
    EXPECT_NE(preflight.find("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"), std::string::npos);
    EXPECT_NE(preflight.find("Access-Control-Allow-Origin: http://localhost:3080\r\nVary: Origin\r\n"),
              std::string::npos);
    // Without an Origin in the request, the answer has no cross-origin headers at all, which is
    // why the full text is compared.
    const std::string empty = rig.bridge->route(rig.parsed(rig.request("GET", "/next?token=" + t)));
    EXPECT_EQ(empty, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

// Walks one job through its whole life, each line depending on the state the one before left:
// waiting, claimed, released, claimed again, done, outcome collected. There is a single slot, so
// job B is refused while A is in it.
TEST(ReplacementBridgeProtocol, TheJobSlot) {
    BridgeRig rig;
    auto route = [&](const std::string& method, const std::string& path, const std::string& body = "") {
        return rig.bridge->route(rig.parsed(rig.request(method, rig.withToken(path), body)));
    };
    const std::string job = R"({"id":"A","old":"raw","new":"Raw."})";
    // Lacks the "new" text. The refusal must leave the slot empty, or the valid job on the next
    // line would meet a conflict.
    EXPECT_EQ(bodyOf(route("POST", "/enqueue", R"({"id":"A","old":"raw"})")), "bad body");
    EXPECT_EQ(bodyOf(route("POST", "/enqueue", job)), R"({"ok":true})");
    EXPECT_EQ(statusLine(route("POST", "/enqueue", R"({"id":"B","old":"x","new":"y"})")), "HTTP/1.1 409 Conflict");
    // Compared as parsed JSON, so the order of the keys in the answer doesn't matter.
    EXPECT_EQ(json::parse(bodyOf(route("GET", "/next"))), json::parse(job));
    EXPECT_EQ(statusLine(route("GET", "/next")), "HTTP/1.1 204 No Content");  // claimed
    EXPECT_EQ(bodyOf(route("POST", "/release", R"({"id":"A","ok":false,"message":""})")), R"({"ok":true})");
    EXPECT_EQ(statusLine(route("GET", "/next")), "HTTP/1.1 200 OK");  // handed out again
    // An answer for an id that isn't in the slot still gets a 200, but with an empty body instead
    // of the ok object, and it stores no outcome, as the next line checks.
    EXPECT_EQ(route("POST", "/done", R"({"id":"other","ok":true,"message":"x"})"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(statusLine(route("GET", "/outcome")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(bodyOf(route("POST", "/done", R"({"id":"A","ok":true,"message":"done"})")), R"({"ok":true})");
    // An outcome is handed out once: the second request finds nothing, and the finished job is not
    // offered to a page again.
    EXPECT_EQ(json::parse(bodyOf(route("GET", "/outcome"))), json::parse(R"({"id":"A","ok":true,"message":"done"})"));
    EXPECT_EQ(statusLine(route("GET", "/outcome")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(statusLine(route("GET", "/next")), "HTTP/1.1 204 No Content");
}

TEST(ReplacementBridgeProtocol, RequestAssemblyAndBounds) {
    using C = ReplacementBridge::Completeness;
    // 71680 as header text: the request is too large by its stated length alone, before a single
    // body byte has come.
    const std::string big = std::to_string(70 * 1024);
    // In the case with two lengths, the 10 stands and the unreadable "ten" doesn't replace it, so
    // five body bytes leave the request incomplete. The last case never ends its headers; it
    // counts as too large rather than incomplete, so an endless header block isn't buffered
    // forever.
    struct Case {
        std::string bytes;
        C want;
    } cases[] = {
        {"GET /next HTTP/1.1\r\nHost: x\r\n", C::incomplete},
        {"GET /next HTTP/1.1\r\n\r\n", C::complete},
        {"POST /done HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", C::incomplete},
        {"POST /done HTTP/1.1\r\ncontent-length: 5\r\n\r\nabcde", C::complete},
        {"POST /done HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: ten\r\n\r\n12345", C::incomplete},
        {"POST /done HTTP/1.1\r\nContent-Length: -4\r\n\r\n", C::badLength},
        {"POST /done HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", C::badLength},
        {"POST /done HTTP/1.1\r\nContent-Length: " + big + "\r\n\r\n", C::tooLarge},
        {std::string(70 * 1024, 'a'), C::tooLarge},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplacementBridge::hasCompleteRequest(c.bytes), c.want) << c.bytes.substr(0, 80);
    EXPECT_FALSE(ReplacementBridge::parseRequest("GET\r\n\r\n"));
    // One request covers several leniencies: runs of spaces around the target, percent escapes in
    // path and query (%20 becomes a space, %2B a plus), and blanks around a header value. The
    // token is the second query item, hence index 1.
    const auto r = ReplacementBridge::parseRequest("GET  /a%20b?x=1&token=t%2By  HTTP/1.1\r\nOrigin:  o \r\n\r\nbody");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, "/a b");
    EXPECT_EQ(r->query[1].second, "t+y");
    EXPECT_EQ(r->origin, "o");
    EXPECT_EQ(r->body, "body");
}

TEST(ReplacementBridgeService, OnlyThisUsersProcessesAreServed) {
    // Needs a second account the test can act as; where none is available the test is skipped with
    // the reason, not passed.
    const auto& other = testsupport::OtherAccount::find();
    if (!other) GTEST_SKIP() << other.whyNot();
    BridgeRig rig;
    ASSERT_TRUE(rig.bridge->start());
    const std::string enqueue = rig.request("POST", rig.withToken("/enqueue"), R"({"id":"N","old":"a","new":"b"})");
    // Even with the token, another account's process reaches nothing.
    EXPECT_EQ(testsupport::statusLineAsUser(rig.port, &other, enqueue), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(statusLine(rig.call("GET", "/next")), "HTTP/1.1 204 No Content");  // the slot stayed empty
    // The very same bytes succeed when sent without the other account, so the refusal above came
    // from who was connecting and not from the request.
    EXPECT_EQ(testsupport::statusLineAsUser(rig.port, nullptr, enqueue), "HTTP/1.1 200 OK");
}

TEST(ReplacementBridgeService, ServesOverLoopbackWithBoundsAndHandsTheTokenOverPrivately) {
    BridgeRig rig;
    ASSERT_TRUE(rig.bridge->start());
    const auto file = rig.folder / ReplacementBridge::kTokenFileName;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others, since the file contains the token.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(file);
    const auto handOver = json::parse(in);
    EXPECT_EQ(handOver["token"], rig.bridge->token());
    EXPECT_EQ(handOver["port"], rig.port);

    EXPECT_EQ(statusLine(rig.call("GET", "/next")), "HTTP/1.1 204 No Content");
    EXPECT_EQ(statusLine(rig.call("POST", "/enqueue", std::string(70 * 1024, 'x'))), "HTTP/1.1 413 Payload Too Large");
    // This request has neither Host nor token and still gets 400 rather than 403: over the socket,
    // a bad length is rejected before access is judged.
    EXPECT_EQ(roundTrip(rig.port, "POST /enqueue HTTP/1.1\r\nContent-Length: -1\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");

    // A request split over segments is answered once its body is complete.
    const int fd = testsupport::connectLoopback(rig.port);
    const std::string whole = rig.request("POST", rig.withToken("/enqueue"), R"({"id":"S","old":"a","new":"b"})");
    // The first 20 bytes end inside the request line. The pause makes it likely that they arrive
    // as a read of their own instead of being joined with the rest.
    send(fd, whole.data(), 20, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(fd, whole.data() + 20, whole.size() - 20, MSG_NOSIGNAL);
    char buffer[512];
    // A single read is enough, as only the status line is compared. A failed read gives an empty
    // string, which fails the comparison below.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    EXPECT_EQ(statusLine(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0)), "HTTP/1.1 200 OK");

    // Half a header block and then nothing: closed without an answer once idle.
    const int idle = testsupport::connectLoopback(rig.port);
    send(idle, "GET /next HTTP/1.1\r\n", 20, MSG_NOSIGNAL);
    const auto began = std::chrono::steady_clock::now();
    // A close by the peer also makes the socket readable, so poll returns 1 and recv then reads 0,
    // meaning an orderly end with no bytes sent. Ten seconds is the upper limit for that close,
    // and the 4.5 below makes sure it didn't come at once.
    pollfd p{idle, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(recv(idle, buffer, sizeof buffer, 0), 0);
    close(idle);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 4.5);

    // Stopping takes back both halves of the hand-over: the token file is deleted and the port no
    // longer accepts connections.
    rig.bridge->stop();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(roundTrip(rig.port, rig.request("GET", "/next")), "(no connection)");
}

TEST(ReplacementBridgeClient, APageCompletesTheReplacementAndAnUnansweredJobFreesTheSlot) {
    {
        // The page answers within the default lifetime, however busy the machine.
        BridgeRig rig;
        ASSERT_TRUE(rig.bridge->start());
        Page page(rig);
        std::optional<bool> done;
        rig.bridge->replaceViaBridge("raw", "Raw.", [&](bool ok) { done = ok; });
        rig.pumpUntil([&] { return done.has_value(); }, 20);
        EXPECT_EQ(done, true);
        EXPECT_EQ(rig.log, std::vector<std::string>{"bridge: outcome ok=true msg=replaced"});
    }
    // Must stay equal to the 0.3 seconds given to the rig on the next line; the check further down
    // measures against this constant.
    constexpr auto kLifetime = std::chrono::milliseconds(300);
    BridgeRig rig(0.3);
    ASSERT_TRUE(rig.bridge->start());
    // No page answers: the client's wait ends, its job goes, and the slot is free again.
    std::optional<bool> done;
    rig.bridge->replaceViaBridge("raw", "Raw.", [&](bool ok) { done = ok; });
    rig.pumpUntil([&] { return done.has_value(); }, 20);
    EXPECT_EQ(done, false);
    EXPECT_EQ(rig.log, std::vector<std::string>{"bridge: timeout, raw stands"});
    EXPECT_EQ(statusLine(rig.call("GET", "/next")), "HTTP/1.1 204 No Content");

    // A job the page enqueued and never answered holds the slot while it lives, and expires on the
    // service side too. The second request counts only when its answer came within the first's
    // lifetime; a slower round trip is tried again once the slot is free.
    const auto enqueue = [&](const std::string& id) {
        return statusLine(rig.call("POST", "/enqueue", R"({"id":")" + id + R"(","old":"a","new":"b"})"));
    };
    // Retries until the slot accepts the job, and leaves in sent the moment just before the
    // accepted request went out. The job can't have started living earlier than that, so time
    // measured from sent is never shorter than the job's real age.
    const auto untilFree = [&](const std::string& id, std::chrono::steady_clock::time_point& sent) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            sent = std::chrono::steady_clock::now();
            if (enqueue(id) == "HTTP/1.1 200 OK") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < limit);
        return false;
    };
    std::optional<std::string> whileAlive;
    std::chrono::steady_clock::time_point sent;
    for (int attempt = 0; attempt < 10 && !whileAlive; ++attempt) {
        ASSERT_TRUE(untilFree("X", sent)) << "the slot never came free";
        const std::string second = enqueue("Y");
        // For example, an answer to Y after 120 ms came while X surely still lived, so it counts.
        // One after 350 ms may have met an expired X and proves nothing; the next attempt then
        // waits for the slot again, which Y itself may now hold.
        if (std::chrono::steady_clock::now() - sent < kLifetime) whileAlive = second;
    }
    ASSERT_TRUE(whileAlive) << "no second request was answered within the job's lifetime in ten tries";
    EXPECT_EQ(*whileAlive, "HTTP/1.1 409 Conflict");
    EXPECT_TRUE(untilFree("Y", sent)) << "the unanswered job never expired";
}

// A second account on the machine: its copy's bridge holds the port first. This bridge listens on a
// free port instead and hands that over with the token; a page there completes the replacement, and
// the port's holder never hears the user's text.
TEST(ReplacementBridgeClient, WithThePortHeldElsewhereItServesOnAFreePortItHandsOver) {
    BridgeRig rig;
    // Bound after the rig chose its port but before start(), so the bridge finds it taken. The
    // holder never accepts; a connection would merely wait in its queue, where the poll at the end
    // can see it.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(rig.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 4), 0);
    ASSERT_TRUE(rig.bridge->start());
    EXPECT_NE(rig.bridge->port(), rig.port);
    std::ifstream in(rig.folder / ReplacementBridge::kTokenFileName);
    const auto handOver = json::parse(in);
    EXPECT_EQ(handOver["token"], rig.bridge->token());
    ASSERT_EQ(handOver["port"], rig.bridge->port());
    // Has to happen before the page is built, since its thread reads the port. It also corrects
    // the Host header, which the bridge refuses when it names another port.
    rig.port = handOver["port"].get<int>();  // the page goes where it was told
    {
        Page page(rig);
        std::optional<bool> done;
        rig.bridge->replaceViaBridge("the user's words", "The user's words.", [&](bool ok) { done = ok; });
        rig.pumpUntil([&] { return done.has_value(); }, 20);
        EXPECT_EQ(done, true);
    }
    // A listening socket becomes readable when a connection is waiting, so 0 after 300 ms means
    // nobody came. The page's thread has already been joined by then and can't connect late.
    pollfd p{holder, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "someone connected to the port's holder";
    close(holder);
}

// Joins the real tail editor to the real bridge. The editor finds no focused field, recognises the
// text mirrored in the window title, and passes the swap to the bridge; the page's answer then
// travels back through the main loop to the editor's callback.
TEST(ReplacementBridgeClient, ATailEditInAMirroredWindowCompletesThroughThePageWithoutAccessibility) {
    BridgeRig rig;
    ASSERT_TRUE(rig.bridge->start());
    Page page(rig);
    auto desktop = std::make_shared<testsupport::FakeDesktop>();
    FrontmostApplication app;
    app.processIdentifier = 77;
    app.bundleIdentifier = "org.example.browser";
    desktop->frontmost = app;  // no accessibility tree at all
    desktop->titles[77] = "orvel-field:see you tmrw";
    // The editor gets plain pointers to these two, so they are declared before it and outlive it.
    UserInputWatch watch;
    BlindFieldMemo blindFields;
    CursorTailEditor::Environment env;
    env.watch = &watch;
    env.blindFields = &blindFields;
    env.context.desktop = desktop;
    // Editor and bridge share one loop, so a single pumpUntil drives both. They also share the
    // log, which lets the checks below find the editor's fallback line and the bridge's outcome in
    // one list.
    env.context.executor = &rig.loop;
    env.context.defaults = std::make_shared<runtime::InMemorySettingsStore>();
    env.context.log = [&](const std::string& line) { rig.log.push_back(line); };
    auto* bridge = rig.bridge.get();
    env.replaceViaBridge = [bridge](const std::string& o, const std::string& n, std::function<void(bool)> done) {
        bridge->replaceViaBridge(o, n, std::move(done));
    };
    auto editor = CursorTailEditor::make(env);
    std::optional<bool> done;
    editor->replaceTail("see you tmrw", "See you tomorrow.", "see you tmrw", [&](bool ok) { done = ok; });
    rig.pumpUntil([&] { return done.has_value(); }, 8);
    EXPECT_EQ(done, true);
    // Exactly one job reached the page: the edit was neither sent twice nor offered again after it
    // was done.
    EXPECT_EQ(page.jobs, 1);
    EXPECT_EQ(rig.log.back(), "bridge: outcome ok=true msg=replaced");
    EXPECT_NE(std::find(rig.log.begin(), rig.log.end(), "replaceTail: noFocusedField -> trying DOM bridge"),
              rig.log.end());
}

}  // namespace
}  // namespace orvel::taileditor
