/*
 * Serves HTTP with the library's request handling while one gate thread holds the connections
 * whose next header is not yet complete. An accepted socket passes the peer check on the accept
 * thread and goes through admit into incoming_; runGate takes it over, collects its bytes and
 * passes it to the request threads once the header ends. After a reply, a connection that stays
 * open is admitted again for its next request. mutex_ guards incoming_ and gateOpen_, and the
 * eventfd wake_ interrupts the gate's poll when a connection is added or the gate closes. The
 * server must be bound before serve is called.
 */
#include "engine/service/gated_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace orvel::engine::service {
namespace {

using Clock = std::chrono::steady_clock;

// Runs each accepted connection's hand-over on the accept loop's own thread: it only checks the
// peer and passes the socket to the gate, so no request thread is taken before a header is whole.
class InlineTaskQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override {}
};

// Returns poll's own result: above zero when the socket is ready or broken, zero on timeout,
// negative on error. The wait is in whole milliseconds, so 5 s and 250,000 us give 5250, and the
// cap of 1 << 30 keeps the cast to int in range.
int pollOne(int socket, short events, time_t seconds, time_t microseconds) {
    pollfd entry{socket, events, 0};
    const long long ms = static_cast<long long>(seconds) * 1000 + microseconds / 1000;
    int result;
    do {
        result = ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
    } while (result < 0 && errno == EINTR);
    return result;
}

// For an address that is neither IPv4 nor IPv6, ip and port keep the values the caller passed in.
void addressText(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(v4.sin_port);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) ip = text;
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(v6.sin6_port);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) ip = text;
    }
}

// A connected socket as the library's request handling reads and writes it, starting with the bytes
// the gate has already taken off it. The socket stays open when the stream goes.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int socket, std::string received, time_t readS, time_t readUs, time_t writeS, time_t writeUs)
        : socket_(socket),
          buffer_(std::move(received)),
          readS_(readS),
          readUs_(readUs),
          writeS_(writeS),
          writeUs_(writeUs) {}

    // Bytes still in buffer_ count as readable without asking the socket, which may stay silent
    // because the gate has already taken the whole request off it.
    bool is_readable() const override {
        return offset_ < buffer_.size() || pollOne(socket_, POLLIN, readS_, readUs_) > 0;
    }
    bool is_writable() const override {
        if (pollOne(socket_, POLLOUT, writeS_, writeUs_) <= 0) return false;
        // Alive unless the peer has closed (readable with nothing to read).
        if (pollOne(socket_, POLLIN, 0, 0) == 0) return true;
        char byte;
        // MSG_PEEK leaves the byte on the socket for the next read, and a return of 0 here means
        // the peer has closed.
        return ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    // Buffered bytes go out first, possibly fewer than asked for, and the socket is touched only
    // once they are used up. Returns 0 when the peer has closed and -1 on a timeout or error.
    ssize_t read(char* ptr, std::size_t size) override {
        if (offset_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - offset_);
            std::copy_n(buffer_.data() + offset_, n, ptr);
            offset_ += n;
            if (offset_ == buffer_.size()) {
                buffer_.clear();
                offset_ = 0;
            }
            return static_cast<ssize_t>(n);
        }
        if (pollOne(socket_, POLLIN, readS_, readUs_) <= 0) return -1;
        // The header reader asks one byte at a time: read ahead, as the library's own stream does.
        if (size >= kReadAhead) return recvSome(ptr, size);
        char chunk[kReadAhead];
        const ssize_t n = recvSome(chunk, sizeof chunk);
        if (n <= 0) return n;
        const std::size_t given = std::min(size, static_cast<std::size_t>(n));
        std::copy_n(chunk, given, ptr);
        // buffer_ is empty and offset_ is 0 at this point, so the surplus can simply replace it.
        // If one byte is asked for and 300 arrive, 1 is returned and 299 are kept.
        buffer_.assign(chunk + given, chunk + n);
        return static_cast<ssize_t>(given);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n;
        do {
            // May send only part of the data and then returns that smaller count. MSG_NOSIGNAL
            // turns a write to a closed connection into an error instead of a SIGPIPE that would
            // end the process.
            n = ::send(socket_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressText(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) addressText(address, ip, port);
    }
    socket_t socket() const override { return socket_; }

    // What was read off the socket but not asked for: the start of a pipelined next request.
    std::string leftover() && { return offset_ == 0 ? std::move(buffer_) : buffer_.substr(offset_); }

private:
    static constexpr std::size_t kReadAhead = 4096;

    ssize_t recvSome(char* ptr, std::size_t size) {
        ssize_t n;
        do {
            n = ::recv(socket_, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    int socket_;
    std::string buffer_;
    std::size_t offset_ = 0;
    time_t readS_, readUs_, writeS_, writeUs_;
};

// Where the library's header reader ends: a line that is only CRLF, after a line's end (or first).
std::optional<std::size_t> headerEnd(std::string_view received, std::size_t from) {
    if (received.substr(0, 2) == "\r\n") return 2;
    // The search starts two bytes before the new data, because the three-byte end mark may be
    // split between reads. With "A: b\r\n\r" held, from is 7; when "\n" arrives the search starts
    // at 5, finds the mark there and returns 8, the offset just past the header.
    const std::size_t at = received.find("\n\r\n", from == 0 ? 0 : from - std::min<std::size_t>(from, 2));
    if (at == std::string_view::npos) return std::nullopt;
    return at + 3;
}

void closeSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}  // namespace

GatedHttpServer::GatedHttpServer(PeerCheck check, Limits limits) : check_(std::move(check)), limits_(limits) {
    new_task_queue = [] { return new InlineTaskQueue; };
    // Non-blocking, so neither the threads that signal the gate nor the gate draining the counter
    // can get stuck on it.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GatedHttpServer::~GatedHttpServer() {
    if (wake_ >= 0) ::close(wake_);
}

// The order of steps matters at both ends. gateOpen_ is set before the gate thread starts, since
// runGate leaves its loop as soon as it finds the flag false. At the end the gate is joined before
// the request threads are shut down, because it is the gate that queues requests.
bool GatedHttpServer::serve() {
    requests_ = std::make_unique<ElasticTaskQueue>(limits_.maxThreads);
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
    }
    gate_ = std::thread([this] { runGate(); });
    const bool served = listen_after_bind();
    {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    // Without this wake-up the gate could sleep on in poll, for up to 60 seconds, before it
    // noticed that it has been closed.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto woken = ::write(wake_, &one, sizeof one);
    gate_.join();
    // Requests already running finish, as the library's own pool let them.
    requests_->shutdown();
    requests_.reset();
    return served;
}

// Refusal and admission both take over the socket, so nothing else may close it afterwards. A new
// connection starts with the idle deadline, as no byte of a header has been read yet.
bool GatedHttpServer::process_and_close_socket(socket_t sock) {
    if (const auto refusal = check_(sock)) {
        refuse(sock, 403, "Forbidden", *refusal);
        return false;
    }
    Waiting waiting;
    waiting.socket = sock;
    waiting.deadline = Clock::now() + limits_.idleTime;
    admit(std::move(waiting));
    return true;
}

void GatedHttpServer::admit(Waiting waiting) {
    {
        std::lock_guard lock(mutex_);
        if (gateOpen_) {
            incoming_.push_back(std::move(waiting));
            // Moving the struct leaves its integer socket unchanged, so -1 is what marks the
            // connection as handed over and keeps the code below from closing it.
            waiting.socket = -1;
        }
    }
    if (waiting.socket >= 0) {
        closeSocket(waiting.socket);
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto woken = ::write(wake_, &one, sizeof one);
}

// Each round takes in new connections, sleeps until a socket, a wake-up or the nearest deadline,
// then reads and expires. held belongs to this thread alone and needs no lock; a connection leaves
// it by being answered, refused or closed.
void GatedHttpServer::runGate() {
    std::vector<Waiting> held;
    std::vector<pollfd> entries;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (!gateOpen_) break;
            for (Waiting& w : incoming_) {
                // A pipelined request may already be whole.
                if (const auto end = headerEnd(w.received, 0)) {
                    if (*end > limits_.maxHeaderBytes)
                        refuseOversizedHeader(w.socket);
                    else
                        answerRequest(std::move(w));
                } else {
                    // Bytes left over from the previous request already begin the next header, so
                    // its time limit runs from now instead of the idle limit.
                    if (!w.received.empty() && !w.headerStarted) {
                        w.headerStarted = true;
                        w.deadline = Clock::now() + limits_.headerTime;
                    }
                    held.push_back(std::move(w));
                }
            }
            incoming_.clear();
        }
        auto next = Clock::now() + std::chrono::seconds(60);
        // Entry 0 is the wake-up descriptor, so held[i] is matched by entries[i + 1] below. The
        // two must stay in step until the results have been read.
        entries.assign(1, pollfd{wake_, POLLIN, 0});
        for (const Waiting& w : held) {
            entries.push_back(pollfd{w.socket, POLLIN, 0});
            next = std::min(next, w.deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The conversion to milliseconds rounds down, and the added 1 keeps poll from returning
        // just short of the deadline and spinning. With 2.7 ms left it waits 3 ms; with a deadline
        // already past it waits 1 ms.
        if (::poll(entries.data(), entries.size(), static_cast<int>(std::max<long long>(0, wait) + 1)) < 0 &&
            errno != EINTR) {
            continue;
        }
        if (entries[0].revents & POLLIN) {
            std::uint64_t count;
            // One read resets the counter however many wake-ups were written; left unread, it
            // would make every later poll return at once.
            [[maybe_unused]] const auto drained = ::read(wake_, &count, sizeof count);
        }
        const auto now = Clock::now();
        std::vector<Waiting> kept;
        kept.reserve(held.size());
        for (std::size_t i = 0; i < held.size(); ++i) {
            Waiting& w = held[i];
            // When takeBytes returns false the socket has been closed or handed on, so w must not
            // be used again. Reading comes before the deadline check because a first byte replaces
            // the idle deadline with the header deadline.
            if ((entries[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && !takeBytes(w)) continue;
            if (now >= w.deadline) {
                if (w.headerStarted) {
                    refuse(w.socket, 408, "Request Timeout", "the request's header did not arrive in time");
                } else {
                    closeSocket(w.socket);  // an idle connection, as the keep-alive wait ends it
                }
            } else {
                kept.push_back(std::move(w));
            }
        }
        held.swap(kept);
    }
    for (const Waiting& w : held) closeSocket(w.socket);
    // Connections admitted after the last round are closed here. Later calls to admit see
    // gateOpen_ false under the same lock and close theirs, so none is left behind.
    std::lock_guard lock(mutex_);
    for (const Waiting& w : incoming_) closeSocket(w.socket);
    incoming_.clear();
}

// Reads until the socket has no more to give, the header is complete or the connection ends. The
// header deadline is set once, at the first byte, so sending slowly does not extend it.
bool GatedHttpServer::takeBytes(Waiting& w) {
    char chunk[4096];
    while (true) {
        const ssize_t n = ::recv(w.socket, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            if (!w.headerStarted) {
                w.headerStarted = true;
                w.deadline = Clock::now() + limits_.headerTime;
            }
            const std::size_t from = w.received.size();
            w.received.append(chunk, static_cast<std::size_t>(n));
            // The header is judged by where it ends, not by how much of it came in one read: bytes
            // past the end are the body or the next request.
            const auto end = headerEnd(w.received, from);
            // With a limit of 65,536, a header ending at byte 65,000 passes even if 66,000 bytes
            // have arrived, while 65,537 bytes without an end are refused.
            if (end ? *end > limits_.maxHeaderBytes : w.received.size() > limits_.maxHeaderBytes) {
                refuseOversizedHeader(w.socket);
                return false;
            }
            if (end) {
                answerRequest(std::move(w));
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        closeSocket(w.socket);  // closed by its peer, or broken
        return false;
    }
}

// Expects w.received to hold a whole header, which the stream replays before reading the socket.
// The task handles one request and then gives up its thread.
void GatedHttpServer::answerRequest(Waiting w) {
    requests_->enqueue([this, w = std::make_shared<Waiting>(std::move(w))]() mutable {
        ConnectionStream stream(w->socket, std::move(w->received), read_timeout_sec_, read_timeout_usec_,
                                write_timeout_sec_, write_timeout_usec_);
        // served counts earlier replies, so with keep_alive_max_count_ at 5 the request that finds
        // served at 4 is the last one.
        const bool last = w->served + 1 >= keep_alive_max_count_;
        bool closed = false;
        const bool answered = process_request(stream, last, closed, nullptr);
        // An invalid svr_sock_ means the server is no longer listening, so the connection is
        // closed instead of waiting for another request.
        if (!answered || closed || last || svr_sock_ == INVALID_SOCKET) {
            closeSocket(w->socket);
            return;
        }
        Waiting next;
        next.socket = w->socket;
        next.received = std::move(stream).leftover();
        next.served = w->served + 1;
        next.deadline = Clock::now() + limits_.idleTime;
        admit(std::move(next));
    });
}

void GatedHttpServer::refuseOversizedHeader(int socket) const {
    refuse(socket, 431, "Request Header Fields Too Large",
           "the request's header is larger than the " + std::to_string(limits_.maxHeaderBytes / 1024) +
               " KiB the engine accepts");
}

// Closes the socket, so callers must not use it afterwards. It runs on the accept or gate thread,
// and so neither the send nor the reads may block; a peer whose send buffer is full may miss the
// reply.
void GatedHttpServer::refuse(int socket, int status, const std::string& reason, const std::string& detail) {
    std::string body = "{\"detail\":\"";
    for (const char c : detail) {
        if (c == '"' || c == '\\') body.push_back('\\');
        body.push_back(c);
    }
    body += "\"}";
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    [[maybe_unused]] const auto sent = ::send(socket, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    // What already arrived is dropped unread (a bounded amount), so the close does not reset the reply.
    char chunk[4096];
    // At most 16 reads of 4096 bytes, 65,536 in all, so a peer that keeps sending cannot hold the
    // thread here.
    for (int i = 0; i < 16 && ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT) > 0; ++i) {}
    ::close(socket);
}

}  // namespace orvel::engine::service
