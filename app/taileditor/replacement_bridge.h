// The loopback replacement bridge: a small HTTP/1.1 service on 127.0.0.1 through which the
// application hands one text replacement at a time to a cooperating page (or browser extension)
// that edits a field accessibility cannot reach, and learns whether the page carried it out.
//
// One job slot. The page polls GET /next, replaces "old" at the end of its field with "new", and
// answers POST /done (or hands the job back with POST /release); the application's own side
// enqueues in-process and waits for the outcome. Every request must carry the launch's access token
// (query item "token" or the header "X-Orvel-Bridge-Token"), a Host naming this listener, and no
// Origin or an allowed one, and come from a process of this user. The token is random per launch
// and handed over in a file readable by the user only:
// $XDG_RUNTIME_DIR/orvel-replacement-bridge.json ({"port":…,"token":…}).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/preferences/settings_keys.h"
#include "app/runtime/clock.h"

struct sockaddr_in;

namespace orvel::runtime {
class Executor;
}

namespace orvel::taileditor {

class ReplacementBridge {
public:
    // The port while "ReplacementBridgePort" is unset, as the key table gives it.
    static std::uint16_t defaultPort();
    static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
    static constexpr double kIdleSeconds = 5.0;
    static constexpr double kJobLifetimeSeconds = 10.0;
    static constexpr double kOutcomeTimeoutSeconds = 2.5;
    static constexpr double kPollSeconds = 0.2;
    static constexpr const char* kTokenHeader = "x-orvel-bridge-token";
    static constexpr const char* kTokenFileName = "orvel-replacement-bridge.json";
    // The cooperating page's origins; an extension's comes from the setting below.
    static const std::vector<std::string>& pageOrigins();
    static constexpr const char* kExtensionOriginSetting = "ReplacementBridgeExtensionOrigin";
    static constexpr const char* kPortSetting = preferences::SettingsKeys::kReplacementBridgePort;

    struct Options {
        std::uint16_t port = defaultPort();
        std::vector<std::string> extraOrigins;
        // Where the token is handed over; empty: $XDG_RUNTIME_DIR/<kTokenFileName>.
        std::filesystem::path tokenFile;
        std::function<void(const std::string&)> log;  // delivery-log lines of the client
        double jobLifetimeSeconds = kJobLifetimeSeconds;
    };

    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::optional<std::string>>> query;
        std::string body;
        std::optional<std::string> origin;
        std::optional<std::string> host;
        std::optional<std::string> tokenHeader;
    };

    enum class Completeness { incomplete, complete, tooLarge, badLength };

    ReplacementBridge(runtime::Executor& main, Options options);
    ~ReplacementBridge();
    ReplacementBridge(const ReplacementBridge&) = delete;
    ReplacementBridge& operator=(const ReplacementBridge&) = delete;

    // Listens on 127.0.0.1 and hands the port and the token over; a port that is taken (a second
    // account's copy holds it) gives way to a free one the system picks. False (logged) when no
    // socket can listen or no private folder exists for the token. A second call while listening
    // does nothing.
    bool start();
    // Stops listening, closes every connection and removes the token file.
    void stop();
    bool isListening() const { return listening_.load(); }
    // Where it listens once started (the asked port, or the free one taken in its place).
    std::uint16_t port() const { return options_.port; }
    const std::string& token() const { return token_; }
    std::filesystem::path tokenFile() const;

    // The application's side: enqueue in-process and wait for the page's outcome. True only when the
    // page reports the replacement done. Without a listener nothing is enqueued and the answer is false.
    void replaceViaBridge(const std::string& old, const std::string& replacement, std::function<void(bool)> completion);

    // ---- The protocol, free of sockets ----
    static Completeness hasCompleteRequest(const std::string& buffer);
    static std::optional<Request> parseRequest(const std::string& buffer);
    // The whole answer (status line, headers, body) to one request; touches the job slot.
    std::string route(const Request& request);
    bool isAuthorized(const Request& request) const;
    static std::string textResponse(int code, const std::string& body, const std::optional<std::string>& origin,
                                    const std::vector<std::string>& allowedOrigins);
    static const char* statusText(int code);
    static const std::string& badRequestAnswer();

private:
    struct Pending {
        std::string id, old, replacement;
        runtime::SteadyTime enqueuedAt;
    };
    struct Outcome {
        std::string id;
        bool ok = false;
        std::string message;
    };
    struct Connection {
        int fd = -1;
        std::string buffer;
        runtime::SteadyTime lastActivity;
    };

    void serveLoop();
    void expireLocked(runtime::SteadyTime now);
    std::vector<std::string> allowedOrigins() const;
    std::string corsHeaders(const std::optional<std::string>& origin) const;
    std::string jsonResponse(const std::string& json, const std::optional<std::string>& origin) const;
    std::string handleEnqueue(const Request& request);
    std::string handleNext(const Request& request);
    std::string handleDone(const Request& request, bool release);
    std::string handleOutcome(const Request& request);
    bool answer(Connection& connection);
    bool fromOwnUser(const sockaddr_in& peer);
    void pollOutcome(std::string id, runtime::SteadyTime deadline, std::function<void(bool)> completion);

    runtime::Executor& main_;
    Options options_;
    std::string token_;
    std::filesystem::path writtenTokenFile_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> listening_{false};

    mutable std::mutex slotLock_;
    std::optional<Pending> pending_;
    bool claimed_ = false;
    std::optional<Outcome> outcome_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::set<std::optional<unsigned>> refusedOwners_;  // logged once each; touched by the serving thread only
};

}  // namespace orvel::taileditor
