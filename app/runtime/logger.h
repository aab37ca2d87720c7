// Logging with a subsystem and a category, in place of the unified system log. Lines go to standard
// error and, once the application has opened it, to "orvel.log" in the logs folder (read back later
// by the diagnostics report). Format: "<local time> <level> [<subsystem>:<category>] <message>".
#pragma once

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

    // Process-wide: the application log file (created 0600) and the lowest level written to stderr.
    static void openLogFile(const std::filesystem::path& file);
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
