/*
 * Exercises the on-disk history store through its public calls and then checks the result with raw
 * SQL, so a mistake shared by the store's writing and reading code still shows. The usual path is
 * to open a container on a scratch file, make a context, insert rows, save, and query the table
 * directly. Contexts hold changes in memory until save. The later tests prepare the file before
 * opening it, with older column names, damaged pages, foreign bytes or a higher schema version,
 * because opening is the step that migrates, repairs or refuses.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/history/history_store_container.h"
#include "app/history/tests/history_test_support.h"

namespace orvel::history {
namespace {

using namespace testing;

// Builds a completed row lasting 1.5 seconds. The default time is evaluated afresh on each call; a
// test that checks the stored time passes its own.
Transcription row(const std::string& text, runtime::WallTime at = runtime::WallTime::clock::now()) {
    Transcription::Init init;
    init.text = text;
    init.duration = 1.5;
    init.transcriptionStatus = kStatusCompleted;
    return Transcription::make(std::move(init), at);
}

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. A failed
// open is recorded and null comes back, so callers check the pointer before using it.
std::shared_ptr<HistoryStoreContainer> openOrFail(const fs::path& file) {
    auto opened = HistoryStoreContainer::open(file);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().description);
    return opened.ok() ? opened.value() : nullptr;
}

TEST(HistoryStoreContainer, TwoContainersShareGrowingKeysAndSeeEachOthersRows) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    auto first = openOrFail(file);
    auto second = openOrFail(file);
    ASSERT_TRUE(first && second);
    auto a = first->makeContext();
    auto b = second->makeContext();
    // Saves alternate, so a writes keys 1, 3 and 5 while b writes 2, 4 and 6. A container that
    // counted keys privately would reuse one the other had already taken.
    for (int i = 0; i < 3; ++i) {
        a->insert(row("from a " + std::to_string(i)));
        ASSERT_TRUE(a->save().ok());
        b->insert(row("from b " + std::to_string(i)));
        ASSERT_TRUE(b->save().ok());
    }
    EXPECT_EQ(a->countRows().value(), 6);
    EXPECT_EQ(second->makeContext()->countRows().value(), 6);
    EXPECT_EQ(queryText(file, "SELECT group_concat(Z_PK) FROM (SELECT Z_PK FROM ZTRANSCRIPTION ORDER BY Z_PK)"),
              "1,2,3,4,5,6");
    // Key 6 belongs to the last save of the loop, made by b with i = 2, which ties key order to
    // filing order across both containers.
    EXPECT_EQ(queryText(file, "SELECT ZTEXT FROM ZTRANSCRIPTION WHERE Z_PK = 6"), "from b 2");
    // Written readable by the user only: it holds dictated text.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HistoryStoreContainer, StoresTheColumnLayoutAndTimeBase) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    auto container = openOrFail(file);
    ASSERT_TRUE(container);
    // The column holds seconds counted from a base 978307200 seconds after the Unix epoch, so this
    // time is stored as 786692800.25. A quarter second is exact in binary floating point, which
    // lets the text and equality checks below compare without a tolerance.
    const runtime::WallTime filed =
        runtime::WallTime{} + std::chrono::seconds(1'765'000'000) + std::chrono::milliseconds(250);
    Transcription r = row("  kept as given  ", filed);
    r.enhancedText = "polished";
    r.enhancementDuration = 0.75;
    r.audioFileURL = "file:///tmp/x.wav";
    auto context = container->makeContext();
    context->insert(r);
    ASSERT_TRUE(context->save().ok());

    EXPECT_EQ(queryText(file, "SELECT ZTIMESTAMP + 978307200 FROM ZTRANSCRIPTION"), "1765000000.25");
    EXPECT_EQ(queryText(file, "SELECT ZID FROM ZTRANSCRIPTION"), r.id->string());
    // In SQL, joining anything with NULL gives NULL, so one unset column among the four would fail
    // the whole comparison.
    EXPECT_EQ(queryText(file,
                        "SELECT ZENHANCEDTEXT || '|' || ZENHANCEMENTDURATION || '|' || ZAUDIOFILEURL || '|' || "
                        "ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION"),
              "polished|0.75|file:///tmp/x.wav|completed");
    // The model name was never set on the row, and it must reach the table as NULL, not as an
    // empty string.
    EXPECT_EQ(queryText(file, "SELECT ZTRANSCRIPTIONMODELNAME FROM ZTRANSCRIPTION"), "<null>");

    // Fetches through a new context, so the values come from the saved store and not from the
    // object the first context was given.
    auto fetched = container->makeContext()->fetchRows(*r.id);
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched.value().size(), 1u);
    const Transcription& back = *fetched.value()[0];
    EXPECT_EQ(back.text, r.text);
    EXPECT_EQ(back.timestamp, r.timestamp);
    EXPECT_EQ(back.enhancementDuration, r.enhancementDuration);
    EXPECT_EQ(back, r);
}

TEST(HistoryStoreContainer, SavesOnlyTheAttributesAContextChanged) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    auto container = openOrFail(file);
    Transcription r = row("text");
    r.audioFileURL = "file:///tmp/a.wav";
    auto filing = container->makeContext();
    filing->insert(r);
    ASSERT_TRUE(filing->save().ok());

    // Two contexts hold the same row; each changes a different attribute.
    auto sweep = container->makeContext();
    auto delivery = container->makeContext();
    // Both fetches must come before either save: sweep then holds a copy in which the delivered
    // text is still unset.
    auto swept = sweep->fetchRowsWithAudioOldestFirst().value();
    auto delivered = delivery->fetchRows(*r.id).value();
    ASSERT_EQ(swept.size(), 1u);
    delivered[0]->finalDeliveredText = "final";
    ASSERT_TRUE(delivery->save().ok());
    // Edits to a fetched row need no further call before save; the context finds them itself. If
    // this save wrote the whole row, sweep's stale copy would replace "final" with NULL.
    swept[0]->audioFileURL.reset();
    ASSERT_TRUE(sweep->save().ok());
    EXPECT_EQ(queryText(file, "SELECT ZFINALDELIVEREDTEXT || '|' || (ZAUDIOFILEURL IS NULL) FROM ZTRANSCRIPTION"),
              "final|1");
    EXPECT_FALSE(sweep->hasChanges());
}

TEST(HistoryStoreContainer, FailedSaveWritesNothingAndKeepsChangesPending) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    auto container = openOrFail(file);
    // The trigger can only be created after the open above, which creates the table. It aborts
    // each insert, and its message has to reach the caller in the error description.
    runSql(file,
           "CREATE TRIGGER refuse BEFORE INSERT ON ZTRANSCRIPTION BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    auto context = container->makeContext();
    context->insert(row("one"));
    auto saved = context->save();
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().description.find("disk is full"), std::string::npos);
    EXPECT_TRUE(context->hasChanges());
    runSql(file, "DROP TRIGGER refuse");
    // The same context saves again with no second insert. A count of 1 shows that the pending row
    // was neither lost by the failure nor written twice.
    EXPECT_TRUE(context->save().ok());
    EXPECT_EQ(context->countRows().value(), 1);
}

TEST(HistoryStoreContainer, TakesOverEarlierColumnNamesAndAddsMissingColumns) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    // Builds a table by hand with the earlier names ZPOWERMODENAME and ZPOWERMODEEMOJI and without
    // several current columns. Key 7 is chosen so that continuing from existing keys can be told
    // apart from starting again at 1.
    runSql(file,
           "CREATE TABLE ZTRANSCRIPTION (Z_PK INTEGER PRIMARY KEY, ZTEXT TEXT, ZTIMESTAMP REAL, ZDURATION REAL, "
           "ZPOWERMODENAME TEXT, ZPOWERMODEEMOJI TEXT);"
           "INSERT INTO ZTRANSCRIPTION VALUES (7, 'older', 0, 2, 'Mail', 'M');");
    auto container = openOrFail(file);
    ASSERT_TRUE(container);
    // Opening alone must have moved the old values under the new names: 'Mail', 'M' and 'older'
    // join to "MailMolder".
    EXPECT_EQ(queryText(file, "SELECT ZMODENAME || ZMODEEMOJI || ZTEXT FROM ZTRANSCRIPTION"), "MailMolder");
    auto context = container->makeContext();
    // Saving a current row needs the columns the old table lacked, so it fails unless the open
    // added them. Its key follows the existing 7.
    context->insert(row("newer"));
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(queryText(file, "SELECT MAX(Z_PK) FROM ZTRANSCRIPTION"), "8");
}

// A store of many rows, closed (so its log is checkpointed into the file) and then damaged.
class DamagedStoreTest : public ::testing::Test {
protected:
    // With over 300 characters in each row, 400 rows take up more than 120,000 bytes. That leaves
    // rows to read after the file is halved and puts the flipped bytes, at offset 12288, well
    // inside it.
    static constexpr int kRows = 400;

    // The container and context are local, so they are released on return, before the caller
    // damages the file. A failed ASSERT here leaves only this function, not the test that called
    // it.
    void fill() {
        auto container = openOrFail(file_);
        ASSERT_TRUE(container);
        auto context = container->makeContext();
        for (int i = 0; i < kRows; ++i)
            context->insert(row("dictation " + std::to_string(i) + " " + std::string(300, 'w')));
        ASSERT_TRUE(context->save().ok());
    }

    // Skips the -wal and -shm side files, which share the copy's name prefix, so that each
    // set-aside store counts once.
    std::vector<fs::path> damagedCopies() const {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(scratch_.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("default.store.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
                name.find("-shm") == std::string::npos)
                copies.push_back(entry.path());
        }
        return copies;
    }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must stay declared before file_, whose initializer reads its path; members are initialized
    // in declaration order.
    ScratchFolder scratch_;
    fs::path file_ = scratch_.path() / "default.store";
};

// A store cut to half its size, or with a page header's bytes flipped: set aside whole and
// untouched, the rows it still gives carried into a fresh, sound store that files on.
TEST_F(DamagedStoreTest, ADamagedStoreIsSetAsideAndItsReadableRowsCarriedIntoAFreshStore) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        // Inclusive bounds on the rows carried. Halving must save at least 100 of the 400 and lose
        // at least one; for flipped bytes any number from 0 to 400 passes, since the other checks
        // carry that case.
        int fewestCarried, mostCarried;
    };
    const Case cases[] = {
        {"cut in half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, kRows / 4, kRows - 1},
        {"flipped bytes",
         [](const fs::path& f) {
             // Opening for both reading and writing keeps the existing contents; with out alone
             // the file would be truncated first.
             std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
             io.seekp(4096 * 3);
             io.write("\xff\xff\xff\xff", 4);
         },
         0, kRows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill();
        c.damage(file_);
        // Read before the open, because opening replaces the file at this path with the fresh
        // store.
        const std::string damagedBytes = contents(file_);

        auto container = openOrFail(file_);
        ASSERT_TRUE(container);
        ASSERT_TRUE(container->repair());
        const fs::path copy = container->repair()->damagedCopy;
        EXPECT_EQ(damagedCopies(), std::vector<fs::path>{copy});
        EXPECT_EQ(contents(copy), damagedBytes);  // never written
        const std::int64_t carried = container->repair()->rowsCarried;
        EXPECT_GE(carried, c.fewestCarried);
        EXPECT_LE(carried, c.mostCarried);
        EXPECT_EQ(queryText(file_, "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(queryText(file_, "SELECT COUNT(*) FROM ZTRANSCRIPTION"), std::to_string(carried));
        // Only whole dictations are carried: a damaged cell read as a row (no id, no date, neither
        // text nor recording) stays in the set-aside copy and is not counted.
        EXPECT_EQ(queryText(file_,
                            "SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZID IS NULL OR ZTIMESTAMP IS NULL OR "
                            "(COALESCE(ZTEXT, '') = '' AND ZAUDIOFILEURL IS NULL)"),
                  "0");

        auto context = container->makeContext();
        context->insert(row("filed after the repair"));
        ASSERT_TRUE(context->save().ok());
        // The new row gets a key above every carried one: the newest is still the largest.
        EXPECT_EQ(queryText(file_, "SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK DESC LIMIT 1"),
                  "filed after the repair");
        // Stricter than the check above: the key is 401 however many rows were carried, even when
        // the row with key 400 was lost, so a key that was once used is not handed out again.
        EXPECT_EQ(std::stoll(queryText(file_, "SELECT MAX(Z_PK) FROM ZTRANSCRIPTION")), kRows + 1);
        container.reset();
        EXPECT_FALSE(openOrFail(file_)->repair());  // the fresh store is sound at the next open

        // Empties the folder for the next case, which expects to start without a store and to find
        // exactly one damaged copy.
        for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove_all(entry.path());
    }
}

TEST(HistoryStoreContainer, SomethingThatIsNoDatabaseIsSetAsideAndAFolderCannotBeOpened) {
    ScratchFolder scratch;
    // These bytes lack the SQLite file header, so no row can be recovered. The open still
    // succeeds, with an empty store in place and the original kept at its full 4096 bytes.
    writeFile(scratch.path() / "default.store", std::string(4096, 'z'));
    auto container = openOrFail(scratch.path() / "default.store");
    ASSERT_TRUE(container && container->repair());
    EXPECT_EQ(container->repair()->rowsCarried, 0);
    EXPECT_EQ(fs::file_size(container->repair()->damagedCopy), 4096u);
    // Repair does not extend to the path itself: a directory in the store's place is an error, and
    // a missing parent folder is not created.
    fs::create_directories(scratch.path() / "folder.store");
    EXPECT_FALSE(HistoryStoreContainer::open(scratch.path() / "folder.store").ok());
    EXPECT_FALSE(HistoryStoreContainer::open(scratch.path() / "missing-folder" / "default.store").ok());
}

// A store a newer build wrote is refused without a single byte written and never re-marked.
TEST(HistoryStoreContainer, AStoreFromANewerSchemaIsLeftUntouched) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    runSql(file,
           "CREATE TABLE ZTRANSCRIPTION (Z_PK INTEGER PRIMARY KEY, ZTEXT TEXT, ZFUTURE BLOB);"
           "INSERT INTO ZTRANSCRIPTION VALUES (1, 'from the future', x'00');"
           "PRAGMA user_version = 2;");
    // Taken after the setup has written and before the open. The time complements the byte
    // comparison, since rewriting identical bytes would pass that one alone.
    const auto before = fs::last_write_time(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto opened = HistoryStoreContainer::open(file);
    ASSERT_FALSE(opened.ok());
    // The flag lets a caller tell this refusal from other open failures. The store is not treated
    // as damaged, so it is neither set aside nor replaced.
    EXPECT_TRUE(opened.error().newerSchema);
    EXPECT_NE(opened.error().description.find("schema version 2"), std::string::npos);
    std::ifstream after(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), bytes);
    EXPECT_EQ(fs::last_write_time(file), before);
    // Checked before queryText opens the file itself, so a log found here could only come from the
    // refused open.
    EXPECT_FALSE(fs::exists(scratch.path() / "default.store-wal"));
    EXPECT_EQ(queryText(file, "PRAGMA user_version"), "2");
}

}  // namespace
}  // namespace orvel::history
