// The live update transport against a real https server on loopback with a test certificate
// authority: certificates are verified, redirects stay on https, the body is capped, and nothing
// but the user agent is sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/updates/curl_update_transport.h"

namespace orvel::updates {
namespace {

namespace fs = std::filesystem;

struct TestAuthority {
    fs::path dir = fs::temp_directory_path() / ("orvel-update-tls-" + std::to_string(::getpid()));
    bool made = false;
    TestAuthority() {
        fs::create_directories(dir);
        std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string d = dir.string();
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        made = std::system(("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                            "/ca.pem -subj /CN=OrvelTestCA -days 2 2>/dev/null")
                               .c_str()) == 0 &&
               std::system(("openssl req" + ec + "-keyout " + d + "/srv.key -out " + d +
                            "/srv.csr -subj /CN=127.0.0.1 2>/dev/null")
                               .c_str()) == 0 &&
               std::system(("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                            "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d +
                            "/ext.cnf 2>/dev/null")
                               .c_str()) == 0;
    }
    ~TestAuthority() { fs::remove_all(dir); }
};

struct Transport : ::testing::Test {
    TestAuthority authority;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    httplib::Headers seen;
    std::mutex mutex;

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
        server->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:1/feed.json");
        });
        server->Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("https://127.0.0.1:" + std::to_string(port) + "/feed.json");
        });
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        if (server) server->stop();
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(port) + path; }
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
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : seen) {
        // The server library adds the peer's addresses itself.
        if (name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
    EXPECT_EQ(seen.find("User-Agent")->second, "Orvel/1.0");
}

TEST_F(Transport, RefusesWhatIsNotVerifiedHttpsWithinTheCap) {
    EXPECT_TRUE(std::holds_alternative<std::string>(get(url("/feed.json"), false)));  // unknown authority
    EXPECT_TRUE(std::holds_alternative<std::string>(get(url("/to-http"))));
    EXPECT_TRUE(std::holds_alternative<UpdateTransport::Response>(get(url("/to-https"))));
    EXPECT_EQ(std::get<std::string>(get(url("/big"), true, 1000)), "The update server sent more than expected.");
    EXPECT_TRUE(std::holds_alternative<UpdateTransport::Response>(get(url("/big"), true, 2000)));
    EXPECT_TRUE(std::holds_alternative<std::string>(get("http://127.0.0.1:" + std::to_string(port) + "/feed.json")));
}

}  // namespace
}  // namespace orvel::updates
