// A private D-Bus session bus for a test, ended with it. It has no service directories: a name
// nobody owns is unknown at once, never activated (the machine's own portal would start on this bus
// and outlive the test).
#pragma once

#include <signal.h>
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
        eventually([&] { return std::filesystem::exists(socket_); }, std::chrono::seconds(2),
                   std::chrono::milliseconds(10));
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
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace orvel::testsupport
