// The HTTP side of the engine: the listening socket, the gate on each connection and request, the
// body caps, and each route's framing around its handler (engine_routes.cpp).
#include "engine/service/engine_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/runtime/linux/loopback_socket_owner.h"
#include "app/text/unicode_text.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/service/engine_constants.h"
#include "engine/service/gated_http_server.h"
#include "engine/service/internal/replies.h"
#include "engine/service/library_log.h"

namespace orvel::engine::service {
namespace {

// Request threads grow with the requests waiting on the decode worker, so health always answers.
constexpr std::size_t kMaxHttpThreads = 512;
// The application's requests carry a few hundred bytes of header.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

GatedHttpServer::Limits gateLimits(const EngineSettings& settings) {
    GatedHttpServer::Limits limits;
    limits.maxHeaderBytes = kMaxHeaderBytes;
    limits.headerTime = std::chrono::milliseconds(static_cast<long long>(settings.requestHeaderSeconds * 1000));
    limits.maxThreads = kMaxHttpThreads;
    return limits;
}

std::optional<runtime::TcpEnd> socketEnd(int socket, bool far) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = far ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                           : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return std::nullopt;
        return runtime::TcpEnd{text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return std::nullopt;
        return runtime::TcpEnd{text, ntohs(v6.sin6_port)};
    }
    return std::nullopt;
}

std::string mibText(std::int64_t bytes) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return buffer;
}

Reply payloadTooLarge(const std::string& path, std::int64_t cap) {
    return detailReply(
        413, Json{{"code", "payload_too_large"},
                  {"limit_bytes", cap},
                  {"message", "request body is larger than the " + mibText(cap) + " that " + path + " accepts"}});
}

void writeReply(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

std::int64_t bodyCapFor(const std::string& path) {
    if (path == "/v1/audio/transcriptions") return kMaxTranscriptionUploadBytes;
    if (path.rfind("/v1/stream/", 0) == 0 && path.size() > 6 && path.compare(path.size() - 6, 6, "/audio") == 0) {
        return kMaxStreamAudioBytes;
    }
    if (path == "/v1/chat/completions" || path == "/v1/stream/start") return kMaxJsonBodyBytes;
    return kMaxIgnoredBodyBytes;
}

struct BodyRead {
    std::string body;
    bool over = false;    // larger than the cap: drained and dropped
    bool failed = false;  // the client went away while it was read
};

// Reads the whole body, draining past the cap so the client still gets the 413 reply.
BodyRead readBody(const httplib::ContentReader& reader, std::int64_t cap) {
    BodyRead read;
    std::int64_t total = 0;
    read.failed = !reader([&](const char* data, std::size_t length) {
        total += static_cast<std::int64_t>(length);
        if (total > cap) {
            if (!read.over) std::string().swap(read.body);
            read.over = true;
        } else {
            read.body.append(data, length);
        }
        return true;
    });
    return read;
}

bool allowedHost(const std::string& host, int port) {
    const std::string lowered = text::toLower(host);
    const std::string suffix = ":" + std::to_string(port);
    return lowered == std::string(BIND_HOST) + suffix || lowered == "localhost" + suffix;
}

// A client on loopback that closed its connection leaves its socket to the kernel alone, which no
// user owns any more.
ClientGone clientGone(const httplib::Request& req) {
    const runtime::TcpEnd server{req.local_addr.empty() ? "127.0.0.1" : req.local_addr,
                                 static_cast<std::uint16_t>(req.local_port)};
    const runtime::TcpEnd client{req.remote_addr, static_cast<std::uint16_t>(req.remote_port)};
    return [server, client] { return !runtime::connectionPeerOwner(server, client).has_value(); };
}

}  // namespace

EngineServer::EngineServer(EngineCore& core, SpeechModelHost& speech, PolishModelHost& polish, MemoryProbes& probes)
    : core_(core),
      speech_(speech),
      polish_(polish),
      probes_(probes),
      loops_(core, speech, polish, probes),
      http_(std::make_unique<GatedHttpServer>([this](int socket) { return foreignPeer(socket); },
                                              gateLimits(core.settings))) {
    installRoutes();
}

EngineServer::~EngineServer() {
    stop();
    loops_.stop();
}

bool EngineServer::bind(std::string& error) {
    if (!bindSocket(error)) return false;
    // The library listens with a backlog of 5: a burst of connections (health polls beside stream
    // posts and uploads) would wait out SYN retransmits. Listening again only raises the backlog.
    if (listenFd_ >= 0) ::listen(listenFd_, SOMAXCONN);
    return true;
}

bool EngineServer::bindSocket(std::string& error) {
    if (core_.settings.bindPort == 0) {
        const int port = http_->bind_to_any_port(BIND_HOST);
        if (port <= 0) {
            error = std::string("could not bind ") + BIND_HOST + " to any port: " + std::strerror(errno);
            return false;
        }
        core_.settings.bindPort = port;
        return true;
    }
    if (!http_->bind_to_port(BIND_HOST, core_.settings.bindPort)) {
        error = std::string("could not bind ") + BIND_HOST + ":" + std::to_string(core_.settings.bindPort) + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

void EngineServer::serve() {
    loops_.start();
    http_->serve();
    loops_.stop();
}

void EngineServer::stop() {
    stopping_.request_stop();
    // A long decode ends at its next piece and queued jobs are dropped: the requests waiting on them
    // are answered at once, so the server's stop does not wait out an import.
    core_.worker.stop();
    if (http_->is_running()) http_->stop();
}

bool EngineServer::isRunning() const { return http_->is_running(); }

std::optional<std::string> EngineServer::foreignPeer(int socket) {
    const std::optional<runtime::TcpEnd> server = socketEnd(socket, false), client = socketEnd(socket, true);
    const std::optional<unsigned> owner =
        server && client ? runtime::connectionPeerOwner(*server, *client) : std::optional<unsigned>();
    if (owner && *owner == ::geteuid()) return std::nullopt;
    {
        std::lock_guard lock(refusedMutex_);
        if (refusedLogged_.insert(owner).second) {
            core_.log(owner ? "orvel-peer: refused requests from uid " + std::to_string(*owner) +
                                  " (the engine serves only uid " + std::to_string(::geteuid()) + ")"
                            : "orvel-peer: refused a request whose sending socket could not be found");
        }
    }
    return owner ? std::string("the engine serves only the user who started it")
                 : std::string("the sender of this request could not be identified");
}

void EngineServer::installRoutes() {
    httplib::Server& s = *http_;
    // Replies go out in two writes (headers, body); without this a keep-alive client waits ~40 ms on
    // Nagle and delayed acknowledgement for every health poll.
    s.set_tcp_nodelay(true);
    // The largest cap of any route; the smaller ones are applied while each route reads its body.
    s.set_payload_max_length(static_cast<std::size_t>(kMaxTranscriptionUploadBytes));

    // Address reuse for a quick restart, but never port sharing: a second engine on a port that one
    // already serves must fail to start, not split the application's requests between the two.
    s.set_socket_options([this](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (listenFd_ < 0) listenFd_ = sock;
    });

    // 127.0.0.1 is reachable by every account on the machine: only the engine's own user may
    // transcribe, chat or touch a stream. The gate refuses anyone else's connection as it is accepted.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Only the application on this machine may talk to the engine: a web page cannot, because a
        // browser names the page's origin and a rebinding attack names a foreign host.
        if (!allowedHost(req.get_header_value("Host"), core_.settings.bindPort)) {
            writeReply(res, detailReply(403, "host not allowed: the engine answers only 127.0.0.1:" +
                                                 std::to_string(core_.settings.bindPort)));
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Origin")) {
            writeReply(res, detailReply(403, "cross-origin requests are refused"));
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 413) {
            writeReply(res, payloadTooLarge(req.path, bodyCapFor(req.path)));
        } else if (res.status == 404) {
            writeReply(res, detailReply(404, "Not Found"));
        } else {
            writeReply(res, detailReply(res.status, "request refused"));
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
    s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr failure) {
        std::string what = "unknown error";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        libraryLog("orvel_engine", "ERROR", "Exception in " + req.method + " " + req.path + ": " + what);
        writeReply(res, detailReply(500, "Internal Server Error"));
    });

    s.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) { writeReply(res, healthz()); });

    s.Post("/v1/warmup",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               const BodyRead body = readBody(reader, kMaxIgnoredBodyBytes);
               if (body.over) return writeReply(res, payloadTooLarge(req.path, kMaxIgnoredBodyBytes));
               writeReply(res, warmup());
           });

    s.Post("/v1/audio/transcriptions",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               TranscriptionForm form;
               decoding::TempWavFile upload;  // removed when this request is done, also on failure
               if (!req.is_multipart_form_data()) {
                   const BodyRead body = readBody(reader, kMaxTranscriptionUploadBytes);
                   if (body.over) return writeReply(res, payloadTooLarge(req.path, kMaxTranscriptionUploadBytes));
                   return writeReply(res, validationError("file", "Field required"));
               }
               std::int64_t total = 0, fieldBytes = 0;
               bool over = false, storeFailed = false, fileSeen = false, inFile = false;
               std::string current;
               const bool read = reader(
                   [&](const httplib::MultipartFormData& part) {
                       inFile = part.name == "file" && !fileSeen;
                       if (part.name == "file") fileSeen = true;
                       current = inFile ? std::string() : part.name;
                       if (!current.empty() && current != "file") form.fields[current].clear();
                       return true;
                   },
                   [&](const char* data, std::size_t length) {
                       total += static_cast<std::int64_t>(length);
                       if (total > kMaxTranscriptionUploadBytes) {
                           over = true;
                       } else if (inFile) {
                           if (!upload.append(std::string_view(data, length))) storeFailed = true;
                       } else if (!current.empty() && current != "file") {
                           fieldBytes += static_cast<std::int64_t>(length);
                           if (fieldBytes > kMaxFormFieldsBytes) {
                               over = true;
                           } else {
                               form.fields[current].append(data, length);
                           }
                       }
                       return true;
                   });
               if (!read) return writeReply(res, detailReply(400, "request body ended early"));
               if (over) return writeReply(res, payloadTooLarge(req.path, kMaxTranscriptionUploadBytes));
               if (storeFailed || !upload.valid()) {
                   return writeReply(res, detailReply(500, "the engine could not store the upload"));
               }
               if (fileSeen) form.filePath = upload.path();
               writeReply(res, transcriptions(form, clientGone(req)));
           });

    s.Post("/v1/stream/start",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               const BodyRead body = readBody(reader, kMaxJsonBodyBytes);
               if (body.over) return writeReply(res, payloadTooLarge(req.path, kMaxJsonBodyBytes));
               writeReply(res, stream_start(body.body));
           });

    s.Post(R"(/v1/stream/([^/]+)/audio)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               const std::string id = req.matches[1];
               const BodyRead body = readBody(reader, kMaxStreamAudioBytes);
               if (body.over && findStream(id)) return writeReply(res, payloadTooLarge(req.path, kMaxStreamAudioBytes));
               writeReply(res, stream_audio(id, body.failed ? std::nullopt : std::optional<std::string>(body.body)));
           });

    s.Post(R"(/v1/stream/([^/]+)/close)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               readBody(reader, kMaxIgnoredBodyBytes);
               writeReply(res, stream_close(req.matches[1]));
           });

    s.Post(R"(/v1/stream/([^/]+)/end)",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               readBody(reader, kMaxIgnoredBodyBytes);
               writeReply(res, stream_end(req.matches[1]));
           });

    s.Post("/v1/chat/completions",
           [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               const BodyRead body = readBody(reader, kMaxJsonBodyBytes);
               if (body.over) return writeReply(res, payloadTooLarge(req.path, kMaxJsonBodyBytes));
               writeReply(res, chat_completions(body.body, clientGone(req)));
           });
}

}  // namespace orvel::engine::service
