// HTTP requests to the engine on the loopback interface, behind an interface so the client's rules
// are tested against a real server while the transport stays swappable.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::engineclient {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // An upload held elsewhere: when set, the body is these pieces in order, read where they lie (a
    // recording is never copied into a body); they must outlive perform(). `body` is then unused.
    std::vector<std::string_view> bodyParts;
    std::chrono::milliseconds timeout{1000};
    // Set from another thread to abandon the request; it then ends with `aborted`.
    const std::atomic<bool>* abort = nullptr;

    std::size_t bodySize() const {
        if (bodyParts.empty()) return body.size();
        std::size_t size = 0;
        for (const auto part : bodyParts) size += part.size();
        return size;
    }
};

struct HttpResponse {
    int status = -1;  // -1: no HTTP reply
    std::string body;
    std::string transportError;  // empty when an HTTP reply arrived
    bool timedOut = false;
    bool aborted = false;
    bool ok() const { return transportError.empty() && !aborted; }
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse perform(const HttpRequest& request) = 0;
};

// libcurl, never through a proxy: the engine is on this machine. Each request has a handle of its own;
// only libcurl's global set-up, which a process does once, is made at the first request.
class CurlHttpTransport final : public HttpTransport {
public:
    HttpResponse perform(const HttpRequest& request) override;
};

}  // namespace orvel::engineclient
