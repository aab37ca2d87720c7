/*
 * Names the diagnostics report after the local time and writes it into the download folder.
 * downloadFolder() finds the folder, and its result, possibly none, is what save() expects to be
 * handed.
 */
#include "app/feedback/diagnostics_report_file.h"

#include <time.h>

#include <ctime>
#include <system_error>

#include "app/runtime/xdg_user_folders.h"

namespace orvel::feedback {

namespace fs = std::filesystem;

std::string DiagnosticsReportFile::name(runtime::WallTime now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char stamp[64];
    // Seconds are the finest part, so two saves within the same second get the same name.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &parts);
    return "Orvel-diagnostics-" + std::string(stamp, length) + ".txt";
}

std::optional<fs::path> DiagnosticsReportFile::downloadFolder() {
    return runtime::XdgUserFolders::downloadFolder(runtime::XdgUserFolders::processEnvironment());
}

runtime::PrivateFile::Written DiagnosticsReportFile::save(const std::string& report,
                                                          const std::optional<fs::path>& downloads,
                                                          runtime::WallTime now) {
    if (!downloads) return {{}, text::tx(kNoDownloadFolder)};
    // The user's own folder, made as the desktop makes it: only the report is private.
    std::error_code ignored;
    // The error is dropped here; what the caller gets is the outcome of the write that follows.
    fs::create_directories(*downloads, ignored);
    return runtime::PrivateFile::write(*downloads / name(now), report);
}

}  // namespace orvel::feedback
