// A private D-Bus session bus for a test, ended with it. It has no service directories: a name
// nobody owns is unknown at once, never activated (the machine's own portal would start on this bus
// and outlive the test).
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/eventually.h"

namespace orvel::testsupport {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) : socket_(folder / "bus") {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::filesystem::path config = socket_.parent_path() / "bus.conf";
            std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
                                  << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                     "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                     "<allow own=\"*\"/></policy></busconfig>\n";
            const std::string file = "--config-file=" + config.string();
            ::execlp("dbus-daemon", "dbus-daemon", file.c_str(), "--nofork", "--nopidfile",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the daemon takes connections: on a busy machine it can take seconds to start, and a
        // client that came too early had no bus at all.
        eventually([&] { return accepting(); }, std::chrono::seconds(30), std::chrono::milliseconds(10));
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    std::string address() const { return "unix:path=" + socket_.string(); }

private:
    bool accepting() const {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const std::string path = socket_.string();
        // A path too long to connect to here is the daemon's to refuse; its file is then the sign.
        if (path.size() >= sizeof where.sun_path) return std::filesystem::exists(socket_);
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return false;
        path.copy(where.sun_path, path.size());
        const bool connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
        ::close(probe);
        return connected;
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace orvel::testsupport
