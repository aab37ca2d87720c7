// Log lines to standard error and the application's log file, which is trimmed to its newest lines
// whenever it passes its bound.
#include "app/runtime/logger.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "app/runtime/never_destroyed.h"

namespace orvel::runtime {

namespace {

struct LogState {
    std::mutex mutex;
    int fileDescriptor = -1;
    std::filesystem::path file;
    std::uintmax_t bytes = 0;  // the file's size as this process has written it
    std::uintmax_t maxBytes = Logger::kLogFileMaxBytes;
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

int openForAppending(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
    }
    return fd;
}

// The newest lines of `text` within `keep` bytes, from the start of a line.
std::string_view newestLines(std::string_view text, std::uintmax_t keep) {
    if (text.size() <= keep) return text;
    const auto from = text.size() - static_cast<std::size_t>(keep);
    if (from > 0 && text[from - 1] == '\n') return text.substr(from);
    const auto lineStart = text.find('\n', from);
    return lineStart == std::string_view::npos ? std::string_view() : text.substr(lineStart + 1);
}

// Keeps the newest half of the bound: a file written to a sibling and renamed over the log, so a
// reader sees the old log or the trimmed one, and the descriptor reopened on the trimmed file.
// Called with the state's lock held.
void trimLocked(LogState& s) {
    std::string text;
    {
        std::ifstream in(s.file, std::ios::binary);
        if (!in) return;
        std::ostringstream buffer;
        buffer << in.rdbuf();
        text = buffer.str();
    }
    const std::string_view kept = newestLines(text, s.maxBytes / 2);
    const std::filesystem::path sibling = s.file.string() + ".trim";
    const int out = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return;
    ::fchmod(out, 0600);
    writeAll(out, std::string(kept));
    const bool synced = ::fsync(out) == 0;
    if (::close(out) != 0 || !synced || ::rename(sibling.c_str(), s.file.c_str()) != 0) {
        ::unlink(sibling.c_str());
        return;
    }
    const int fd = openForAppending(s.file);
    if (fd < 0) return;
    ::close(s.fileDescriptor);
    s.fileDescriptor = fd;
    s.bytes = kept.size();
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
            if (s.fileDescriptor >= 0 && level >= LogLevel::info) {
                writeAll(s.fileDescriptor, line);
                s.bytes += line.size();
                if (s.bytes > s.maxBytes) trimLocked(s);
            }
        }
    }
    if (capture) capture(LoggedLine{level, subsystem_, category_, std::string(message)});
}

void Logger::openLogFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
    auto& s = state();
    const int fd = file.empty() ? -1 : openForAppending(file);
    struct stat info {};
    const std::uintmax_t bytes = fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    std::lock_guard lock(s.mutex);
    if (s.fileDescriptor >= 0) ::close(s.fileDescriptor);
    s.fileDescriptor = fd;
    s.file = fd >= 0 ? file : std::filesystem::path();
    s.maxBytes = maxBytes;
    s.bytes = bytes;
    // Every launch appends: a file grown by earlier runs is trimmed before this one adds to it.
    if (fd >= 0 && s.bytes > s.maxBytes) trimLocked(s);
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
