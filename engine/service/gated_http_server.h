// The engine's HTTP server: the library's request handling behind a gate of our own. The library
// reads a connection's request line and headers on a request thread, with no bound on their total
// size or time, so a dripping or endless header held a thread (or memory) for as long as its sender
// liked. Here a connection is checked as soon as it is accepted (another account's is refused
// before a byte of it is read), and one gate thread collects each request's header, at most
// `maxHeaderBytes` within `headerTime` of its first byte, before a request thread takes it.
// Idle keep-alive connections also wait at the gate, so they hold no thread either.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/service/elastic_task_queue.h"

namespace orvel::engine::service {

class GatedHttpServer final : public httplib::Server {
public:
    struct Limits {
        std::size_t maxHeaderBytes = 64 * 1024;        // request line and headers together
        std::chrono::milliseconds headerTime{10'000};  // from the header's first byte to its end
        std::chrono::milliseconds idleTime{5'000};     // a connection sending nothing is closed
        std::size_t maxThreads = 512;                  // request threads
    };
    // A refusal text for a connection that must not be served (another account's), else none.
    using PeerCheck = std::function<std::optional<std::string>(int socket)>;

    GatedHttpServer(PeerCheck check, Limits limits);
    ~GatedHttpServer() override;

    // Serves until stop(); requests already running finish before it returns.
    bool serve();

private:
    struct Waiting {
        int socket = -1;
        std::string received;    // bytes read so far (a pipelined request's head may already be here)
        std::size_t served = 0;  // requests answered on this connection
        std::chrono::steady_clock::time_point deadline;
        bool headerStarted = false;
    };

    // Called by the library's accept loop (on that loop's thread) for every accepted connection.
    bool process_and_close_socket(socket_t sock) override;
    // Hands a connection to the gate; closes it when the gate has stopped.
    void admit(Waiting waiting);
    void runGate();
    // Reads what arrived; true when the connection stays at the gate.
    bool takeBytes(Waiting& waiting);
    void answerRequest(Waiting waiting);
    void refuseOversizedHeader(int socket) const;
    static void refuse(int socket, int status, const std::string& reason, const std::string& detail);

    PeerCheck check_;
    Limits limits_;
    std::unique_ptr<ElasticTaskQueue> requests_;

    std::mutex mutex_;
    std::vector<Waiting> incoming_;  // admitted, not yet seen by the gate thread
    bool gateOpen_ = false;
    int wake_ = -1;  // eventfd that wakes the gate thread
    std::thread gate_;
};

}  // namespace orvel::engine::service
