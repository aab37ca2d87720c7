// Which user owns the far end of a loopback TCP connection. Servers on 127.0.0.1 are reachable by every
// account on the machine; they use this to serve only their own user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::runtime {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct TcpEnd {
    std::string address;
    std::uint16_t port = 0;
};

// One row of /proc/net/tcp or /proc/net/tcp6, addresses as numeric text (IPv4-mapped IPv6 as IPv4).
struct ProcTcpRow {
    TcpEnd local;
    TcpEnd remote;
    unsigned state = 0;  // 0x0A = listening, 0x01 = established
    unsigned uid = 0;
    unsigned long inode = 0;
};

std::optional<ProcTcpRow> parseProcNetTcpLine(std::string_view line);

// The owner of the socket whose own end is `own` and whose far end is `far`, searched in the text of
// /proc/net/tcp or /proc/net/tcp6 (header line included or not). Empty for a row without an inode (a
// socket no process holds any more), whose uid column is not its owner.
std::optional<unsigned> socketOwnerInTable(std::string_view table, const TcpEnd& own, const TcpEnd& far);

// Two addresses name the same host address (IPv4-mapped IPv6 equals its IPv4 form).
bool sameAddress(std::string_view a, std::string_view b);

// The owner of the local socket whose own end is `own` and far end `far`: asked of the kernel's socket
// diagnostics by the exact connection, else looked up in /proc/net/tcp and tcp6. Empty when no such
// socket exists or no process holds it any more (closed by its sender, or in TIME_WAIT): the kernel
// then reports uid 0, which must not pass for root.
std::optional<unsigned> loopbackSocketOwner(const TcpEnd& own, const TcpEnd& far);

// The owner of a socket listening on `port` where it takes connections to 127.0.0.1 (bound to
// 127.0.0.1 itself, to every IPv4 address, or to every IPv6 address), searched in the text of
// /proc/net/tcp or tcp6; empty when none is found there.
std::optional<unsigned> loopbackListenerOwnerInTable(std::string_view table, std::uint16_t port);
// The same, looked up in /proc/net/tcp and tcp6: who keeps the port from a server on 127.0.0.1.
std::optional<unsigned> loopbackListenerOwner(std::uint16_t port);

// The uid owning the client socket of a connection a server accepted: the client's own end is the
// server's far end.
inline std::optional<unsigned> connectionPeerOwner(const TcpEnd& server, const TcpEnd& client) {
    return loopbackSocketOwner(client, server);
}

}  // namespace orvel::runtime
