// The diagnostics report saved as a file for the user to send: the one writer behind the settings
// window's "Export Diagnostics" and `orvel-diagnostics --export`, so both name it alike, put it in
// the user's download folder and keep it from other accounts as the logs it is made from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/private_file.h"
#include "app/text/interface_text.h"

namespace orvel::feedback {

struct DiagnosticsReportFile {
    static constexpr const char* kNoDownloadFolder = N_("The Downloads folder could not be found.");

    // "Orvel-diagnostics-yyyy-MM-dd_HH-mm-ss.txt" in local time.
    static std::string name(runtime::WallTime now);
    // The download folder of "user-dirs.dirs" for this process's environment.
    static std::optional<std::filesystem::path> downloadFolder();
    // Writes the report whole into `downloads` (made when missing) under name(now), readable by the
    // user only; a file of that name is replaced. The file written, or the failure the user is shown
    // (none as the folder: kNoDownloadFolder).
    static runtime::PrivateFile::Written save(const std::string& report,
                                              const std::optional<std::filesystem::path>& downloads,
                                              runtime::WallTime now);
};

}  // namespace orvel::feedback
