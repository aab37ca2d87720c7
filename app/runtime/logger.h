// Logging with a subsystem and a category, in place of the unified system log. Lines go to standard
// error and, once the application has opened it, to "orvel.log" in the logs folder (read back later
// by the diagnostics report). Format: "<local time> <level> [<subsystem>:<category>] <message>".
// The file is bounded: past kLogFileMaxBytes its oldest lines go, down to the newest half.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvel::runtime {

enum class LogLevel { debug, info, notice, error, fault };

class Logger {
public:
    Logger(std::string subsystem, std::string category);
    void debug(std::string_view message) const { log(LogLevel::debug, message); }
    void info(std::string_view message) const { log(LogLevel::info, message); }
    void notice(std::string_view message) const { log(LogLevel::notice, message); }
    void error(std::string_view message) const { log(LogLevel::error, message); }
    void fault(std::string_view message) const { log(LogLevel::fault, message); }
    void log(LogLevel level, std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    static constexpr std::uintmax_t kLogFileMaxBytes = 10'485'760;  // 10 MiB

    // Process-wide: the application log file (created 0600) and the lowest level written to stderr.
    // `maxBytes`: the file's bound, at the opening and after every line.
    static void openLogFile(const std::filesystem::path& file, std::uintmax_t maxBytes = kLogFileMaxBytes);
    static std::filesystem::path logFile();
    static void setStderrLevel(LogLevel level);

    // Every line goes to `sink` instead of stderr and the file (a test's record of what was
    // logged); nullptr ends that.
    struct LoggedLine {
        LogLevel level;
        std::string subsystem;
        std::string category;
        std::string message;
    };
    using CaptureSink = std::function<void(const LoggedLine&)>;
    static void captureInto(CaptureSink sink);

private:
    std::string subsystem_;
    std::string category_;
};

inline constexpr const char* kShellSubsystem = "com.orvelapp.orvel.shell";
inline constexpr const char* kSharedSubsystem = "com.orvelapp.orvel";

}  // namespace orvel::runtime
