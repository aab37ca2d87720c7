// Whether whatever answers on an engine port is this bundle's engine: the pid it reports must own the
// listening socket, belong to this user and run the bundle's engine executable. Nothing is sent to,
// and no signal reaches, a listener that fails the check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvel::engineclient {

struct PeerVerdict {
    bool trusted = false;
    std::string reason;  // why not, for the log
};

class EnginePeerVerifying {
public:
    virtual ~EnginePeerVerifying() = default;
    virtual PeerVerdict verify(int port, std::optional<std::int32_t> pid) const = 0;
};

// Reads /proc.
class ProcEnginePeerVerifier final : public EnginePeerVerifying {
public:
    explicit ProcEnginePeerVerifier(std::filesystem::path engineExecutable);
    PeerVerdict verify(int port, std::optional<std::int32_t> pid) const override;

    // Whether pid runs `executable`; after an in-place update the kernel reports the replaced file as
    // "<path> (deleted)", which still counts, so an engine of the old build can be ended.
    static bool runsExecutable(std::int32_t pid, const std::filesystem::path& executable);
    static bool belongsToThisUser(std::int32_t pid);
    static bool isZombie(std::int32_t pid);
    // The inode of the IPv4 loopback socket listening on `port` and its owner, from /proc/net/tcp.
    struct Listener {
        unsigned long inode = 0;
        unsigned uid = 0;
    };
    static std::optional<Listener> loopbackListener(int port);
    static bool holdsSocket(std::int32_t pid, unsigned long inode);

private:
    std::filesystem::path executable_;
};

}  // namespace orvel::engineclient
