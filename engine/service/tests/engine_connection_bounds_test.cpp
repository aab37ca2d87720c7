// What a connection may cost the engine before its request is whole, over real HTTP on loopback:
// another account's connection is refused before a byte of it is read; anyone's header is bounded
// in size and time; and many slow or endless headers leave the owner's health answers alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "engine/service/tests/engine_harness.h"
#include "testsupport/loopback.h"
#include "testsupport/request_as_user.h"

namespace orvel::engine::service {
namespace {

using testing::EngineHarness;

int connectTo(int port) {
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) return -1;
    // A send the engine never reads ends instead of blocking the test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Sends a request line and then header lines without end, up to `most` bytes; answers how many
// bytes the engine took before the connection failed.
std::size_t sendEndlessHeader(int fd, std::size_t most) {
    std::size_t sent = 0;
    const std::string head = "GET /healthz HTTP/1.1\r\n";
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return 0;
    const std::string line = "X-Fill: " + std::string(1000, 'a') + "\r\n";
    std::string block;
    while (block.size() < 64 * 1024) block += line;
    while (sent < most) {
        const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

std::string statusLine(int fd) {
    std::string reply;
    char buffer[256];
    while (reply.find("\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply.substr(0, reply.find("\r\n"));
}

constexpr std::size_t kEndless = 64u << 20;     // far past any header bound
constexpr std::size_t kFewBuffers = 16u << 20;  // what the two ends' socket buffers alone may take

TEST(EngineConnectionBounds, AnotherAccountsConnectionIsRefusedBeforeItsHeaderIsRead) {
    const auto& other = testsupport::OtherAccount::find();
    if (!other) GTEST_SKIP() << other.whyNot();
    EngineHarness h;
    h.start();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::size_t sent = ~std::size_t{0};
        if (other.enter()) {
            const int fd = connectTo(h.server.port());
            if (fd >= 0) sent = sendEndlessHeader(fd, kEndless);
        }
        [[maybe_unused]] const auto written = ::write(report[1], &sent, sizeof sent);
        ::_exit(0);
    }
    ::close(report[1]);
    std::size_t sent = 0;
    ASSERT_EQ(::read(report[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_NE(sent, ~std::size_t{0}) << "could not connect as another account";
    EXPECT_LT(sent, kFewBuffers) << "the engine read another account's header";
    EXPECT_TRUE(h.log.wait_for("orvel-peer: refused requests from uid " + std::to_string(other.uid())));
    EXPECT_EQ(h.getJson("/healthz")["status"], "ok");
}

TEST(EngineConnectionBounds, EveryHeaderIsBoundInSizeAndTime) {
    EngineSettings settings = testing::testSettings();
    settings.requestHeaderSeconds = 0.5;
    EngineHarness h(settings);
    h.start();

    // Endless header lines: refused once past the bound, not stored.
    const int endless = connectTo(h.server.port());
    ASSERT_GE(endless, 0);
    EXPECT_LT(sendEndlessHeader(endless, kEndless), kFewBuffers);
    EXPECT_EQ(statusLine(endless), "HTTP/1.1 431 Request Header Fields Too Large");
    ::close(endless);

    // A header dripping in a byte at a time: ended when its time is up, though each byte is in time.
    const int dripping = connectTo(h.server.port());
    ASSERT_GE(dripping, 0);
    std::atomic<bool> closed{false};
    std::thread drip([&] {
        const std::string head = "GET /healthz HTTP/1.1\r\nX-Slow: ";
        ::send(dripping, head.data(), head.size(), MSG_NOSIGNAL);
        for (int i = 0; i < 200 && !closed; ++i) {  // 20 s at most
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::send(dripping, "a", 1, MSG_NOSIGNAL) <= 0) break;
        }
    });
    const std::string answer = statusLine(dripping);
    closed = true;
    drip.join();
    ::close(dripping);
    EXPECT_EQ(answer, "HTTP/1.1 408 Request Timeout");

    // The application's own requests pass as before, a keep-alive connection included.
    httplib::Client client = h.client();
    for (int i = 0; i < 3; ++i) {
        auto res = client.Get("/healthz");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
    }
}

// A health request to `port` whose header (request line to its closing blank line) is exactly `bytes`
// long.
std::string healthRequestWithHeaderOf(int port, std::size_t bytes) {
    std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string name = "X-Fill: ";
    while (request.size() + 2 < bytes) {
        const std::size_t room = bytes - 2 - request.size();
        // A line of at most 1,000 bytes, leaving either nothing or room for one more whole line.
        std::size_t line = std::min<std::size_t>(1000, room);
        if (room - line != 0 && room - line < name.size() + 3) line = room - (name.size() + 3);
        request += name + std::string(line - name.size() - 2, 'a') + "\r\n";
    }
    return request + "\r\n";
}

// The header bound is judged up to the header's end, whatever the writes it came in: the same header
// gets the same answer in one write or two, and a body or next request after it does not count.
TEST(EngineConnectionBounds, TheHeaderBoundDoesNotDependOnHowTheBytesArrive) {
    EngineHarness h;
    h.start();
    struct Case {
        std::size_t headerBytes;
        std::vector<std::size_t> splits;  // where the request is cut into writes
        const char* status;
    };
    const Case cases[] = {
        {68'000, {}, "HTTP/1.1 431 Request Header Fields Too Large"},
        {68'000, {30'000}, "HTTP/1.1 431 Request Header Fields Too Large"},
        {68'000, {66'000}, "HTTP/1.1 431 Request Header Fields Too Large"},
        {64 * 1024, {}, "HTTP/1.1 200 OK"},
        {64 * 1024, {40'000}, "HTTP/1.1 200 OK"},
        {64 * 1024 + 1, {}, "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const Case& c : cases) {
        const std::string request = healthRequestWithHeaderOf(h.server.port(), c.headerBytes);
        ASSERT_EQ(request.size(), c.headerBytes);
        SCOPED_TRACE(std::to_string(c.headerBytes) + " bytes in " + std::to_string(c.splits.size() + 1) + " writes");
        const int fd = connectTo(h.server.port());
        ASSERT_GE(fd, 0);
        std::size_t from = 0;
        std::vector<std::size_t> ends = c.splits;
        ends.push_back(request.size());
        for (const std::size_t end : ends) {
            ASSERT_EQ(::send(fd, request.data() + from, end - from, MSG_NOSIGNAL), static_cast<ssize_t>(end - from));
            from = end;
        }
        EXPECT_EQ(statusLine(fd), c.status);
        ::close(fd);
    }
}

TEST(EngineConnectionBounds, ManySlowAndEndlessHeadersLeaveTheOwnersHealthAnswered) {
    // The test holds both ends of every connection: make room for them.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    const std::size_t slowCount = std::min<std::size_t>(600, (files.rlim_cur - 200) / 2);
    ASSERT_GT(slowCount, 520u) << "too few file descriptors to outnumber the request threads";

    EngineHarness h;
    h.start();
    std::vector<int> slow;
    for (std::size_t i = 0; i < slowCount; ++i) {
        const int fd = connectTo(h.server.port());
        ASSERT_GE(fd, 0);
        const std::string head = "GET /healthz HTTP/1.1\r\nX-Slow: ";
        ASSERT_GT(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
        slow.push_back(fd);
    }
    std::vector<std::thread> endless;
    for (int i = 0; i < 4; ++i) {
        endless.emplace_back([&] {
            const int fd = connectTo(h.server.port());
            if (fd < 0) return;
            sendEndlessHeader(fd, kEndless);
            ::close(fd);
        });
    }
    // The owner's health poll, with a wait well inside the engine's own read timeout.
    httplib::Client client("127.0.0.1", h.server.port());
    client.set_connection_timeout(std::chrono::seconds(2));
    client.set_read_timeout(std::chrono::seconds(2));
    for (int i = 0; i < 3; ++i) {
        auto res = client.Get("/healthz");
        if (!res) {
            ADD_FAILURE() << "health did not answer beside " << slowCount << " slow headers";
            break;
        }
        EXPECT_EQ(res->status, 200);
    }
    for (std::thread& t : endless) t.join();
    for (const int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace orvel::engine::service
