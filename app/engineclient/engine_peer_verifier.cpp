/*
 * Ties a port to a pid using only what the kernel lists under /proc. The link between the two is
 * the socket inode: the TCP table gives the inode listening on a port, and the pid's descriptor
 * table shows whether that process holds it. The verdict chains these lookups and stops at the
 * first that fails, so its reason names that one step. Nothing is cached, so an answer holds only
 * for the moment it was read, and an entry that cannot be read counts as no.
 */
#include "app/engineclient/engine_peer_verifier.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/runtime/linux/loopback_socket_owner.h"

namespace orvel::engineclient {
namespace {

std::string procPath(std::int32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

std::optional<std::string> readLink(const std::string& path) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return target.string();
}

// The kernel's exe link has its symlinks already resolved, so the expected path must be resolved
// too before the two strings are compared. The weak form also accepts a path whose last parts no
// longer exist.
std::string canonicalOrSame(const std::filesystem::path& p) {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(p, ec);
    return ec ? p.string() : canonical.string();
}

}  // namespace

ProcEnginePeerVerifier::ProcEnginePeerVerifier(std::filesystem::path engineExecutable)
    : executable_(std::move(engineExecutable)) {}

bool ProcEnginePeerVerifier::runsExecutable(std::int32_t pid, const std::filesystem::path& executable) {
    if (pid < 1) return false;
    const auto link = readLink(procPath(pid, "exe"));
    if (!link) return false;
    const std::string expected = canonicalOrSame(executable);
    return *link == expected || *link == expected + " (deleted)";
}

bool ProcEnginePeerVerifier::belongsToThisUser(std::int32_t pid) {
    struct stat st {};
    // The empty leaf gives "/proc/42/" for pid 42, the process's own directory; it is gone once
    // the process has been reaped, and the answer is then false.
    if (pid < 1 || ::stat(procPath(pid, "").c_str(), &st) != 0) return false;
    return st.st_uid == ::getuid();
}

bool ProcEnginePeerVerifier::isZombie(std::int32_t pid) {
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line)) return false;
    // The state follows the parenthesised command name, which may itself hold blanks or parentheses.
    const auto close = line.rfind(')');
    // In "42 (a) b) Z 1" the last parenthesis is the one after b, and two characters on, past the
    // blank, stands Z. The length test covers a line cut short.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::optional<ProcEnginePeerVerifier::Listener> ProcEnginePeerVerifier::loopbackListener(int port) {
    constexpr unsigned kListening = 0x0A;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        const auto row = runtime::parseProcNetTcpLine(line);
        if (row && row->state == kListening && row->local.address == "127.0.0.1" && row->local.port == port) {
            return Listener{row->inode, row->uid};
        }
    }
    return std::nullopt;
}

bool ProcEnginePeerVerifier::holdsSocket(std::int32_t pid, unsigned long inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code ec;
    // A table that cannot be opened or read further ends the loop with false; a descriptor closed
    // during the walk merely yields no link and is passed over.
    for (std::filesystem::directory_iterator it(procPath(pid, "fd"), ec), end; !ec && it != end; it.increment(ec)) {
        const auto target = readLink(it->path().string());
        if (target && *target == wanted) return true;
    }
    return false;
}

PeerVerdict ProcEnginePeerVerifier::verify(int port, std::optional<std::int32_t> pid) const {
    // Pid 1 is init, so the lowest pid accepted is 2.
    if (!pid || *pid < 2) return {false, "it reports no usable pid"};
    if (!belongsToThisUser(*pid)) return {false, "pid " + std::to_string(*pid) + " is not this user's process"};
    const auto listener = loopbackListener(port);
    if (!listener) return {false, "no IPv4 loopback listener on port " + std::to_string(port)};
    if (listener->uid != ::getuid()) return {false, "the listening socket belongs to another user"};
    if (!holdsSocket(*pid, listener->inode)) {
        return {false, "pid " + std::to_string(*pid) + " does not own the listening socket"};
    }
    if (!runsExecutable(*pid, executable_)) {
        return {false, "pid " + std::to_string(*pid) + " does not run " + executable_.string()};
    }
    return {true, ""};
}

}  // namespace orvel::engineclient
