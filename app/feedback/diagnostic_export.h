// The plain-text diagnostics report for support: when and where it was made, the application and
// system versions, other installed copies, the application's own log of the last 24 hours and the
// tail of the engine log. Text the user dictated or typed is removed as far as it can be recognised
// (runs of letters outside the Latin script, quoted text) in every log section, and the home folder,
// any "/home/<name>" or "/Users/<name>", the login and the real name are replaced everywhere.
// Files that hold typed text are never included; a closing section names them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/clock.h"

namespace orvel::feedback {

struct DiagnosticExport {
    static constexpr std::uint64_t kBugReportLogBytes = 1000000;
    static constexpr std::uint64_t kBugReportEngineLogBytes = 500000;
    static constexpr std::uint64_t kSettingsExportEngineLogBytes = 2000000;
    static constexpr double kLookBackSeconds = 86400;
    static const std::vector<std::string>& unifiedLogSubsystems();

    struct OtherCopy {
        std::filesystem::path url;
        std::optional<std::string> version;
    };

    // Who is to be hidden: the home folder and the account's names.
    struct Identity {
        std::filesystem::path home;
        std::string login;
        std::string realName;
        static Identity current();
    };

    // Everything gather() reads from the system, so the report can be composed from known parts.
    struct Sources {
        std::filesystem::path appLogFile;     // the application log ("orvel.log")
        std::filesystem::path logsDirectory;  // holds "orvel-engine.log"
        std::filesystem::path bundle;
        std::string systemVersion;
        Identity identity;
        static Sources current();
    };

    static std::string gather(runtime::WallTime now, std::optional<std::uint64_t> maxUnifiedLogBytes,
                              std::uint64_t engineLogMaxBytes, const Sources& sources = Sources::current());
    static std::string forBugReport(runtime::WallTime now) {
        return gather(now, kBugReportLogBytes, kBugReportEngineLogBytes);
    }

    static std::string compose(const std::vector<std::string>& logLines, const std::filesystem::path& logsDirectory,
                               runtime::WallTime now, const std::vector<OtherCopy>& otherCopies,
                               std::uint64_t engineLogMaxBytes, const std::string& appVersion,
                               const std::string& systemVersion, const Identity& identity);
    static std::vector<std::string> newest(const std::vector<std::string>& lines, std::uint64_t maxBytes);
    // The application log's lines of our subsystems since `since`, oldest first, in the report's form.
    static std::vector<std::string> unifiedLogLines(std::string_view logText, runtime::WallTime since);
    static std::string sanitizedEngineLog(std::string_view data, std::uint64_t maxBytes);
    static std::string redactedLogLine(std::string_view line);
    static std::string removeNonLatinRuns(std::string_view line);
    static std::string hideIdentity(std::string text, const Identity& identity);
    static std::vector<std::string> otherCopyLines(const std::vector<OtherCopy>& copies);
    static std::vector<OtherCopy> otherCopies(const std::filesystem::path& bundle, const std::filesystem::path& home);
    static std::string appVersion(const std::filesystem::path& bundle);
    // "PRETTY_NAME" of os-release and the kernel release.
    static std::string systemVersionString();
};

}  // namespace orvel::feedback
