/*
 * Lets an external page carry out a text replacement for the application over a small HTTP server
 * on 127.0.0.1. A single job slot, guarded by slotLock_, holds the pending job, its claim flag and
 * its outcome. The server thread started by start() moves a job through /next, /done or /release,
 * while replaceViaBridge fills the same slot and pollOutcome checks it from timed tasks on the
 * main executor. A request reaches the slot only after its connection passes the user check and
 * its Host, Origin and token are accepted. start() must succeed before replaceViaBridge offers a
 * job, and stop() joins the thread before it clears the slot.
 */
#include "app/taileditor/replacement_bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/linux/loopback_socket_owner.h"
#include "app/runtime/private_file.h"
#include "app/runtime/random_id.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/unicode_text.h"

namespace orvel::taileditor {

namespace {

using json = nlohmann::json;

const runtime::Logger& bridgeLogger() {
    // A function-local static is initialised once even when two threads arrive together, which
    // matters because both start() and the server thread log through it.
    static const runtime::Logger log(runtime::kSharedSubsystem, "ReplacementBridge");
    return log;
}

// Trims spaces and tabs only, so a stray CR or LF inside a piece of a header stays. A text of
// nothing but blanks gives an empty string, which headerLines uses to drop the header.
std::string trimBlanks(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// Header lines after the request line, as (lower-cased trimmed name, trimmed value).
std::vector<std::pair<std::string, std::string>> headerLines(const std::string& head) {
    std::vector<std::pair<std::string, std::string>> out;
    // Starting at the first CRLF skips the request line. The head is passed without its closing
    // blank line, so the last header has no CRLF after it and runs to the end of the text.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the first colon splits, so "Host: localhost:3080" becomes ("host",
        // "localhost:3080") with its port intact. The value keeps its case; callers that need
        // otherwise lower it themselves.
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = text::asciiLower(trimBlanks(line.substr(0, colon)));
            const std::string value = trimBlanks(line.substr(colon + 1));
            // A header with an empty name or an empty value is left out, so to the callers it
            // looks the same as one that was not sent.
            if (!name.empty() && !value.empty()) out.emplace_back(name, value);
        }
        pos = end;
    }
    return out;
}

// Answers -1 for a character that is no hex digit; percentDecode relies on that to leave a
// malformed escape as it stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(const std::string& s, bool plusIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be valid, otherwise the '%' is copied literally and decoding
        // goes on with the next character. "%2F" gives 2 * 16 + 15 = 47, which is '/', while "%2"
        // and "%zz" come out unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Equal in time that does not depend on where the texts differ.
bool constantTimeEquals(const std::string& a, const std::string& b) {
    // A difference in length is recorded here rather than returned at once, and the loop below
    // still runs over the longer text with zeros standing in for the bytes the shorter one lacks.
    // Without this mark, a text followed by zero bytes would equal the text alone.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

// Counts from `a` to `b`, so the earlier time goes first; swapped arguments would give a negative
// age and nothing would ever be seen as idle or expired.
double secondsBetween(runtime::SteadyTime a, runtime::SteadyTime b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

const std::vector<std::string>& ReplacementBridge::pageOrigins() {
    // Origins are compared as whole strings, so scheme, host and port must all match, and the two
    // spellings of the local host need an entry each.
    static const std::vector<std::string> origins = {"http://127.0.0.1:3080", "http://localhost:3080"};
    return origins;
}

std::uint16_t ReplacementBridge::defaultPort() {
    // A default that does not read as an integer falls back to the unset value. The cast keeps 16
    // bits, so the setting's default has to lie within 0 to 65535.
    const auto port = preferences::SettingsKeys::defaultValue(kPortSetting)->asInt();
    return static_cast<std::uint16_t>(port.value_or(preferences::SettingsKeys::kReplacementBridgePortUnset));
}

// The token is drawn once per object, so a stop() followed by a start() hands over the same token
// again.
ReplacementBridge::ReplacementBridge(runtime::Executor& main, Options options)
    : main_(main), options_(std::move(options)), token_(runtime::randomHex(16)) {}

ReplacementBridge::~ReplacementBridge() {
    *alive_ = false;
    // The thread runs serveLoop on this object, so it must be joined before the members go.
    stop();
}

std::filesystem::path ReplacementBridge::tokenFile() const {
    // A path given in the options wins over the runtime folder.
    if (!options_.tokenFile.empty()) return options_.tokenFile;
    // A relative runtime folder would put the token wherever this process happens to run.
    const auto runtime = runtime::Paths::runtimeDir();
    // An empty path is the signal start() checks for before it opens a socket.
    if (!runtime) return {};
    return *runtime / kTokenFileName;
}

// Brings things up in an order that can be undone: socket, hand-over file, wake pipe, then the
// thread. Each failure releases what was made before it and answers false, leaving listening_
// false so that a later call can try again. A call while already listening changes nothing and
// answers true.
bool ReplacementBridge::start() {
    if (listening_) return true;
    const auto file = tokenFile();
    if (file.empty()) {
        bridgeLogger().error("ReplacementBridge could not start: no XDG_RUNTIME_DIR to hand the token over in");
        return false;
    }
    const auto listenOn = [](std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        // Binding to the loopback address alone keeps the port out of reach of other machines.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            // close() may overwrite errno, and the caller decides on the fallback port by
            // comparing it with EADDRINUSE, so the code is kept across the close.
            const int code = errno;
            ::close(fd);
            errno = code;
            return -1;
        }
        return fd;
    };
    int fd = listenOn(options_.port);
    // Only a port in use leads to the second attempt; other errors, such as a missing permission,
    // fall through to the error log below.
    if (fd < 0 && errno == EADDRINUSE) {
        // Another account's copy (or any program) holds the port: a free one the system picks serves
        // as well, since the page learns the port from the hand-over file with the token.
        const std::uint16_t taken = options_.port;
        // Port 0 asks the system to choose, so the number has to be read back with getsockname
        // before it can be used.
        fd = listenOn(0);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            // The chosen port replaces the configured one because the hand-over file, the Host
            // check and the peer lookup all read options_.port. It is written before the thread
            // starts, so the server thread sees the final value. A later start() will ask for this
            // port first.
            options_.port = ntohs(bound.sin_port);
            bridgeLogger().notice("ReplacementBridge: 127.0.0.1:" + std::to_string(taken) +
                                  " is taken, listening on a free port instead");
        } else if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        const int code = errno;
        bridgeLogger().error("ReplacementBridge could not start: " + std::string(std::strerror(code)) + " " +
                             std::to_string(code));
        return false;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // Written after the bind, since only then is the port final. The socket is already listening,
    // so a page that reads the file at once can connect and wait in the queue until the thread
    // accepts it.
    const std::string handOver = json{{"port", options_.port}, {"token", token_}}.dump();
    if (!runtime::PrivateFile::write(file, handOver)) {
        ::close(fd);
        bridgeLogger().error("ReplacementBridge could not start: the token file cannot be written");
        return false;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(fd);
        ::unlink(file.c_str());
        return false;
    }
    // The path is remembered so that stop() removes the file actually written, without working it
    // out again from the environment.
    writtenTokenFile_ = file;
    listenFd_ = fd;
    // Must be set before the thread starts: serveLoop runs only while it is true and would
    // otherwise return at once.
    listening_ = true;
    thread_ = std::thread([this] { serveLoop(); });
    bridgeLogger().notice("ReplacementBridge ready on 127.0.0.1:" + std::to_string(options_.port));
    return true;
}

// Ends the server and drops whatever job is in the slot. A poll still waiting for that job finds
// no outcome and reports false when its deadline passes.
void ReplacementBridge::stop() {
    // The exchange lets one caller through; a second stop(), or the destructor after an explicit
    // stop(), returns here.
    if (!listening_.exchange(false)) return;
    const char byte = 0;
    // poll() may be waiting without a timeout, so clearing the flag alone would not end the
    // thread. The byte makes the read end of the pipe ready and wakes it.
    [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    // The join comes before the closes below, because the thread still polls these descriptors and
    // a closed number could be reused for something else.
    if (thread_.joinable()) thread_.join();
    for (int& fd : wake_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (!writtenTokenFile_.empty()) ::unlink(writtenTokenFile_.c_str());
    writtenTokenFile_.clear();
    std::lock_guard guard(slotLock_);
    pending_.reset();
    claimed_ = false;
    outcome_.reset();
}

// Serves all connections from one thread: it waits in poll(), reads from those that are ready,
// closes those that are finished and then accepts new ones. The connection list belongs to this
// thread alone and needs no lock; only the job slot is shared.
void ReplacementBridge::serveLoop() {
    std::vector<Connection> connections;
    while (listening_) {
        const auto now = std::chrono::steady_clock::now();
        // With no connections the wait has no limit, since only a new peer or the wake pipe can
        // bring work.
        int timeoutMs = -1;
        for (const auto& c : connections) {
            const double left = kIdleSeconds - secondsBetween(c.lastActivity, now);
            // The added millisecond makes up for the fraction the cast cuts off, so the wait does
            // not end just before the idle limit and spin. With 0.25 s left this gives 251 ms; an
            // overdue connection gives 0.
            const int ms = std::max(0, static_cast<int>(left * 1000) + 1);
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        std::vector<pollfd> fds;
        // The order is fixed: the wake pipe is entry 0, the listening socket entry 1, and
        // connection i is entry i + 2. The reads below depend on it.
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& c : connections) fds.push_back({c.fd, POLLIN, 0});
        // A signal is no reason to stop. The revents were set to 0 above, so an interrupted wait
        // passes through the round as if nothing had happened, apart from the idle check.
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        const auto after = std::chrono::steady_clock::now();
        std::vector<bool> done(connections.size(), false);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const short events = fds[i + 2].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[16384];
                // One read per round. A request larger than the buffer is gathered over several
                // rounds, because poll() reports the socket again while bytes are left, and no
                // peer keeps the others waiting by sending on.
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    c.buffer.append(buffer, static_cast<std::size_t>(n));
                    // Each arrival of bytes restarts the idle time, so the limit applies to
                    // silence and not to the whole length of a request.
                    c.lastActivity = after;
                    done[i] = answer(c);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    // The peer finished sending: serve what arrived, complete or not.
                    if (!c.buffer.empty()) {
                        const auto request = parseRequest(c.buffer);
                        const std::string reply = request ? route(*request) : badRequestAnswer();
                        [[maybe_unused]] auto sent = ::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    }
                    done[i] = true;
                }
            } else if (secondsBetween(c.lastActivity, after) >= kIdleSeconds) {
                done[i] = true;  // idle: closed without an answer
            }
        }
        // Finished connections are marked first and removed here, because erasing them inside the
        // loop above would shift the indexes that pair each connection with its poll entry.
        std::vector<Connection> kept;
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (done[i])
                ::close(connections[i].fd);
            else
                kept.push_back(std::move(connections[i]));
        }
        connections = std::move(kept);
        // Accepting comes last so that new connections do not join the list while it is still
        // matched against this round's poll entries.
        if (fds[1].revents & POLLIN) {
            while (true) {
                sockaddr_in peer{};
                socklen_t peerLength = sizeof peer;
                const int fd =
                    ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
                // The listening socket is non-blocking, so an empty queue ends the loop here
                // instead of stopping the thread in accept.
                if (fd < 0) break;
                // The owner is checked before a byte is read, so a foreign connection gets its 403
                // without its request being looked at.
                if (!fromOwnUser(peer)) {
                    const std::string reply = textResponse(403, "forbidden", std::nullopt, {});
                    [[maybe_unused]] auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    ::close(fd);
                    continue;
                }
                connections.push_back({fd, {}, std::chrono::steady_clock::now()});
            }
        }
    }
    for (auto& c : connections) ::close(c.fd);
}

// Every account on the machine can reach 127.0.0.1: only this user's processes (the browser page or
// extension the user runs) may see or answer a replacement.
bool ReplacementBridge::fromOwnUser(const sockaddr_in& peer) {
    char address[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    // The connection is looked up by both of its ends, this server's port and the peer's address
    // and port. No owner means the lookup did not find one, and that is refused like a foreign
    // uid.
    const std::optional<unsigned> owner = runtime::connectionPeerOwner(runtime::TcpEnd{"127.0.0.1", options_.port},
                                                                       runtime::TcpEnd{address, ntohs(peer.sin_port)});
    if (owner && *owner == ::geteuid()) return true;
    // insert() reports whether the owner is new to the set, so each refused uid is logged once
    // however often it retries. Connections without a known owner share one entry.
    if (refusedOwners_.insert(owner).second) {
        bridgeLogger().error(
            owner ? "ReplacementBridge refused a connection of uid " + std::to_string(*owner)
                  : std::string("ReplacementBridge refused a connection whose socket could not be found"));
    }
    return false;
}

// Answers once the request is complete or can be judged; true when the connection is done.
bool ReplacementBridge::answer(Connection& c) {
    std::string reply;
    bool early = false;
    switch (hasCompleteRequest(c.buffer)) {
        // The connection stays open with its buffer kept, and the next bytes bring it back here.
        case Completeness::incomplete: return false;
        case Completeness::tooLarge:
            reply = textResponse(413, "too large", std::nullopt, {});
            early = true;
            break;
        case Completeness::badLength:
            reply = badRequestAnswer();
            early = true;
            break;
        case Completeness::complete: {
            const auto request = parseRequest(c.buffer);
            reply = request ? route(*request) : badRequestAnswer();
            break;
        }
    }
    // Answers are small: one blocking send on a socket switched back to blocking.
    ::fcntl(c.fd, F_SETFL, 0);
    // The send below blocks the only server thread, so a peer that does not read may hold it for
    // no more than a second at a time before the answer is given up.
    timeval limit{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::size_t sent = 0;
    // A send may take only part of the reply, so the loop goes on from the first byte not yet
    // taken.
    while (sent < reply.size()) {
        const ssize_t n = ::send(c.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (early) {
        // Answered before the body arrived: read what is still coming for a moment, so closing with
        // unread data does not reset the connection before the peer has read the answer.
        ::shutdown(c.fd, SHUT_WR);
        // Both bounds protect the other connections while this one is drained: the read gives up
        // after 200 ms without data, and the loop condition caps the total for a peer that never
        // stops sending.
        timeval drain{0, 200000};
        ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &drain, sizeof drain);
        char sink[16384];
        std::size_t drained = 0;
        ssize_t n = 0;
        while (drained < 4 * kMaxRequestBytes && (n = ::recv(c.fd, sink, sizeof sink, 0)) > 0)
            drained += static_cast<std::size_t>(n);
    }
    return true;
}

// Judges the bytes so far without changing them, and is asked again after each read. The header
// must end with a blank line; until then only the size limit can settle the matter.
ReplacementBridge::Completeness ReplacementBridge::hasCompleteRequest(const std::string& buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos)
        return buffer.size() > kMaxRequestBytes ? Completeness::tooLarge : Completeness::incomplete;
    // Without a Content-Length the body counts as empty and the request is complete as soon as its
    // header is. If the header is repeated, the last readable value counts.
    long long declared = 0;
    for (const auto& [name, value] : headerLines(buffer.substr(0, end))) {
        if (name != "content-length") continue;
        std::string digits = value;
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.erase(0, 1);
        }
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;  // unreadable: the earlier value stands
        // A minus sign is accepted only before zero: "-0" reads as 0, while "-5" is a bad length.
        if (negative && digits.find_first_not_of('0') != std::string::npos) return Completeness::badLength;
        const auto significant = digits.find_first_not_of('0');
        // Leading zeros are not counted, and at most 15 significant digits remain, which fits a
        // long long, so stoll cannot overflow and throw.
        if (significant != std::string::npos && digits.size() - significant > 15) return Completeness::badLength;
        declared = std::stoll(digits);
    }
    const std::size_t headerLength = end + 4;
    // The declared length is tested alone first, which keeps the sum after it small enough not to
    // wrap. Judging by the declared size refuses a large body before it has arrived.
    if (static_cast<unsigned long long>(declared) > kMaxRequestBytes ||
        headerLength + static_cast<std::size_t>(declared) > kMaxRequestBytes)
        return Completeness::tooLarge;
    if (buffer.size() > kMaxRequestBytes) return Completeness::tooLarge;
    // If the blank line starts at byte 96, the header takes 100 bytes; with a declared length of
    // 20 the request is complete at 120 bytes.
    return buffer.size() >= headerLength + static_cast<std::size_t>(declared) ? Completeness::complete
                                                                              : Completeness::incomplete;
}

std::optional<ReplacementBridge::Request> ReplacementBridge::parseRequest(const std::string& buffer) {
    const auto end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string head = buffer.substr(0, end);
    Request request;
    // Takes everything after the blank line and does not cut it at Content-Length; bytes beyond
    // the declared length become part of the body and can make its JSON unreadable.
    request.body = buffer.substr(end + 4);
    const std::string firstLine = head.substr(0, head.find("\r\n"));
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < firstLine.size()) {
        while (i < firstLine.size() && firstLine[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < firstLine.size() && firstLine[i] != ' ') ++i;
        if (i > start) pieces.push_back(firstLine.substr(start, i - start));
    }
    // Only the method and the target are required; the protocol version is neither needed nor
    // checked.
    if (pieces.size() < 2) return std::nullopt;
    request.method = pieces[0];
    const std::string& target = pieces[1];
    const auto question = target.find('?');
    // In the path a '+' stays a plus, while in the query below it stands for a space. When there
    // is no '?', substr takes the whole target.
    request.path = percentDecode(target.substr(0, question), false);
    if (question != std::string::npos) {
        std::string query = target.substr(question + 1);
        if (const auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
        std::size_t from = 0;
        // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its name or
        // value. "token=a%26b&x" gives ("token", "a&b") and ("x", no value); empty items, as in
        // "a&&b", are skipped.
        while (from <= query.size()) {
            const auto amp = query.find('&', from);
            const std::string item = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
            if (!item.empty()) {
                const auto eq = item.find('=');
                if (eq == std::string::npos)
                    request.query.emplace_back(percentDecode(item, true), std::nullopt);
                else
                    request.query.emplace_back(percentDecode(item.substr(0, eq), true),
                                               percentDecode(item.substr(eq + 1), true));
            }
            if (amp == std::string::npos) break;
            from = amp + 1;
        }
    }
    // A header that appears more than once overwrites the earlier value, so the last one counts.
    for (const auto& [name, value] : headerLines(head)) {
        if (name == "origin") request.origin = value;
        if (name == "host") request.host = value;
        if (name == kTokenHeader) request.tokenHeader = value;
    }
    return request;
}

std::vector<std::string> ReplacementBridge::allowedOrigins() const {
    auto out = pageOrigins();
    // Empty extra entries are dropped so that they never become an origin to match against.
    for (const auto& o : options_.extraOrigins)
        if (!o.empty()) out.push_back(o);
    return out;
}

// Three conditions must hold: a Host naming this server with its actual port, an Origin from the
// allowed list if one is sent at all, and the token in the query or in its header.
bool ReplacementBridge::isAuthorized(const Request& request) const {
    // A page of another site, or one that rebinds a name of its own to this address, names itself
    // in Origin or Host: neither reaches the slot, even with the token.
    const std::string port = std::to_string(options_.port);
    const std::string host = request.host ? text::asciiLower(*request.host) : std::string();
    // A request without a Host header leaves this empty and is refused as well.
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (request.origin) {
        const auto allowed = allowedOrigins();
        if (std::find(allowed.begin(), allowed.end(), *request.origin) == allowed.end()) return false;
    }
    for (const auto& [name, value] : request.query) {
        if (name != "token") continue;
        if (value && constantTimeEquals(*value, token_)) return true;
        break;  // only the first token item counts
    }
    // A missing, valueless or wrong token in the query is not final: the header can still carry
    // the right one.
    return request.tokenHeader && constantTimeEquals(*request.tokenHeader, token_);
}

const char* ReplacementBridge::statusText(int code) {
    switch (code) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 413: return "Payload Too Large";
        default: return "Unknown";
    }
}

const std::string& ReplacementBridge::badRequestAnswer() {
    static const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    return answer;
}

// Names the one origin that asked, and only if it is on the list; for others it adds nothing, so
// the browser keeps the answer from their page. Vary tells caches that the answer depends on the
// origin.
std::string ReplacementBridge::corsHeaders(const std::optional<std::string>& origin) const {
    if (!origin) return {};
    const auto allowed = allowedOrigins();
    if (std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) return {};
    return "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
}

std::string ReplacementBridge::textResponse(int code, const std::string& body, const std::optional<std::string>& origin,
                                            const std::vector<std::string>& allowedOrigins) {
    std::string cors;
    if (origin && std::find(allowedOrigins.begin(), allowedOrigins.end(), *origin) != allowedOrigins.end())
        cors = "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
    // The length is counted in bytes, which is what the peer has to read. The CORS lines end with
    // their own CRLF, so the one after them forms the blank line whether or not they are present.
    return "HTTP/1.1 " + std::to_string(code) + " " + statusText(code) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + cors + "\r\n" +
           body;
}

std::string ReplacementBridge::jsonResponse(const std::string& body, const std::optional<std::string>& origin) const {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + corsHeaders(origin) + "\r\n" + body;
}

// The caller must hold slotLock_. Expiry has no timer of its own: it happens when the next
// authorised request or the next replacement looks at the slot. The age counts from when the job
// was placed, so claiming it does not extend its life.
void ReplacementBridge::expireLocked(runtime::SteadyTime now) {
    // An unanswered job must not hold the slot, and a late page must not apply a stale edit.
    if (pending_ && secondsBetween(pending_->enqueuedAt, now) > options_.jobLifetimeSeconds) {
        pending_.reset();
        claimed_ = false;
        outcome_.reset();
    }
}

// Authorisation comes before the method and path are looked at, so a caller without the token
// cannot tell an existing path from an unknown one.
std::string ReplacementBridge::route(const Request& request) {
    const auto allowed = allowedOrigins();
    if (!isAuthorized(request)) return textResponse(403, "forbidden", request.origin, allowed);
    if (request.method == "OPTIONS")
        return "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
               "Access-Control-Allow-Headers: Content-Type, X-Orvel-Bridge-Token\r\n" +
               corsHeaders(request.origin) + "\r\n";
    // Held through the handlers below, which read and change the slot without locking it
    // themselves.
    std::lock_guard guard(slotLock_);
    expireLocked(std::chrono::steady_clock::now());
    if (request.method == "POST" && request.path == "/enqueue") return handleEnqueue(request);
    if (request.method == "GET" && request.path == "/next") return handleNext(request);
    if (request.method == "POST" && request.path == "/done") return handleDone(request, false);
    if (request.method == "POST" && request.path == "/release") return handleDone(request, true);
    if (request.method == "GET" && request.path == "/outcome") return handleOutcome(request);
    return textResponse(404, "not found", request.origin, allowed);
}

std::string ReplacementBridge::handleEnqueue(const Request& request) {
    // With exceptions turned off, unreadable JSON comes back as a discarded value. The type checks
    // that follow are needed because the conversions to string further down would throw on another
    // type.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("id") || !body["id"].is_string() ||
        !body.contains("old") || !body["old"].is_string() || !body.contains("new") || !body["new"].is_string())
        return textResponse(400, "bad body", request.origin, allowedOrigins());
    const std::string id = body["id"];
    // A different job is refused only while the current one is unanswered. The same id replaces
    // its own job and starts it over, with the claim cleared and a new time.
    if (pending_ && pending_->id != id && !outcome_) return textResponse(409, "busy", request.origin, allowedOrigins());
    pending_ = Pending{id, body["old"], body["new"], std::chrono::steady_clock::now()};
    claimed_ = false;
    outcome_.reset();
    return jsonResponse(json{{"ok", true}}.dump(), request.origin);
}

std::string ReplacementBridge::handleNext(const Request& request) {
    if (pending_ && !claimed_) {
        // The claim keeps a second page, or the next poll of the same one, from getting the same
        // job and applying the edit twice. It lasts until a release, a new job, expiry or the end
        // of the job.
        claimed_ = true;
        return jsonResponse(json{{"id", pending_->id}, {"old", pending_->old}, {"new", pending_->replacement}}.dump(),
                            request.origin);
    }
    return textResponse(204, "", request.origin, allowedOrigins());
}

// Handles both reports about a job, and both need the same three fields. A release makes the job
// available to /next again; otherwise the outcome is stored and the job stays in the slot until
// the outcome is collected.
std::string ReplacementBridge::handleDone(const Request& request, bool release) {
    json body = json::parse(request.body, nullptr, false);
    const bool valid = !body.is_discarded() && body.is_object() && body.contains("id") && body["id"].is_string() &&
                       body.contains("ok") && body["ok"].is_boolean() && body.contains("message") &&
                       body["message"].is_string();
    // A report for a job that has timed out or been replaced changes nothing, since its id no
    // longer matches. It gets an empty 200 instead of the "ok" body.
    if (!valid || !pending_ || pending_->id != body["id"].get<std::string>())
        return textResponse(200, "", request.origin, allowedOrigins());
    if (release)
        claimed_ = false;
    else
        outcome_ = Outcome{body["id"], body["ok"].get<bool>(), body["message"]};
    return jsonResponse(json{{"ok", true}}.dump(), request.origin);
}

std::string ReplacementBridge::handleOutcome(const Request& request) {
    if (!outcome_) return textResponse(204, "", request.origin, allowedOrigins());
    // The answer is built before the slot is cleared, because it reads from outcome_. Collecting
    // an outcome frees the slot, so it is given out once.
    const std::string answer = jsonResponse(
        json{{"id", outcome_->id}, {"ok", outcome_->ok}, {"message", outcome_->message}}.dump(), request.origin);
    pending_.reset();
    claimed_ = false;
    outcome_.reset();
    return answer;
}

// ---- The application's side ----

void ReplacementBridge::replaceViaBridge(const std::string& old, const std::string& replacement,
                                         std::function<void(bool)> completion) {
    // An empty `old` names no text to find, and equal texts leave nothing to change; both count as
    // not replaced.
    if (old.empty() || old == replacement) {
        completion(false);
        return;
    }
    auto log = options_.log;
    if (!isListening()) {
        // Never hand the user's text to whoever else holds the port.
        if (log) log("bridge: not listening, raw stands");
        completion(false);
        return;
    }
    // A fresh id for each call keeps a late report on an earlier job from being taken for the
    // answer to this one.
    const std::string id = runtime::Uuid::random().string();
    {
        std::lock_guard guard(slotLock_);
        expireLocked(std::chrono::steady_clock::now());
        if (pending_ && pending_->id != id && !outcome_) {
            completion(false);  // the slot holds another job
            return;
        }
        pending_ = Pending{id, old, replacement, std::chrono::steady_clock::now()};
        claimed_ = false;
        outcome_.reset();
    }
    // The wait is measured on the executor's clock, the same one pollOutcome reads, while the
    // slot's expiry uses the system's steady clock.
    const auto deadline = main_.clock().steadyNow() + runtime::toDuration(runtime::Seconds(kOutcomeTimeoutSeconds));
    pollOutcome(id, deadline, std::move(completion));
}

void ReplacementBridge::pollOutcome(std::string id, runtime::SteadyTime deadline,
                                    std::function<void(bool)> completion) {
    std::optional<Outcome> got;
    {
        std::lock_guard guard(slotLock_);
        // The id is compared because by now the slot may hold another job's outcome, which must be
        // left in place.
        if (outcome_ && outcome_->id == id) {
            // Copied out under the lock so that the log line and the completion run after it is
            // released; a completion may then start another replacement without blocking on
            // slotLock_.
            got = outcome_;
            pending_.reset();
            claimed_ = false;
            outcome_.reset();
        }
    }
    auto log = options_.log;
    if (got) {
        if (log) log(std::string("bridge: outcome ok=") + (got->ok ? "true" : "false") + " msg=" + got->message);
        completion(got->ok);
        return;
    }
    // Tested after the outcome, so an answer that arrived just before the deadline still counts.
    if (main_.clock().steadyNow() >= deadline) {
        {
            // The wait is over: the job goes, so no late page applies it and the slot is free.
            std::lock_guard guard(slotLock_);
            // Only this call's own job is removed; one that has since taken the slot stays.
            if (pending_ && pending_->id == id) {
                pending_.reset();
                claimed_ = false;
                outcome_.reset();
            }
        }
        if (log) log("bridge: timeout, raw stands");
        completion(false);
        return;
    }
    // A weak pointer does not keep the flag alive, so it expires together with the bridge and the
    // delayed task can tell without touching `this`.
    std::weak_ptr<bool> alive = alive_;
    main_.postAfter(runtime::Seconds(kPollSeconds),
                    [this, alive, id = std::move(id), deadline, completion = std::move(completion)]() mutable {
                        // The caller still gets its one answer when the bridge has gone in the
                        // meantime.
                        if (alive.expired()) {
                            completion(false);
                            return;
                        }
                        pollOutcome(std::move(id), deadline, std::move(completion));
                    });
}

}  // namespace orvel::taileditor
