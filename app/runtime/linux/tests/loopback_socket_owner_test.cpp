// Finding the owner of a loopback connection's far end, from table text and from the system's kernel.
#include "app/runtime/linux/loopback_socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvel::runtime {
namespace {

// Two users' clients connected to a server on 127.0.0.1:8765 (0x223D), plus an IPv6 row with an
// IPv4-mapped address and a listener.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A1B2 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1000        0 42 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C3D4 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1001        0 43 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:223D 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 44 1 0 20 4 30 10 -1\n"
    "   4: 0100007F:B5B6 0100007F:223D 06 00000000:00000000 03:00000F9F 00000000     0        0 0 3 0000000000000000\n";
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:E001 0000000000000000FFFF00000100007F:223D 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 45 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:E002 00000000000000000000000001000000:223D 01 00000000:00000000 "
    "00:00000000 00000000  1003        0 46 1 0 20 4 30 10 -1\n";

TEST(LoopbackSocketOwner, FindsTheOwnerOfTheClientEndInTableText) {
    const TcpEnd server{"127.0.0.1", 0x223D};
    struct Case {
        std::string_view table;
        TcpEnd client;
        std::optional<unsigned> owner;
    };
    const Case cases[] = {
        {kTcp, {"127.0.0.1", 0xA1B2}, 1000u},
        {kTcp, {"127.0.0.1", 0xC3D4}, 1001u},         // another user's client on the same server
        {kTcp, {"127.0.0.1", 0xDEAD}, std::nullopt},  // no such connection
        {kTcp, {"127.0.0.2", 0xA1B2}, std::nullopt},  // the port alone is not enough
        {kTcp, {"127.0.0.1", 0xB5B6}, std::nullopt},  // TIME_WAIT: uid 0 is no one's, not root's
        {kTcp6, {"127.0.0.1", 0xE001}, 1002u},        // IPv4-mapped row matches the IPv4 form
        {kTcp6, {"::ffff:127.0.0.1", 0xE001}, 1002u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(socketOwnerInTable(c.table, c.client, server), c.owner) << c.client.address << ":" << c.client.port;
    }
    EXPECT_EQ(socketOwnerInTable(kTcp6, {"::1", 0xE002}, {"::1", 0x223D}), 1003u);
    // The server's own accepted socket is found by its own two ends, never mistaken for the client's.
    EXPECT_EQ(socketOwnerInTable(kTcp, server, {"127.0.0.1", 0xA1B2}), 1000u);
}

TEST(LoopbackSocketOwner, RefusesMalformedRows) {
    for (std::string_view line :
         {"", "garbage", "   0: 0100007F 00000000:0000 0A 0:0 0:0 0 1000 0 41",
          "   0: 01000G7F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 41",
          "   0: 0100007F:1223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 1000 0 41"}) {
        EXPECT_FALSE(parseProcNetTcpLine(line)) << line;
    }
    const auto row = parseProcNetTcpLine(
        "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 41 1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->local.address, "127.0.0.1");
    EXPECT_EQ(row->local.port, 8765);
    EXPECT_EQ(row->state, 0x0Au);
    EXPECT_EQ(row->inode, 41u);
}

// A listener on 127.0.0.1 and a client connected to it, with both ends' addresses.
struct LoopbackConnection {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    TcpEnd server, clientEnd;
    LoopbackConnection() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sockaddr_in clientAddress{};
        length = sizeof clientAddress;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length);
        server = {"127.0.0.1", ntohs(address.sin_port)};
        clientEnd = {"127.0.0.1", ntohs(clientAddress.sin_port)};
    }
    ~LoopbackConnection() {
        if (client >= 0) ::close(client);
        ::close(listener);
    }
};

// Who keeps a port from a server on 127.0.0.1: a listener there, on every IPv4 address or on every
// IPv6 address; not a connection that merely uses the port, nor a listener on another address.
TEST(LoopbackSocketOwner, FindsWhoListensWhereALoopbackServerWouldBind) {
    constexpr std::string_view kListeners =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1005        0 51 1 0 100 0 0 10 "
        "0\n"
        "   1: 0200007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1006        0 52 1 0 100 0 0 10 "
        "0\n"
        "   2: 0100007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1007        0 0 1 0 100 0 0 10 "
        "0\n";
    constexpr std::string_view kListeners6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:1F93 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1008        0 53 1 0 100 0 0 10 0\n";
    struct Case {
        std::string_view table;
        std::uint16_t port;
        std::optional<unsigned> owner;
    };
    const Case cases[] = {
        {kTcp, 0x223D, 1000u},               // 127.0.0.1
        {kTcp, 0xA1B2, std::nullopt},        // a client's port, not a listener
        {kListeners, 0x1F90, 1005u},         // every IPv4 address
        {kListeners, 0x1F91, std::nullopt},  // 127.0.0.2 leaves 127.0.0.1 free
        {kListeners, 0x1F92, std::nullopt},  // no process holds it
        {kListeners6, 0x1F93, 1008u},        // every IPv6 address
    };
    for (const Case& c : cases) EXPECT_EQ(loopbackListenerOwnerInTable(c.table, c.port), c.owner) << c.port;

    LoopbackConnection connection;
    EXPECT_EQ(loopbackListenerOwner(connection.server.port), ::geteuid());
}

TEST(LoopbackSocketOwner, TheKernelNamesThisProcessAsTheOwnerOfItsOwnConnection) {
    LoopbackConnection connection;
    EXPECT_EQ(connectionPeerOwner(connection.server, connection.clientEnd), ::geteuid());
    // A closed connection has no owner to vouch for it.
    EXPECT_EQ(connectionPeerOwner(connection.server, {"127.0.0.1", 1}), std::nullopt);
}

// A sender that closes right after sending leaves a socket no process holds (orphaned, then TIME_WAIT
// once the server closes too); the kernel reports uid 0 for it, which would pass for root's request.
TEST(LoopbackSocketOwner, ASocketItsSenderClosedHasNoOwner) {
    LoopbackConnection connection;
    const int accepted = ::accept(connection.listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ASSERT_EQ(::send(connection.client, "POST", 4, 0), 4);
    ::close(connection.client);
    connection.client = -1;
    EXPECT_EQ(connectionPeerOwner(connection.server, connection.clientEnd), std::nullopt) << "closed by its sender";
    ::close(accepted);
    EXPECT_EQ(connectionPeerOwner(connection.server, connection.clientEnd), std::nullopt)
        << "after the server closed too";
}

}  // namespace
}  // namespace orvel::runtime
