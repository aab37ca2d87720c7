// The delivery log: its line format, its writer's test-process rule and its trimming to one day.
#include "app/runtime/delivery_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/app_support_location.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stamp that does not parse fails the test but does not stop it: the epoch is returned, so later
// checks compare against 1970.
WallTime at(std::string_view stamp) {
    const auto parsed = DeliveryLogRotation::parseIsoStamp(stamp);
    EXPECT_TRUE(parsed) << stamp;
    return parsed.value_or(WallTime{});
}

// Read as binary so the bytes are compared exactly. A missing file also gives an empty string, so
// a test that expects "" must check that the file exists as well.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next call reads it.
void writeFile(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Gives each test an empty folder and a log path in it. The file itself is not created: a test
// writes it or lets the log do so.
class LogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder; the removal below clears what an earlier process with the same id left.
        folder_ = fs::temp_directory_path() / ("orvel-delivery-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        file_ = folder_ / "orvel-delivery.log";
    }
    void TearDown() override {
        // The log's file and sink are set through static calls and outlast a test. Left set, the
        // next test would inherit a path in a deleted folder, or a sink that refers to a vector
        // already gone.
        DeliveryLog::writeTo(std::nullopt);
        DeliveryLog::captureInto(nullptr);
        fs::remove_all(folder_);
    }
    fs::path folder_;
    fs::path file_;
};

TEST(DeliveryLogStampTest, WritesUtcWithMillisecondsAndReadsTheInternetForm) {
    const WallTime time = WallTime(std::chrono::milliseconds(1797321870123));  // 2026-12-15T08:04:30.123Z
    EXPECT_EQ(DeliveryLogRotation::isoStamp(time), "2026-12-15T08:04:30.123Z");
    // 30.123999 s would round to .124; the stamp must stay at .123.
    EXPECT_EQ(DeliveryLogRotation::isoStamp(time + 999us), "2026-12-15T08:04:30.123Z") << "truncated, not rounded";
    EXPECT_EQ(DeliveryLogRotation::isoStamp(WallTime{}), "1970-01-01T00:00:00.000Z");

    struct Case {
        const char* text;
        std::optional<std::int64_t> millis;
    };
    // The offset is subtracted: 09:04:30.123+01:00 is 08:04:30.123Z, the same milliseconds as the
    // first case. A one-digit fraction counts tenths, so .1 is 100 ms. 29 February is read in 2024
    // and refused in 2025, and hour 24 is refused too.
    const Case cases[] = {
        {"2026-12-15T08:04:30.123Z", 1797321870123},
        {"2026-12-15T09:04:30.123+01:00", 1797321870123},
        {"2026-12-15T08:04:30.1Z", 1797321870100},
        {"2024-02-29T00:00:00.000Z", 1709164800000},
        {"2026-12-15T08:04:30Z", std::nullopt},  // the fraction is part of the form
        {"2026-12-15 08:04:30.123Z", std::nullopt},
        {"2026-12-15T08:04:30.123", std::nullopt},
        {"2025-02-29T00:00:00.000Z", std::nullopt},
        {"2026-13-01T00:00:00.000Z", std::nullopt},
        {"2026-12-15T24:00:00.000Z", std::nullopt},
        {"2026-12-15T08:04:30.123Zjunk", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = DeliveryLogRotation::parseIsoStamp(c.text);
        // Stops the test on a mismatch, so the dereference of the expected value below is reached
        // only when there is one.
        ASSERT_EQ(parsed.has_value(), c.millis.has_value());
        if (parsed) {
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time_since_epoch()).count(),
                      *c.millis);
        }
    }
}

// With now at noon on the 15th and one day of retention, the cut is noon on the 14th. The first
// line stamped at or after the cut starts the kept part, and everything behind it stays, whatever
// its own stamp.
TEST(DeliveryLogRotationTest, RetainedKeepsFromTheFirstRecentStampedLine) {
    const WallTime now = at("2026-12-15T12:00:00.000Z");
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
    };
    // The edge is inclusive: 11:59:59.999 on the 14th is 1 ms too old, 12:00:00.000 is kept. Where
    // no line has a recent stamp, nothing is kept.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"all old", "2026-12-13T00:00:00.000Z a\n2026-12-14T11:59:59.999Z b\n", ""},
        {"exactly one day old is kept", "2026-12-14T11:59:59.999Z old\n2026-12-14T12:00:00.000Z edge\nlater\n",
         "2026-12-14T12:00:00.000Z edge\nlater\n"},
        {"unstamped lines before are dropped, after are kept",
         "2026-12-13T00:00:00.000Z old\ncontinuation\n2026-12-15T11:00:00.000Z new\ncontinuation\nno-stamp\n",
         "2026-12-15T11:00:00.000Z new\ncontinuation\nno-stamp\n"},
        {"old stamps after the first recent line stay",
         "2026-12-15T11:00:00.000Z new\n2026-12-01T00:00:00.000Z clock was wrong\n",
         "2026-12-15T11:00:00.000Z new\n2026-12-01T00:00:00.000Z clock was wrong\n"},
        {"no trailing line feed", "2026-12-10T00:00:00.000Z a\n2026-12-15T11:00:00.000Z b",
         "2026-12-15T11:00:00.000Z b"},
        {"everything recent", "2026-12-15T11:00:00.000Z a\n2026-12-15T11:30:00.000Z b\n",
         "2026-12-15T11:00:00.000Z a\n2026-12-15T11:30:00.000Z b\n"},
        {"garbage stamps", "yesterday a\nnostamp\n", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeliveryLogRotation::retained(c.text, now, DeliveryLogRotation::kRetention), c.kept) << c.name;
    }
}

// The caller owns the time of the last attempt: trimIfNeeded reads it to decide whether 600 s have
// passed and sets it when it makes an attempt. The steps below share this one value, so their
// order matters.
TEST_F(LogFolder, TrimRunsAtMostEvery600SecondsAndAfterAClockSetBackWaits) {
    const WallTime first = at("2026-12-15T12:00:00.000Z");
    const std::string old = "2026-12-13T00:00:00.000Z old\n";
    std::optional<WallTime> lastTrim;

    fs::remove(file_);
    DeliveryLogRotation::trimIfNeeded(file_, first, lastTrim);  // missing file still counts
    EXPECT_EQ(lastTrim, first);
    EXPECT_FALSE(fs::exists(file_));

    writeFile(file_, old);
    DeliveryLogRotation::trimIfNeeded(file_, first + 599s, lastTrim);
    EXPECT_EQ(readFile(file_), old) << "599 s after the last attempt: no trim";
    // One hour back makes the elapsed time -3600 s, which is below 600. The last attempt stays at
    // 12:00:00, so trimming resumes only when the clock reaches 12:10:00.
    DeliveryLogRotation::trimIfNeeded(file_, first - 3600s, lastTrim);
    EXPECT_EQ(readFile(file_), old) << "a clock set back before the last trim does not trim";
    EXPECT_EQ(lastTrim, first);

    // Exactly 600 s is enough. The time of the attempt moves on to 12:10:00.
    DeliveryLogRotation::trimIfNeeded(file_, first + 600s, lastTrim);
    // Checked before the content, because a deleted file would read as "" too.
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(readFile(file_), "") << "all lines older than a day: emptied";
    EXPECT_EQ(lastTrim, first + 600s);
    EXPECT_FALSE(fs::exists(folder_ / "orvel-delivery.log.trimming"));
}

TEST_F(LogFolder, TrimLeavesAFileThatIsNotUtf8OrAllRecentUntouched) {
    const WallTime now = at("2026-12-15T12:00:00.000Z");
    // The bytes ff and fe never occur in UTF-8. The stamp is more than a day old, so the line
    // would be dropped if the file were accepted; unchanged content therefore shows that the whole
    // file was left alone.
    const std::string notUtf8 = "2026-12-13T00:00:00.000Z \xff\xfe\n";
    writeFile(file_, notUtf8);
    std::optional<WallTime> lastTrim;
    DeliveryLogRotation::trimIfNeeded(file_, now, lastTrim);
    EXPECT_EQ(readFile(file_), notUtf8);

    const std::string recent = "2026-12-15T11:59:00.000Z a\n";
    writeFile(file_, recent);
    // Writing the same bytes again would pass the content check, so the modification time is
    // compared too.
    const auto before = fs::last_write_time(file_);
    // Without this the second call would fall within 600 s of the first, and the untouched file
    // would prove only the interval.
    lastTrim.reset();
    DeliveryLogRotation::trimIfNeeded(file_, now, lastTrim);
    EXPECT_EQ(readFile(file_), recent);
    EXPECT_EQ(fs::last_write_time(file_), before) << "nothing dropped: nothing written";
}

TEST_F(LogFolder, WriterStampsEachLineAppendsInOrderAndKeepsTheFilePrivate) {
    // The writer is given a bare pointer, so the clock has to live until the last line of the test
    // is logged.
    auto clock = std::make_shared<ManualClock>(at("2026-12-15T08:04:30.123Z"));
    DeliveryLog::writeTo(file_, clock.get());

    DeliveryLog::logDelivery("capture: started mic=default");
    clock->advance(5ms);
    // Empty text still makes a line: stamp, space, line feed. Text with a line feed inside is
    // stamped once, at its start, which is how unstamped lines come to stand in a log that
    // retained() must handle.
    DeliveryLog::logDelivery("");
    DeliveryLog::logDelivery("two\nlines");

    EXPECT_EQ(readFile(file_),
              "2026-12-15T08:04:30.123Z capture: started mic=default\n"
              "2026-12-15T08:04:30.128Z \n"
              "2026-12-15T08:04:30.128Z two\nlines\n");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    // The mask removes the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Naming the file starts a run with no earlier trim, so the first line trims at once, however
// recent the file is.
TEST_F(LogFolder, WriterTrimsOnTheFirstLineOfARunAndThenEvery600Seconds) {
    writeFile(file_, "2026-12-13T00:00:00.000Z from two days ago\n");
    auto clock = std::make_shared<ManualClock>(at("2026-12-15T12:00:00.000Z"));
    DeliveryLog::writeTo(file_, clock.get());

    DeliveryLog::logDelivery("first");
    EXPECT_EQ(readFile(file_), "2026-12-15T12:00:00.000Z first\n") << "the new line is the only line";

    // The first line becomes a day old; a line 599 s after the trim keeps it, one at 600 s drops it.
    clock->advance(std::chrono::hours(24) - 1s);
    // Now 11:59:59 on the 16th, far more than 600 s after the first trim, so this line trims
    // again. The cut is 11:59:59 on the 15th, and "first" is one second inside it.
    DeliveryLog::logDelivery("second");
    clock->advance(1s);
    DeliveryLog::logDelivery("third");
    EXPECT_EQ(readFile(file_),
              "2026-12-15T12:00:00.000Z first\n2026-12-16T11:59:59.000Z second\n"
              "2026-12-16T12:00:00.000Z third\n");
    // Now 12:10:00, 601 s after the trim made with "second". The cut is 12:10:00 on the 15th, so
    // "first" goes and "second" stays.
    clock->advance(600s);
    DeliveryLog::logDelivery("fourth");
    EXPECT_EQ(readFile(file_),
              "2026-12-16T11:59:59.000Z second\n2026-12-16T12:00:00.000Z third\n"
              "2026-12-16T12:10:00.000Z fourth\n");
}

TEST_F(LogFolder, MissingFolderDropsTheLineSilently) {
    // The parent folder does not exist. Logging must neither throw nor create it, and its absence
    // afterwards shows that no file was made either.
    const fs::path missing = folder_ / "absent" / "orvel-delivery.log";
    DeliveryLog::writeTo(missing);
    DeliveryLog::logDelivery("lost");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(LogFolder, AProcessThatNamesNoFileWritesNoneAndTheCaptureSinkSeesTheText) {
    EXPECT_EQ(DeliveryLog::logFileURL(), Paths::logsFolder() / "orvel-delivery.log");
    // The folder is made first, because a missing one would drop the line anyway and the check
    // below would pass for the wrong reason.
    ASSERT_TRUE(Paths::ensureLogsFolder());
    DeliveryLog::logDelivery("must not be written");
    EXPECT_FALSE(fs::exists(DeliveryLog::logFileURL()));

    std::vector<std::string> captured;
    // The sink receives the bare text, without stamp or line feed, and setting it does not make
    // the process write a file.
    DeliveryLog::captureInto([&](const std::string& text) { captured.push_back(text); });
    systemDeliveryLogWriter()("history: row appended (ticket 271)");
    EXPECT_EQ(captured, (std::vector<std::string>{"history: row appended (ticket 271)"}));
    EXPECT_FALSE(fs::exists(DeliveryLog::logFileURL()));
}

}  // namespace
}  // namespace orvel::runtime
