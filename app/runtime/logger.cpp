// Log lines to standard error and the application's log file.
#include "app/runtime/logger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/runtime/never_destroyed.h"

namespace orvel::runtime {

namespace {

struct LogState {
    std::mutex mutex;
    int fileDescriptor = -1;
    std::filesystem::path file;
    LogLevel stderrLevel = LogLevel::info;
    Logger::CaptureSink capture;
};

LogState& state() {
    static NeverDestroyed<LogState> instance;  // logging works during exit
    return *instance;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "info";
}

std::string localStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[40];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    char result[64];
    std::snprintf(result, sizeof result, "%.*s.%03d", static_cast<int>(length), buffer,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis));
    return result;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
    auto& s = state();
    std::string line = localStamp();
    line += ' ';
    line += levelName(level);
    line += " [";
    line += subsystem_;
    line += ':';
    line += category_;
    line += "] ";
    line.append(message.data(), message.size());
    line += '\n';

    CaptureSink capture;
    {
        std::lock_guard lock(s.mutex);
        capture = s.capture;
        if (!capture) {
            // One write per line: lines from several threads never interleave.
            if (level >= s.stderrLevel) writeAll(STDERR_FILENO, line);
            // Debug lines stay out of the file, as the system log keeps none by default.
            if (s.fileDescriptor >= 0 && level >= LogLevel::info) writeAll(s.fileDescriptor, line);
        }
    }
    if (capture) capture(LoggedLine{level, subsystem_, category_, std::string(message)});
}

void Logger::openLogFile(const std::filesystem::path& file) {
    auto& s = state();
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    }
    std::lock_guard lock(s.mutex);
    if (s.fileDescriptor >= 0) ::close(s.fileDescriptor);
    s.fileDescriptor = fd;
    s.file = fd >= 0 ? file : std::filesystem::path();
}

std::filesystem::path Logger::logFile() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.file;
}

void Logger::setStderrLevel(LogLevel level) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.stderrLevel = level;
}

void Logger::captureInto(CaptureSink sink) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.capture = std::move(sink);
}

}  // namespace orvel::runtime
