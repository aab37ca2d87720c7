// The system update transport against a real https server on loopback with a test certificate
// authority: certificates are verified, redirects stay on https, the body is capped, nothing but
// the user agent is sent, and a download goes to a file within its size, deadline and rate.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/updates/curl_update_transport.h"
#include "testsupport/test_authority.h"

namespace orvel::updates {
namespace {

namespace fs = std::filesystem;

using testsupport::TestAuthority;

// Runs CurlUpdateTransport against an https server on a free loopback port, started anew for each
// test, and checks what it accepts, refuses and writes to disk. SetUp registers the routes, binds
// the port and serves on a separate thread; TearDown stops the server and joins that thread.
// Handlers run on the server's threads, so the recorded headers are shared under the mutex and the
// stop flag is atomic. The transport answers with a variant: a response or status when the
// exchange went through, a message when it was refused, and the tests look at which one they got.
struct Transport : ::testing::Test {
    TestAuthority authority;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    httplib::Headers seen;
    std::mutex mutex;
    std::atomic<bool> stopping{false};

    void SetUp() override {
        ASSERT_TRUE(authority.made);
        server = std::make_unique<httplib::SSLServer>((authority.dir / "srv.pem").c_str(),
                                                      (authority.dir / "srv.key").c_str());
        server->Get("/feed.json", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            seen = req.headers;
            res.set_content("[]", "application/json");
        });
        server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2000, 'x'), "application/octet-stream");
        });
        // One byte every 50 ms until the client goes away: alive, but never done.
        server->Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            // The library calls the provider again and again while it returns true. A false, from
            // the stop flag or from a write to a client that has gone, ends the response.
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                if (stopping) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return sink.write("x", 1);
            });
        });
        server->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/feed.json");
        });
        server->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            // The port is read when the request arrives, not when the route is registered, because
            // it is known only after the bind below.
            res.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/feed.json");
        });
        // Binding comes before the thread starts, so url() has the real port and the test thread
        // alone writes it.
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        // Set before stop() so that a drip still being served ends; otherwise its worker could go
        // on and hold up the join.
        stopping = true;
        // TearDown also runs when the assertion on the authority ended SetUp early, and then there
        // is neither a server nor a running thread.
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }
    // Makes a new transport for each call, so no connection or setting carries over. Without the
    // test authority the server's certificate has an unknown issuer. The default cap, 1 << 20, is
    // 1,048,576 bytes.
    std::variant<UpdateTransport::Response, std::string> get(const std::string& u, bool trustTestCA = true,
                                                             std::uint64_t cap = 1 << 20) {
        CurlUpdateTransport transport("Orvel/1.0",
                                      trustTestCA ? std::optional((authority.dir / "ca.pem").string()) : std::nullopt);
        return transport.get(u, cap, nullptr, nullptr);
    }
};

TEST_F(Transport, VerifiedFetchSendsOnlyTheUserAgent) {
    auto result = get(url("/feed.json"));
    ASSERT_TRUE(std::holds_alternative<UpdateTransport::Response>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<UpdateTransport::Response>(result).body, "[]");
    // The handler filled the headers on a server thread, so they are read under the same lock.
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : seen) {
        // The server library adds the peer's addresses itself.
        if (name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // The whole list is compared, so one more header fails the test, for instance the Accept that
    // libcurl adds by default. A header sent twice would show up twice.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
    EXPECT_EQ(seen.find("User-Agent")->second, "Orvel/1.0");
}

TEST_F(Transport, RefusesWhatIsNotVerifiedHttpsWithinTheCap) {
    EXPECT_TRUE(std::holds_alternative<std::string>(get(url("/feed.json"), false)));  // unknown authority
    EXPECT_TRUE(std::holds_alternative<std::string>(get(url("/to-http"))));
    // A redirect that stays on https is followed, so the refusal above is not one of redirects in
    // general.
    EXPECT_TRUE(std::holds_alternative<UpdateTransport::Response>(get(url("/to-https"))));
    // The body is 2000 bytes: a cap of 1000 refuses it, while the next line's cap of exactly 2000
    // lets it through, so the cap is inclusive.
    EXPECT_EQ(std::get<std::string>(get(url("/big"), true, 1000)), "The update server sent more than expected.");
    EXPECT_TRUE(std::holds_alternative<UpdateTransport::Response>(get(url("/big"), true, 2000)));
    EXPECT_TRUE(std::holds_alternative<std::string>(get("http://127.0.0.1:" + std::to_string(port) + "/feed.json")));
}

TEST_F(Transport, ADownloadIsStreamedToAFileWithinItsLimits) {
    CurlUpdateTransport transport("Orvel/1.0", (authority.dir / "ca.pem").string());
    // The process id keeps test runs going on at the same time apart, and the removal clears what
    // an earlier process with the same id left.
    const fs::path folder = fs::temp_directory_path() / ("orvel-transport-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto download = [&](const std::string& path, const std::string& name, DownloadLimits limits) {
        return transport.download(url(path), folder / name, limits, nullptr, nullptr, runtime::CancellationToken{});
    };

    DownloadLimits roomy;
    roomy.maxBytes = 2000;
    const auto whole = download("/big", "whole", roomy);
    ASSERT_TRUE(std::holds_alternative<long>(whole)) << std::get<std::string>(whole);
    EXPECT_EQ(std::get<long>(whole), 200);
    EXPECT_EQ(fs::file_size(folder / "whole"), 2000u);

    DownloadLimits tight;
    tight.maxBytes = 1000;
    EXPECT_EQ(std::get<std::string>(download("/big", "capped", tight)), "The update server sent more than expected.");
    // file_size throws when the file is missing, so the refused download has to leave its file,
    // cut off at or below the cap.
    EXPECT_LE(fs::file_size(folder / "capped"), 1000u);
    // The name is already taken by the first download, and the same limits that let that one
    // through now give an error.
    EXPECT_TRUE(std::holds_alternative<std::string>(download("/big", "whole", roomy))) << "an existing file is kept";

    // A trickle that would go on for ever: the total deadline ends it, and so does the minimum rate.
    DownloadLimits deadline;
    // The drip sends at most 20 bytes a second, one per 50 ms. That is above the floor of 1 set
    // here, so the one-second deadline is what ends it.
    deadline.deadline = std::chrono::seconds(1);
    deadline.minBytesPerSecond = 1;
    const auto late = download("/drip", "late", deadline);
    ASSERT_TRUE(std::holds_alternative<std::string>(late));
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(std::get<std::string>(late).rfind("The update server was too slow", 0), 0u)
        << std::get<std::string>(late);
    DownloadLimits rate;
    // The floor itself keeps its default; this shortens to one second how long a transfer may stay
    // below it.
    rate.slowFor = std::chrono::seconds(1);
    const auto slow = download("/drip", "slow", rate);
    ASSERT_TRUE(std::holds_alternative<std::string>(slow));
    EXPECT_EQ(std::get<std::string>(slow).rfind("The update server was too slow", 0), 0u)
        << std::get<std::string>(slow);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace orvel::updates
