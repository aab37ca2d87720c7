/*
 * Finds the uid behind a TCP socket, either from the socket's two ends or from a listening port. A
 * connection is first put to the kernel over netlink; the text of the /proc tables is searched
 * only when that route gives no verdict. Table text is cut into lines, each line is parsed into a
 * row, and rows are compared after IPv4-mapped addresses are reduced to IPv4 form. Listener
 * lookups go straight to the tables. Both routes refuse a socket with inode 0, so its uid column
 * never reaches a caller.
 */
#include "app/runtime/linux/loopback_socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvel::runtime {
namespace {

constexpr std::string_view kMappedPrefix = "::ffff:";

std::string_view withoutMappedPrefix(std::string_view address) {
    if (address.size() > kMappedPrefix.size() && address.substr(0, kMappedPrefix.size()) == kMappedPrefix &&
        address.find('.') != std::string_view::npos) {
        return address.substr(kMappedPrefix.size());
    }
    return address;
}

// Eight digits is the most 32 bits can hold, so the shift below never drops a bit. `out` is
// written only on success.
bool hexWord(std::string_view text, std::uint32_t& out) {
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        value = value << 4 | digit;
    }
    out = value;
    return true;
}

// The kernel prints each 32-bit word of the address as the host-order value of its memory, so the
// words are copied back into memory as they are.
std::optional<TcpEnd> parseEnd(std::string_view field) {
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = field.substr(0, colon);
    std::uint32_t port = 0;
    // The port is an ordinary hex number, so "223D" is 8765. "1223D" is a valid hex word but
    // exceeds 0xFFFF, and is refused here before the cast below could cut it to 16 bits.
    if (!hexWord(field.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (hex.size() == 8) {
        std::uint32_t word = 0;
        if (!hexWord(hex, word)) return std::nullopt;
        in_addr a{};
        // On a little-endian machine "0100007F" becomes the word 0x0100007F, whose bytes in memory
        // are 7F 00 00 01, that is 127.0.0.1. Adding a byte swap would reverse the address.
        std::memcpy(&a, &word, sizeof word);
        if (!inet_ntop(AF_INET, &a, text, sizeof text)) return std::nullopt;
    } else if (hex.size() == 32) {
        in6_addr a{};
        for (int i = 0; i < 4; ++i) {
            std::uint32_t word = 0;
            if (!hexWord(hex.substr(static_cast<std::size_t>(i) * 8, 8), word)) return std::nullopt;
            std::memcpy(reinterpret_cast<unsigned char*>(&a) + i * 4, &word, sizeof word);
        }
        if (!inet_ntop(AF_INET6, &a, text, sizeof text)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return TcpEnd{std::string(withoutMappedPrefix(text)), static_cast<std::uint16_t>(port)};
}

// Only a socket still attached to a process (it has an inode) has a real owner: the kernel reports
// uid 0 for a TIME_WAIT socket and for one its process has already closed, which would pass as root's.
bool isAttached(unsigned long inode) { return inode != 0; }

bool sameEnd(const TcpEnd& a, const TcpEnd& b) { return a.port == b.port && sameAddress(a.address, b.address); }

// Exact lookup of one connection through NETLINK_SOCK_DIAG: the kernel finds the socket by its four
// values, so the cost does not grow with the number of sockets on the machine.
std::optional<unsigned> askSocketDiagnostics(const TcpEnd& own, const TcpEnd& far, bool& answered) {
    answered = false;
    // Copied into strings because inet_pton needs a terminated string, which a view does not
    // promise.
    std::string ownAddress(withoutMappedPrefix(own.address));
    std::string farAddress(withoutMappedPrefix(far.address));
    inet_diag_req_v2 request{};
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    request.id.idiag_sport = htons(own.port);
    request.id.idiag_dport = htons(far.port);
    // The caller knows only the addresses and ports, so the kernel is told not to check a socket
    // cookie.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    in_addr v4own{}, v4far{};
    in6_addr v6own{}, v6far{};
    if (inet_pton(AF_INET, ownAddress.c_str(), &v4own) == 1 && inet_pton(AF_INET, farAddress.c_str(), &v4far) == 1) {
        request.sdiag_family = AF_INET;
        std::memcpy(request.id.idiag_src, &v4own, sizeof v4own);
        std::memcpy(request.id.idiag_dst, &v4far, sizeof v4far);
    } else if (inet_pton(AF_INET6, ownAddress.c_str(), &v6own) == 1 &&
               inet_pton(AF_INET6, farAddress.c_str(), &v6far) == 1) {
        request.sdiag_family = AF_INET6;
        std::memcpy(request.id.idiag_src, &v6own, sizeof v6own);
        std::memcpy(request.id.idiag_dst, &v6far, sizeof v6far);
    } else {
        return std::nullopt;
    }

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    // Bounds the wait for a reply to one second; a recv that times out returns -1 and leaves
    // `answered` false.
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the kernel looks up this one socket instead of listing many.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.body = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<unsigned> owner;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
        alignas(nlmsghdr) std::array<char, 8192> reply{};
        const ssize_t got = ::recv(fd, reply.data(), reply.size(), 0);
        if (got > 0) {
            int remaining = static_cast<int>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    // ENOENT is a real answer (no such socket); anything else means the facility is missing.
                    answered = error->error == -ENOENT;
                    break;
                }
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
                    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                    // Set before the inode check: a socket found without a process is a final
                    // answer with no owner, and must not start a second search in the tables.
                    answered = true;
                    if (isAttached(found->idiag_inode)) owner = found->idiag_uid;
                    break;
                }
            }
        }
    }
    ::close(fd);
    return owner;
}

// A table that cannot be opened gives empty text, which holds no rows, so the search moves on to
// the next one.
std::optional<unsigned> searchProcTables(const TcpEnd& own, const TcpEnd& far) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        if (auto owner = socketOwnerInTable(text.str(), own, far)) return owner;
    }
    return std::nullopt;
}

}  // namespace

bool sameAddress(std::string_view a, std::string_view b) { return withoutMappedPrefix(a) == withoutMappedPrefix(b); }

// Splits on whitespace, so "tx:rx" and "tr:when" count as one field each, uid is the eighth and
// inode the tenth; later columns are ignored. The header line fails because its eighth word,
// "tm->when", is not a number.
std::optional<ProcTcpRow> parseProcNetTcpLine(std::string_view line) {
    std::istringstream fields{std::string(line)};
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned uid = 0;
    unsigned timeout = 0;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        return std::nullopt;
    }
    if (slot.empty() || slot.back() != ':') return std::nullopt;
    auto localEnd = parseEnd(local);
    auto remoteEnd = parseEnd(remote);
    std::uint32_t stateValue = 0;
    if (!localEnd || !remoteEnd || !hexWord(state, stateValue)) return std::nullopt;
    return ProcTcpRow{std::move(*localEnd), std::move(*remoteEnd), stateValue, uid, inode};
}

std::optional<unsigned> socketOwnerInTable(std::string_view table, const TcpEnd& own, const TcpEnd& far) {
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        if (const auto row = parseProcNetTcpLine(table.substr(start, end - start))) {
            if (sameEnd(row->local, own) && sameEnd(row->remote, far)) {
                // The first row matching both ends decides, even when it has no owner.
                if (!isAttached(row->inode)) return std::nullopt;
                return row->uid;
            }
        }
        // After a last line without a newline this is one past the table's size; the loop
        // condition stops before substr could be given that offset.
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<unsigned> loopbackSocketOwner(const TcpEnd& own, const TcpEnd& far) {
    bool answered = false;
    if (auto owner = askSocketDiagnostics(own, far, answered)) return owner;
    // An empty result with `answered` set is final.
    if (answered) return std::nullopt;
    return searchProcTables(own, far);
}

std::optional<unsigned> loopbackListenerOwnerInTable(std::string_view table, std::uint16_t port) {
    constexpr unsigned kListening = 0x0A;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        const auto row = parseProcNetTcpLine(table.substr(start, end - start));
        // Advanced before the filter, since `continue` would otherwise read the same line forever.
        start = end + 1;
        // Unlike the connection search, an unattached row is skipped and later rows may still
        // match.
        if (!row || row->state != kListening || row->local.port != port || !isAttached(row->inode)) continue;
        const std::string& address = row->local.address;
        if (address == "127.0.0.1" || address == "0.0.0.0" || address == "::") return row->uid;
    }
    return std::nullopt;
}

// The netlink lookup needs both ends and only a port is known here, so the tables are read
// directly. With listeners in both, the one in tcp is returned.
std::optional<unsigned> loopbackListenerOwner(std::uint16_t port) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        if (auto owner = loopbackListenerOwnerInTable(text.str(), port)) return owner;
    }
    return std::nullopt;
}

}  // namespace orvel::runtime
