// What the end-to-end tests of the application share: the application on the tone recogniser past
// the setup guide, the fixture with its scratch folder, and readers of the filed rows, the stores and
// the windows.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/desktop/english_words.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/free_port.h"
#include "testsupport/loopback.h"
#include "testsupport/shell_program.h"
#include "testsupport/store_reader_process.h"
#include "testsupport/stub_transcription_server.h"
#include "testsupport/stub_chat_server.h"
#include "testsupport/word_errors.h"

// Last: X11 defines macros that other headers use as names.
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"

// Named, not anonymous: both test files derive their tests from the one fixture class, which googletest
// requires of a test suite spread over two files.
namespace orvel::shell::endtoend {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FieldWindow = orvel::testsupport::QtFieldWindow;
using orvel::testsupport::eventually;
using orvel::testsupport::focusedWindow;
using orvel::testsupport::keyCode;
using orvel::testsupport::occurrences;
using orvel::testsupport::PacedMicrophone;
using orvel::testsupport::readWholeFile;
using orvel::testsupport::sh;
using orvel::testsupport::tonesFor;

constexpr auto kEngineStartLimit = 60s;
constexpr auto kDeliveryLimit = 90s;
constexpr auto kExitLimit = 20s;

// The application on the tone recogniser unless the test names another back end, for a user past
// the setup guide; by default the key is held for the whole sentence (hold mode, so the press starts
// at key-down).
class ShellProcess : public orvel::testsupport::ShellProgram {
public:
    explicit ShellProcess(const fs::path& home,
                          const std::string& settings = R"({"primaryRecordingShortcutMode": "hold"})",
                          std::vector<std::string> environment = {})
        : ShellProgram(home, pastTheSetupGuide(settings), onTones(std::move(environment))) {}

private:
    static std::vector<std::string> onTones(std::vector<std::string> environment) {
        environment.insert(environment.begin(), "ORVEL_SPEECH_BACKEND=test-tones");
        return environment;
    }
};

struct FiledRow {
    std::string text;
    std::string delivered;
    std::string enhanced;
    std::string polishRequest;  // the user message of the polish request that produced it
};

inline std::optional<FiledRow> newestRow(const fs::path& store) {
    sqlite3* db = nullptr;
    std::optional<FiledRow> row;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT ZTEXT, COALESCE(NULLIF(ZFINALDELIVEREDTEXT, ''), NULLIF(ZENHANCEDTEXT, ''), ZTEXT), "
                "COALESCE(ZENHANCEDTEXT, ''), COALESCE(ZAIREQUESTUSERMESSAGE, '') "
                "FROM ZTRANSCRIPTION ORDER BY Z_PK DESC LIMIT 1",
                -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            auto column = [&](int i) {
                const auto* text = sqlite3_column_text(statement, i);
                return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
            };
            row = FiledRow{column(0), column(1), column(2), column(3)};
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return row;
}

using orvel::testsupport::clickTrayIcon;
using orvel::testsupport::openTrayMenu;

inline void screenshot(const std::string& name) { orvel::testsupport::screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

// The words spoken, and the text the cleanup and number passes make of them.
constexpr const char* kSpokenWords = "um we need twenty five percent more";
constexpr const char* kPrepared = "we need 25% more";

class ShellDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-shell-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Holds the recording key while the microphone hears `speech`, then lets go.
    static void speakHoldingTheKey(const fs::path& speech) {
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
    }

    // The newest filed row once the field shows text, with what the field shows.
    static std::pair<std::optional<FiledRow>, std::string> deliveredRow(ShellProcess& shell, FieldWindow& field) {
        std::optional<FiledRow> row;
        std::string typed;
        eventually(
            [&] {
                row = newestRow(shell.historyStore());
                if (!row || row->delivered.empty()) return false;
                typed = field.field();
                return !typed.empty();
            },
            kDeliveryLimit);
        return {row, typed};
    }

    fs::path scratch_;
};

// Every row of a query, columns joined with "|".
inline std::vector<std::string> rows(const fs::path& store, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const auto* text = sqlite3_column_text(statement, i);
                    row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string());
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// xdotool's view of a window: "Position: X,Y (screen: 0)" and "Geometry: WxH".
inline std::optional<WindowGeometry> geometry(const std::string& select) {
    FILE* pipe = ::popen(("xdotool " + select + " getwindowgeometry 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    WindowGeometry g;
    const auto position = out.find("Position: ");
    const auto size = out.find("Geometry: ");
    if (position == std::string::npos || size == std::string::npos) return std::nullopt;
    if (std::sscanf(out.c_str() + position, "Position: %d,%d", &g.x, &g.y) != 2) return std::nullopt;
    if (std::sscanf(out.c_str() + size, "Geometry: %dx%d", &g.width, &g.height) != 2) return std::nullopt;
    return g;
}

}  // namespace orvel::shell::endtoend
