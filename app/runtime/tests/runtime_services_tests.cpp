// The logger's line format and file, and the notification centre's delivery rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/logger.h"
#include "app/runtime/notification_center.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;

// The open file and the stderr level are static Logger state shared by the whole process, so the
// test sets the level to info and closes the file before it reads; a later test then neither
// writes here nor inherits the fault level.
TEST(LoggerTest, WritesOneFormattedLinePerMessageToAPrivateFile) {
    const fs::path file = fs::temp_directory_path() / ("orvel-log-" + std::to_string(::getpid()) + ".log");
    fs::remove(file);
    Logger::openLogFile(file);
    EXPECT_EQ(Logger::logFile(), file);
    // This raises the threshold for stderr only. The notice and error lines below are still
    // expected in the file, so the two outputs filter separately.
    Logger::setStderrLevel(LogLevel::fault);
    Logger logger(kShellSubsystem, "InstallCheck");
    logger.debug("not kept");
    logger.notice("checked /opt/Orvel");
    logger.error("a\u00e9b");
    Logger::setStderrLevel(LogLevel::info);
    Logger::openLogFile({});  // close

    std::ifstream in(file);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // regex_match must cover the whole line, so nothing may follow the message. A line such as
    // "2026-01-01 00:00:00.000 notice [com.orvelapp.orvel.shell:InstallCheck] checked /opt/Orvel"
    // fits.
    const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"
                          R"(notice \[com\.orvelapp\.orvel\.shell:InstallCheck\] checked /opt/Orvel)");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(second.ends_with(" error [com.orvelapp.orvel.shell:InstallCheck] a\u00e9b")) << second;
    std::string extra;
    EXPECT_FALSE(std::getline(in, extra)) << "debug lines are not written to the file";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fs::remove(file);
}

// A long day over many launches: each appends, and the file never passes its bound; what is kept
// is the newest whole lines, the last one written last, and the file stays private.
TEST(LoggerTest, TheLogFileStaysWithinItsBoundAcrossLaunches) {
    // The log gets a folder of its own so that the entry count at the end shows leftovers from
    // trimming. Leftovers under a reused process id are cleared first.
    const fs::path folder = fs::temp_directory_path() / ("orvel-log-bound-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path file = folder / "orvel.log";
    constexpr std::uintmax_t kBound = 8192;
    // An earlier run's file, grown far past the bound before the bound existed.
    {
        // Each line is at least 46 bytes, so 2000 of them exceed 90,000 bytes against a bound of
        // 8192.
        std::ofstream grown(file);
        for (int i = 0; i < 2000; ++i) grown << "2026-01-01 00:00:00.000 info [old:run] line " << i << "\n";
    }
    Logger::setStderrLevel(LogLevel::fault);
    Logger logger(kShellSubsystem, "Dictation");
    // The count runs on across launches: 6 times 150 gives 900, so the newest line must say
    // "dictation 899".
    int written = 0;
    for (int launch = 0; launch < 6; ++launch) {
        SCOPED_TRACE(launch);
        // The size is checked before anything is logged, so opening alone must cut an oversized
        // file down. The 150 lines that follow are about 160 bytes each, some 24,000 in all, so
        // each launch also overruns the bound by itself.
        Logger::openLogFile(file, kBound);
        EXPECT_LE(fs::file_size(file), kBound);
        for (int i = 0; i < 150; ++i)
            logger.info("launch " + std::to_string(launch) + " dictation " + std::to_string(written++) +
                        " final delivery: whole-file chars=42 polish=skipped posted=yes landed=yes");
        Logger::openLogFile({});
        EXPECT_LE(fs::file_size(file), kBound);
    }
    Logger::setStderrLevel(LogLevel::info);

    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Without this check an empty file would pass the loop below, and lines.back() would be
    // undefined.
    ASSERT_GT(lines.size(), 10u);
    // A line cut at its start by trimming would lack the date and fail. The "[old:run]" lines fail
    // too, so the newer ones must have pushed them all out.
    const std::regex whole(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"
        R"(info \[com\.orvelapp\.orvel\.shell:Dictation\] launch \d dictation \d+ final delivery: .*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_NE(lines.back().find("dictation " + std::to_string(written - 1) + " final"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "a trim left a file";
    fs::remove_all(folder);
}

TEST(LoggerTest, CaptureSinkReceivesLevelSubsystemAndCategory) {
    std::vector<Logger::LoggedLine> lines;
    Logger::captureInto([&](const Logger::LoggedLine& line) { lines.push_back(line); });
    Logger(kSharedSubsystem, "history").info("pruned 3 rows");
    // The sink refers to the local vector, so it must be removed before the test returns.
    Logger::captureInto(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].subsystem, "com.orvelapp.orvel");
    EXPECT_EQ(lines[0].category, "history");
    EXPECT_EQ(lines[0].message, "pruned 3 rows");
}

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderAndObserversMayUnregisterWhileRunning) {
    NotificationCenter center;
    std::vector<std::string> heard;
    // Declared ahead of both observers because the first one captures it by reference; the token
    // is filled in before the first post.
    std::uint64_t second = 0;
    center.addObserver(notifications::kAudioDeviceSwitchRequired, [&](const std::string& name, const UserInfo& info) {
        heard.push_back("first " + name + " " + info.at("newDeviceID"));
        // This removes the second observer while 42 is being delivered, yet that observer still
        // hears 42 and misses only 43. On 43 the same token is removed again, which must do no
        // harm.
        center.removeObserver(second);
    });
    second = center.addObserver(notifications::kAudioDeviceSwitchRequired,
                                [&](const std::string&, const UserInfo&) { heard.push_back("second"); });
    center.addObserver(notifications::kToggleRecorderPanel,
                       [&](const std::string&, const UserInfo&) { heard.push_back("other"); });

    center.post(notifications::kAudioDeviceSwitchRequired, {{"newDeviceID", "42"}});
    center.post(notifications::kAudioDeviceSwitchRequired, {{"newDeviceID", "43"}});
    EXPECT_EQ(heard, (std::vector<std::string>{"first audioDeviceSwitchRequired 42", "second",
                                               "first audioDeviceSwitchRequired 43"}));
}

}  // namespace
}  // namespace orvel::runtime
