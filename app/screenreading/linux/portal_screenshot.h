// The whole screen through the XDG desktop portal's Screenshot (org.freedesktop.portal.Screenshot),
// the one picture of a native Wayland window a Wayland desktop gives an application: asked without
// the portal's own dialog (interactive false), answered through a Request's Response (from the
// portal's own connection only). The portal writes the picture to a file and hands back its URI;
// the file is read and deleted at once, so no picture of the user's screen is left behind.
//
// Blocking, bounded: the answer is awaited on a main context of the call's own (a screen read runs
// on a worker thread), so nothing here needs the application's event loop. Where the desktop asks
// the user (GNOME's first time), only the setup guide asks, and it keeps the default main context
// running meanwhile so the application's windows stay live.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/result.h"

namespace orvel::screenreading {

class PortalScreenshot {
public:
    // How long a screen read waits for the portal: a portal that never answers must not hold the
    // dictation's context.
    static constexpr std::chrono::milliseconds kScreenReadWait{2000};
    // The largest picture read back (a 4K screen as PNG is a few MiB).
    static constexpr std::uintmax_t kMaxImageBytes = 64u * 1024u * 1024u;

    struct Failure {
        enum class Kind { notOffered, refused, noAnswer, unreadable };
        Kind kind;
        std::string message;
    };

    // `busAddress`: the bus the portal is on; empty: the session bus.
    explicit PortalScreenshot(std::string busAddress = {});

    // Asks for a screenshot and waits up to `limit` for the answer; the picture file's bytes (as the
    // portal wrote them, PNG), its file deleted. `runDefaultContext`: also run the default main
    // context while waiting (a caller on the application's main thread).
    runtime::Result<std::string, Failure> take(std::chrono::milliseconds limit, bool runDefaultContext = false);

    // The local file a portal's URI names: a "file:" URI of this machine with an absolute, normal
    // path; none for anything else.
    static std::optional<std::filesystem::path> localFile(const std::string& uri);
    // Reads `path` and deletes it, only where it is a regular file (not a link) of this account
    // with one name and at most kMaxImageBytes: the portal's own file, nothing of the user's.
    static runtime::Result<std::string, Failure> readAndDelete(const std::filesystem::path& path);

private:
    std::string busAddress_;
};

}  // namespace orvel::screenreading
