#include "engine/stream_session/engine_log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvel::engine::stream_session {

std::string engineLogLine(std::string_view msg) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::string line(stamp);
    line.push_back(' ');
    line.append(msg);
    return line;
}

void engine_log(std::string_view msg) {
    // One lock so lines from the HTTP threads and the decode worker never interleave.
    static std::mutex mutex;
    const std::string line = engineLogLine(msg) + "\n";
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace orvel::engine::stream_session
