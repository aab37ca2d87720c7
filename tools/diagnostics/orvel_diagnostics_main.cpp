// orvel-diagnostics: prints the redacted diagnostics report support would receive, so it can be
// read before it is sent. "--bug" uses the bug-report limits; "--export" writes the settings
// export (whole day of the application log) into the Downloads folder and prints its path.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>

#include "app/runtime/delivery_log.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/runtime/app_support_location.h"
#include "app/feedback/diagnostic_export.h"

using orvel::feedback::DiagnosticExport;

namespace {

int usage() {
    std::cerr << "usage: orvel-diagnostics --bug | --export\n"
                 "  --bug     print the report a bug report attaches (log within 1 MB, engine log 500 kB)\n"
                 "  --export  save the full-day report to the Downloads folder and print where\n";
    return 2;
}

std::filesystem::path downloadsFolder() {
    if (const char* d = std::getenv("XDG_DOWNLOAD_DIR"); d && *d) return d;
    return orvel::runtime::Paths::home() / "Downloads";
}

}  // namespace

int main(int argc, char** argv) {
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
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "Orvel-Diagnostics-%Y%m%d-%H%M%S.txt", &local);
        const auto folder = downloadsFolder();
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        const auto file = folder / name;
        std::ofstream out(file, std::ios::binary);
        out << report;
        if (!out.flush()) {
            std::cerr << "orvel-diagnostics: could not write " << file << "\n";
            return 1;
        }
        std::cout << file.string() << "\n";
        return 0;
    }
    return usage();
}
