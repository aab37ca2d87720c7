/*
 * Writes one timestamped record to standard error, flushed at once.
 */
#include "engine/service/library_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace orvel::engine::service {

void libraryLog(std::string_view logger, std::string_view level, std::string_view message) {
    static std::mutex mutex;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    // The whole line is built before the lock is taken and written in one call under it, so
    // records from different threads do not mix.
    std::string line =
        std::string(stamp) + " " + std::string(logger) + " " + std::string(level) + " " + std::string(message) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace orvel::engine::service
