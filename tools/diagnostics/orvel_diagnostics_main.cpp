// orvel-diagnostics: prints the redacted diagnostics report support would receive, so it can be
// read before it is sent. "--bug" uses the bug-report limits; "--export" saves the report the
// settings window exports (whole day of the application log) as it does, into the download folder
// of "user-dirs.dirs", readable by the user only, and prints its path.
#include <cstring>
#include <iostream>
#include <string>

#include "app/runtime/delivery_log.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/feedback/diagnostic_export.h"
#include "app/feedback/diagnostics_report_file.h"

using orvel::feedback::DiagnosticExport;

namespace {

int usage() {
    std::cerr << "usage: orvel-diagnostics --bug | --export\n"
                 "  --bug     print the report a bug report attaches (log within 1 MB, engine log 500 kB)\n"
                 "  --export  save the full-day report to the download folder, as Settings does, and print where\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    if (argc != 2) return usage();
    auto sources = DiagnosticExport::Sources::current();
    sources.bundle = orvel::engineclient::MainBundle::url();
    const auto now = std::chrono::system_clock::now();
    if (std::strcmp(argv[1], "--bug") == 0) {
        std::cout << DiagnosticExport::gather(now, DiagnosticExport::kBugReportLogBytes,
                                              DiagnosticExport::kBugReportEngineLogBytes, sources);
        return 0;
    }
    if (std::strcmp(argv[1], "--export") == 0) {
        const auto report =
            DiagnosticExport::gather(now, std::nullopt, DiagnosticExport::kSettingsExportEngineLogBytes, sources);
        const auto saved = orvel::feedback::DiagnosticsReportFile::save(
            report, orvel::feedback::DiagnosticsReportFile::downloadFolder(), now);
        if (!saved) {
            std::cerr << "orvel-diagnostics: could not write the report: " << saved.failure << "\n";
            return 1;
        }
        std::cout << saved.file.string() << "\n";
        return 0;
    }
    return usage();
}
