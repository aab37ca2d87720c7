// Sends one raw HTTP request to a loopback port from a child process running as another account (or
// as this user, without one), and answers the status line that came back ("setuid failed" when the
// child could not become the account). Tests of servers that serve only their own user use it.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "testsupport/loopback.h"
#include "testsupport/other_account.h"

namespace orvel::testsupport {

inline std::string statusLineAsUser(int port, const OtherAccount* account, const std::string& request) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const char* answer = "setuid failed";
        char reply[128] = {};
        if (account == nullptr || account->enter()) {
            answer = "connect failed";
            if (const int fd = connectLoopback(port); fd >= 0) {
                [[maybe_unused]] auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                const ssize_t n = ::read(fd, reply, sizeof reply - 1);
                reply[n > 0 ? n : 0] = '\0';
                for (char* c = reply; *c; ++c) {
                    if (*c == '\r') *c = '\0';
                }
                answer = reply;
            }
        }
        [[maybe_unused]] auto written = ::write(pipeFds[1], answer, std::char_traits<char>::length(answer));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[128];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return answer;
}

}  // namespace orvel::testsupport
