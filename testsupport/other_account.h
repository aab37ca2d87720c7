// A second account for the tests of checks that serve only this user: a forked child turns into it
// and connects, listens or makes a folder as that account. As root the child takes the nobody
// account. Otherwise it enters a user namespace of its own whose ids newuidmap and newgidmap
// (Debian's uidmap) map onto the first id of this user's /etc/subuid and /etc/subgid ranges; the map
// is the identity for this user's ids and that one, so both sides see the same numbers. Where neither
// way is open, `find()` says why, in the words a skipped test gives.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace orvel::testsupport {

class OtherAccount {
public:
    static constexpr uid_t kNobody = 65534;

    // The account this process's children can become, looked for (and tried) once per process.
    static const OtherAccount& find() {
        static const OtherAccount found = lookFor();
        return found;
    }

    explicit operator bool() const { return whyNot_.empty(); }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // Why no child can become another account: the skip's words.
    const std::string& whyNot() const { return whyNot_; }

    // In a freshly forked child only (a user namespace needs a single thread): becomes the account.
    // False when it could not; the child then still runs as this user and should exit at once.
    bool enter() const {
        if (!whyNot_.empty() && !probing_) return false;
        if (!namespaced_) return ::setgid(gid_) == 0 && ::setuid(uid_) == 0;
        const uid_t ownUid = ::getuid();
        const gid_t ownGid = ::getgid();
        const pid_t self = ::getpid();
        int go[2];
        if (::pipe(go) != 0) return false;
        // The maps are written from outside the namespace, by a helper that waits until it exists.
        const pid_t mapper = ::fork();
        if (mapper < 0) return false;
        if (mapper == 0) {
            ::close(go[1]);
            char unshared = 0;
            if (::read(go[0], &unshared, 1) != 1 || unshared != '1') ::_exit(1);
            const std::string pid = std::to_string(self);
            const bool mapped = run({newuidmap_, pid, std::to_string(ownUid), std::to_string(ownUid), "1",
                                     std::to_string(uid_), std::to_string(uid_), "1"}) &&
                                run({newgidmap_, pid, std::to_string(ownGid), std::to_string(ownGid), "1",
                                     std::to_string(gid_), std::to_string(gid_), "1"});
            ::_exit(mapped ? 0 : 1);
        }
        ::close(go[0]);
        const bool unshared = ::unshare(CLONE_NEWUSER) == 0;
        [[maybe_unused]] const auto told = ::write(go[1], unshared ? "1" : "0", 1);
        ::close(go[1]);
        int status = 0;
        ::waitpid(mapper, &status, 0);
        if (!unshared || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        // newgidmap denies setgroups when it maps this user's own group; the groups then stay as they were.
        [[maybe_unused]] const int groups = ::setgroups(0, nullptr);
        return ::setgid(gid_) == 0 && ::setuid(uid_) == 0 && ::getuid() == uid_;
    }

    // Runs `body` in a child that is the account; its exit status, or -1 when it could not become it.
    int run(const std::function<int()>& body) const {
        const pid_t child = ::fork();
        if (child < 0) return -1;
        if (child == 0) ::_exit(enter() ? body() : 255);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
        return WEXITSTATUS(status);
    }

private:
    static OtherAccount lookFor() {
        OtherAccount account;
        if (::geteuid() == 0) {
            account.uid_ = kNobody;
            account.gid_ = kNobody;
            return account;
        }
        const passwd* entry = ::getpwuid(::getuid());
        const std::string name = entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
        const auto uid = firstSubordinate("/etc/subuid", name, ::getuid());
        const auto gid = firstSubordinate("/etc/subgid", name, ::getuid());
        account.newuidmap_ = onPath("newuidmap");
        account.newgidmap_ = onPath("newgidmap");
        const std::string notRoot = "no second account: not root, and ";
        if (!uid || !gid) {
            account.whyNot_ =
                notRoot + "no /etc/subuid and /etc/subgid range for " + (name.empty() ? "this user" : name);
        } else if (account.newuidmap_.empty() || account.newgidmap_.empty()) {
            account.whyNot_ = notRoot + "no newuidmap/newgidmap (package uidmap)";
        } else {
            account.uid_ = *uid;
            account.gid_ = *gid;
            account.namespaced_ = true;
            // A kernel or policy may still refuse user namespaces: tried once, in a child of its own.
            account.probing_ = true;
            const bool works = account.run([] { return 0; }) == 0;
            account.probing_ = false;
            if (!works) account.whyNot_ = notRoot + "this machine refuses a user namespace mapped by newuidmap";
        }
        return account;
    }

    // The first id of the first "name:start:count" (or "uid:start:count") line of this user's.
    static std::optional<unsigned> firstSubordinate(const char* file, const std::string& name, uid_t uid) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string owner, start, count;
            if (!std::getline(fields, owner, ':') || !std::getline(fields, start, ':') || !std::getline(fields, count))
                continue;
            if (owner != name && owner != std::to_string(uid)) continue;
            char* end = nullptr;
            const unsigned long first = std::strtoul(start.c_str(), &end, 10);
            if (end == start.c_str() || *end != '\0' || std::strtoul(count.c_str(), nullptr, 10) == 0) continue;
            return static_cast<unsigned>(first);
        }
        return std::nullopt;
    }

    static std::string onPath(const std::string& command) {
        const char* path = std::getenv("PATH");
        std::istringstream folders(path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
        for (std::string folder; std::getline(folders, folder, ':');) {
            const std::string candidate = folder + "/" + command;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        return {};
    }

    static bool run(const std::vector<std::string>& command) {
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            std::vector<char*> arguments;
            for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
            arguments.push_back(nullptr);
            ::execv(arguments[0], arguments.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool namespaced_ = false;
    bool probing_ = false;
    std::string newuidmap_, newgidmap_;
    std::string whyNot_;
};

}  // namespace orvel::testsupport
