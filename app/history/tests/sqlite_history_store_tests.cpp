#include <gtest/gtest.h>

#include <thread>

#include "app/history/history_store_container.h"
#include "app/history/sqlite_history_store.h"
#include "app/history/tests/history_test_support.h"
#include "app/text/interface_text.h"
#include "testsupport/small_disk.h"

namespace orvel::history {
namespace {

using namespace testing;
using Kind = HistoryStoreError::Kind;

class SQLiteHistoryStoreTest : public ::testing::Test {
protected:
    explicit SQLiteHistoryStoreTest(const std::string& folder = "data")
        : file_(scratch_.path() / folder / "default.store"), reader_(file_) {
        fs::create_directories(file_.parent_path());
        EXPECT_TRUE(HistoryStoreContainer::open(file_).ok());
    }
    // Inserts a row by plain SQL: columns and values as SQL literals.
    void insert(const std::string& columns, const std::string& values) {
        runSql(file_, "INSERT INTO ZTRANSCRIPTION (" + columns + ") VALUES (" + values + ")");
    }
    std::vector<std::string> pageTexts(const std::string& search, int offset = 0, int limit = 50) {
        auto page = reader_.page(search, offset, limit);
        EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().description());
        std::vector<std::string> texts;
        if (page.ok()) {
            for (const auto& entry : page.value()) texts.push_back(entry.text);
        }
        return texts;
    }

    ScratchFolder scratch_;
    fs::path file_;
    SQLiteHistoryStore reader_;
};

TEST_F(SQLiteHistoryStoreTest, EmptyTableGivesEmptyAnswers) {
    EXPECT_TRUE(reader_.page("", 0, 50).value().empty());
    EXPECT_EQ(reader_.newestRowID().value(), std::nullopt);
    EXPECT_TRUE(reader_.usageRowsNewestFirst(0, 50).value().empty());
    EXPECT_TRUE(reader_.usageSamples().value().empty());
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("word", file_).value(), 0);
}

TEST_F(SQLiteHistoryStoreTest, SearchMatchesLiterallyWithAsciiCaseFolding) {
    for (const char* text : {"50% off", "5000 items", "a_b", "axb", R"(back\slash)", "hello there", "ärger", "plain"}) {
        insert("ZTEXT, ZTIMESTAMP", std::string("'") + text + "', 1");
    }
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP", "'raw', 'Polished HELLO', 1");
    struct Case {
        std::string search;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"50%", {"50% off"}},
        {"a_b", {"a_b"}},
        {"\\", {R"(back\slash)"}},
        {"HELLO", {"raw", "hello there"}},  // also finds the polished text
        {"Ä", {}},                          // only ASCII letters fold
        {"  ärger \n", {"ärger"}},
        {"%", {"50% off"}},
    };
    for (const Case& c : cases) EXPECT_EQ(pageTexts(c.search), c.expected) << c.search;
    EXPECT_EQ(pageTexts(" \n\t ").size(), 9u);  // blank search is no search
}

TEST_F(SQLiteHistoryStoreTest, PagesComeNewestFirstWithRowKeyBreakingTies) {
    for (int i = 0; i < 120; ++i) {
        insert("ZTEXT, ZTIMESTAMP", "'row " + std::to_string(i) + "', " + std::to_string(i < 60 ? 100 : 200));
    }
    std::vector<std::string> all;
    for (int offset : {0, 50, 100}) {
        const auto texts = pageTexts("", offset, 50);
        all.insert(all.end(), texts.begin(), texts.end());
    }
    ASSERT_EQ(all.size(), 120u);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(all[i], "row " + std::to_string(119 - i));
    EXPECT_EQ(reader_.newestRowID().value(), 120);
}

// Two dictations filed while the clock ran a day ahead, then the clock set back: they do not stay on
// top of History, searched or not, and Home counts them on the day of the next row filed, not on the
// day ahead. A recovered dictation dated back by its recording keeps its own place and moves nothing.
// Each row still shows the time it stored.
TEST_F(SQLiteHistoryStoreTest, RowsFiledWhileTheClockRanAheadTakeTheirPlaceOnceItIsSetBack) {
    const auto at = [](int day, int second) { return std::to_string(day * 86400 + second); };
    const auto time = [](int day, int second) { return StoreTime::fromReferenceSeconds(day * 86400 + second); };
    insert("ZTEXT, ZTIMESTAMP", "'before', " + at(10, 0));
    insert("ZTEXT, ZTIMESTAMP", "'ahead one', " + at(11, 100));
    insert("ZTEXT, ZTIMESTAMP", "'ahead two', " + at(11, 200));
    insert("ZTEXT, ZTIMESTAMP", "'set back', " + at(10, 300));
    insert("ZTEXT, ZTIMESTAMP", "'after', " + at(10, 400));
    insert("ZTEXT, ZTIMESTAMP", "'recovered', " + at(9, 50));
    const auto clock = std::make_shared<runtime::ManualClock>(time(10, 500));
    const SQLiteHistoryStore reader(file_, clock);
    const auto texts = [&](const std::string& search, int offset = 0, int limit = 50) {
        const auto page = reader.page(search, offset, limit);
        std::vector<std::string> found;
        for (const auto& entry : page.value()) found.push_back(entry.text);
        return found;
    };
    EXPECT_EQ(texts(""),
              (std::vector<std::string>{"after", "set back", "ahead two", "ahead one", "before", "recovered"}));
    EXPECT_EQ(texts("a"), (std::vector<std::string>{"after", "set back", "ahead two", "ahead one"}));
    EXPECT_EQ(texts("", 1, 2), (std::vector<std::string>{"set back", "ahead two"}));
    const auto page = reader.page("", 0, 50);
    EXPECT_EQ(page.value()[2].timestamp, time(11, 200));

    const auto samples = reader.usageSamples();
    std::vector<runtime::WallTime> counted;
    for (const auto& sample : samples.value()) counted.push_back(sample.timestamp);
    EXPECT_EQ(counted, (std::vector<runtime::WallTime>{time(10, 0), time(10, 300), time(10, 300), time(10, 300),
                                                       time(10, 400), time(9, 50)}));

    // Once the clock has passed them, nothing is ahead: every row is where its own time puts it.
    clock->advance(std::chrono::hours(48));
    EXPECT_EQ(texts("").front(), "ahead two");
}

TEST_F(SQLiteHistoryStoreTest, EntryFieldsAndNulls) {
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZAUDIOFILEURL", "NULL, 'polished', 86400.5, 'file:///r/a.wav'");
    insert("ZTEXT, ZTIMESTAMP", "'only raw', NULL");
    const auto page = reader_.page("", 0, 50).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0], (HistoryEntry{1, "", std::string("polished"),
                                     runtime::WallTime{} +
                                         std::chrono::milliseconds(static_cast<long>((978307200 + 86400.5) * 1000)),
                                     std::string("file:///r/a.wav")}));
    EXPECT_EQ(page[1].enhancedText, std::nullopt);
    EXPECT_EQ(page[1].audioFileURL, std::nullopt);
    EXPECT_EQ(page[1].timestamp, runtime::WallTime{} + std::chrono::seconds(978307200));  // NULL reads as 2001-01-01
}

TEST_F(SQLiteHistoryStoreTest, UsageRowsAndSamplesChooseTheLandedText) {
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZDURATION, ZTRANSCRIPTIONSTATUS", "'raw 1', '', 10, 2, NULL");
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZDURATION, ZENHANCEMENTDURATION, ZTRANSCRIPTIONSTATUS",
           "'raw 2', 'polished 2', 20, 3, 0.5, 'completed'");
    insert("ZTEXT, ZTIMESTAMP, ZDURATION, ZTRANSCRIPTIONSTATUS", "'', 30, 4, 'failed'");
    insert("ZTEXT, ZTIMESTAMP, ZDURATION, ZENHANCEMENTDURATION, ZTRANSCRIPTIONMODELNAME",
           "'raw 4', 40, NULL, 0.5, 'other model'");
    insert("ZTEXT, ZTIMESTAMP", "'undated', NULL");

    const auto rows = reader_.usageRowsNewestFirst(0, 50).value();
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(std::to_string(row.id) + ":" + row.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"5:undated", "4:raw 4", "3:", "2:polished 2", "1:raw 1"}));

    const auto samples = reader_.usageSamples().value();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].landedText, "");  // an empty polished text is taken as it is here
    EXPECT_FALSE(samples[0].isWholeFile);
    EXPECT_EQ(samples[1].landedText, "polished 2");
    EXPECT_TRUE(samples[1].isWholeFile);
    EXPECT_EQ(samples[1].duration, 3);
    EXPECT_EQ(samples[2].duration, 0);
    EXPECT_FALSE(samples[2].isWholeFile);  // a recogniser model name marks another system's row

    // The same rows for a running total, with their keys, from a key on.
    std::vector<std::string> visited;
    const auto visit = [&](std::int64_t id, const std::string& text) {
        visited.push_back(std::to_string(id) + ":" + text);
    };
    EXPECT_EQ(reader_.visitLandedTexts(0, visit).value(), 3);
    EXPECT_EQ(visited, (std::vector<std::string>{"1:", "2:polished 2", "4:raw 4"}));
    visited.clear();
    EXPECT_EQ(reader_.visitLandedTexts(2, visit).value(), 2);
    EXPECT_EQ(visited, (std::vector<std::string>{"2:polished 2", "4:raw 4"}));
}

TEST_F(SQLiteHistoryStoreTest, OccurrenceCountSearchesTrimmedTermInRecognisedTextOnly) {
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP", "'Orvel works', 'orvel', 1");
    insert("ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP", "'nothing', 'Orvel again', 2");
    insert("ZTEXT, ZTIMESTAMP", "'100% orvel', 3");
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("  orvel \n", file_).value(), 2);
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("0%", file_).value(), 1);
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("   ", scratch_.path() / "absent.store").value(), 0);
}

TEST_F(SQLiteHistoryStoreTest, MissingStoreFailsEveryReadWithCannotOpen) {
    const SQLiteHistoryStore absent(scratch_.path() / "absent" / "default.store");
    const auto expectCannotOpen = [](const auto& result) {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, Kind::cannotOpenStore);
        EXPECT_EQ(result.error().description(), "Could not open the history store: unable to open database file");
    };
    expectCannotOpen(absent.page("", 0, 50));
    expectCannotOpen(absent.page("term", 0, 50));
    expectCannotOpen(absent.newestRowID());
    expectCannotOpen(absent.usageRowsNewestFirst(0, 50));
    expectCannotOpen(absent.usageSamples());
    expectCannotOpen(SQLiteHistoryStore::occurrenceCount("term", absent.storeURL()));
    EXPECT_FALSE(fs::exists(absent.storeURL()));  // a reader never creates the store

    // History shows the message as it stands: in the interface language, SQLite's words kept.
    struct Restore {
        ~Restore() { text::InterfaceText::use(std::nullopt); }
    } restore;
    ASSERT_TRUE(text::InterfaceText::use("de"));
    EXPECT_EQ(absent.page("", 0, 50).error().description(),
              "Der Verlaufsspeicher konnte nicht geöffnet werden: unable to open database file");
    EXPECT_EQ((HistoryStoreError{Kind::queryFailed, "no such table: ZENTRY"}.description()),
              "Abfrage im Verlauf fehlgeschlagen: no such table: ZENTRY");
}

TEST_F(SQLiteHistoryStoreTest, StoreOfAnotherSchemaFailsTheQuery) {
    const fs::path other = scratch_.path() / "other.store";
    runSql(other, "CREATE TABLE notes (body TEXT)");
    const auto page = SQLiteHistoryStore(other).page("", 0, 50);
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, Kind::queryFailed);
    EXPECT_EQ(page.error().description(), "History query failed: no such table: ZTRANSCRIPTION");
}

TEST_F(SQLiteHistoryStoreTest, ReadsWhatTheWriterFiles) {
    DictationHistoryWriter::Options options;
    options.makeContainer = [this] { return DictationHistoryWriter::openStore(file_); };
    options.audio = AudioRecordingStore(scratch_.path() / "data" / "Recordings");
    options.retention = [] { return AudioRetentionPreference::sevenDays; };
    options.log = [](const std::string&) {};
    auto clock = std::make_shared<runtime::ManualClock>();
    options.clock = clock;
    runtime::NotificationCenter center;
    options.notifications = &center;
    DictationHistoryWriter writer(std::move(options));
    writer.record("first dictation", std::string("First dictation."), 1, {}, 0.2, {}, {});
    clock->advance(std::chrono::seconds(5));
    writer.record("second", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));

    const auto page = reader_.page("", 0, 50).value();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].text, "second");
    EXPECT_TRUE(page[0].audioFileURL);
    EXPECT_EQ(page[1].enhancedText, "First dictation.");
    EXPECT_EQ(page[1].timestamp, clock->now() - std::chrono::seconds(5));
    const auto samples = reader_.usageSamples().value();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].landedText, "First dictation.");
    EXPECT_TRUE(samples[0].isWholeFile);
}

// Another connection holds the store's lock for a moment (a writer, or a process closing the store
// and checkpointing as it goes): the History page waits for it instead of failing.
TEST_F(SQLiteHistoryStoreTest, ReadWaitsForALockAnotherConnectionHolds) {
    insert("ZTEXT, ZTIMESTAMP", "'kept', 1");
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closing lets go of the lock; the read below has started well before.
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sqlite3_close(holder);
    });
    const auto page = reader_.page("", 0, 50);
    const auto count = SQLiteHistoryStore::occurrenceCount("kept", file_);
    release.join();
    ASSERT_TRUE(page.ok()) << page.error().description();
    EXPECT_EQ(page.value().size(), 1u);
    ASSERT_TRUE(count.ok()) << count.error().description();
    EXPECT_EQ(count.value(), 1);
}

// A write-ahead-logged store closed by its last connection has no "-shm" left, and a full disk refuses
// a new one: the History page still shows the rows on disk, and reads as before once there is room.
// The folder's name holds URI syntax, which the on-disk form must not take for options.
TEST(SQLiteHistoryStoreOnAFullDisk, ShowsTheRowsOnDiskAndReadsAsBeforeWithRoom) {
    ScratchFolder scratch;
    testsupport::SmallDisk disk(scratch.path() / "my ?mode=rw #1 100%20");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const fs::path file = disk.folder() / "default.store";
    ASSERT_TRUE(HistoryStoreContainer::open(file).ok());
    runSql(file, "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('older words', 1), ('newer words', 2)");
    ASSERT_FALSE(fs::exists(file.string() + "-shm"));
    disk.fill();
    ASSERT_FALSE(HistoryStoreContainer::open(file).ok()) << "the disk is not full enough to show the fault";

    const SQLiteHistoryStore reader(file);
    const auto page = reader.page("", 0, 50);
    ASSERT_TRUE(page.ok()) << page.error().description();
    ASSERT_EQ(page.value().size(), 2u);
    EXPECT_EQ(page.value()[0].text, "newer words");
    EXPECT_EQ(reader.page("older", 0, 50).value().size(), 1u);
    EXPECT_EQ(reader.newestRowID().value(), std::optional<std::int64_t>(2));
    EXPECT_EQ(reader.usageSamples().value().size(), 2u);
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("words", file).value(), 2);

    disk.free();
    auto container = HistoryStoreContainer::open(file);
    ASSERT_TRUE(container.ok());
    runSql(file, "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('filed with room', 3)");
    // Seen while the writer keeps the store open, its newest row still in the log.
    ASSERT_TRUE(fs::exists(file.string() + "-wal"));
    const auto later = reader.page("", 0, 50);
    ASSERT_TRUE(later.ok()) << later.error().description();
    ASSERT_EQ(later.value().size(), 3u);
    EXPECT_EQ(later.value()[0].text, "filed with room");
}

// A data folder whose name holds URI syntax is still opened as the plain path it is.
class SQLiteHistoryStoreOddPathTest : public SQLiteHistoryStoreTest {
protected:
    SQLiteHistoryStoreOddPathTest() : SQLiteHistoryStoreTest("my ?mode=rw #1 100%20") {}
};

TEST_F(SQLiteHistoryStoreOddPathTest, OpensTheFolderByItsPath) {
    insert("ZTEXT, ZTIMESTAMP", "'found', 1");
    EXPECT_EQ(pageTexts(""), std::vector<std::string>{"found"});
    EXPECT_EQ(SQLiteHistoryStore::occurrenceCount("found", file_).value(), 1);
}

TEST_F(SQLiteHistoryStoreTest, ReadThatFailsPartWayIsAnErrorNotAShortList) {
    // Enough rows to span many pages, then one page in the middle of the table is damaged.
    runSql(file_, "PRAGMA journal_mode=DELETE");
    std::string rows = "BEGIN;";
    for (int i = 0; i < 400; ++i) {
        rows += "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('marker-" + std::to_string(i) + "-" +
                std::string(200, 'x') + "', " + std::to_string(i) + ");";
    }
    runSql(file_, rows + "COMMIT;");
    ASSERT_EQ(reader_.usageSamples().value().size(), 400u);

    std::string bytes;
    {
        std::ifstream in(file_, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t pageSize = std::stoul(queryText(file_, "PRAGMA page_size"));
    const std::size_t at = bytes.find("marker-300-");
    ASSERT_NE(at, std::string::npos);
    const std::size_t pageStart = at / pageSize * pageSize;
    std::fill(bytes.begin() + static_cast<long>(pageStart), bytes.begin() + static_cast<long>(pageStart + 16), '\xFF');
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;

    const auto samples = reader_.usageSamples();
    ASSERT_FALSE(samples.ok()) << "returned " << samples.value().size() << " of 400 rows as if complete";
    EXPECT_EQ(samples.error().kind, Kind::queryFailed);
    const auto usage = reader_.usageRowsNewestFirst(0, 400);
    EXPECT_FALSE(usage.ok());
}

}  // namespace
}  // namespace orvel::history
