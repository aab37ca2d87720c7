// The scratch data folder of a tool or test process, <tmp>/orvel-tests-<pid>, removed when the process
// that made it exits normally.
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "app/runtime/app_support_location.h"

namespace orvel::runtime {

namespace fs = std::filesystem;

namespace {

std::mutex& scratchMutex() {
    static std::mutex mutex;
    return mutex;
}

// The scratch folder this process created, removed when it exits normally so review commands and
// test runs leave nothing behind in the temporary folder.
fs::path& createdScratchFolder() {
    static fs::path folder;
    return folder;
}

void removeCreatedScratchFolder() {
    std::lock_guard lock(scratchMutex());
    // A child forked without exec inherits this handler: it must not remove its parent's folder.
    const std::string own = "orvel-tests-" + std::to_string(::getpid());
    if (createdScratchFolder().empty() || createdScratchFolder().filename() != own) return;
    std::error_code ignored;
    fs::remove_all(createdScratchFolder(), ignored);
}

}  // namespace

fs::path AppSupportLocation::testScratchContainerURL() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) temp = "/tmp";
    const fs::path url = temp / ("orvel-tests-" + std::to_string(::getpid()));
    const bool existed = fs::exists(url, error);
    Paths::ensurePrivateFolder(url);
    if (!existed) {
        std::lock_guard lock(scratchMutex());
        // A forked child has another pid and so its own folder; it registers its own removal.
        static pid_t registeredFor = 0;
        if (registeredFor != ::getpid()) {
            registeredFor = ::getpid();
            createdScratchFolder() = url;
            std::atexit(removeCreatedScratchFolder);
        }
    }
    return url;
}

}  // namespace orvel::runtime
