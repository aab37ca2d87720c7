#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/history/sqlite_history_store.h"
#include "app/history/tests/history_test_support.h"
#include "app/runtime/app_support_location.h"
#include "app/store/file_url.h"
#include "testsupport/small_disk.h"

namespace orvel::history {
namespace {

using namespace testing;
using P = AudioRetentionPreference;

class DictationHistoryWriterTest : public HistoryFixture {};

TEST_F(DictationHistoryWriterTest, RecordFilesTheTrimmedTextWithItsRecording) {
    auto writer = makeWriter();
    const auto audio = wavBytes();
    const auto kept = writer->record("  hello wörld \n", std::string("Hello, wörld."), 2.5, 0.4, 0.9,
                                     std::string("bias prompt"), std::span<const std::uint8_t>(audio));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parent_path(), audio_.directory());
    ASSERT_TRUE(writer->lastRecordedRowID());
    EXPECT_EQ(sql("SELECT ZID FROM ZTRANSCRIPTION"), writer->lastRecordedRowID()->string());
    EXPECT_EQ(sql("SELECT ZTEXT || '|' || ZENHANCEDTEXT || '|' || ZDURATION || '|' || ZTRANSCRIPTIONDURATION || '|' "
                  "|| ZENHANCEMENTDURATION || '|' || ZDYNAMICCONTEXTCOMPOSED || '|' || ZTRANSCRIPTIONSTATUS "
                  "FROM ZTRANSCRIPTION"),
              "hello wörld|Hello, wörld.|2.5|0.4|0.9|bias prompt|completed");
    EXPECT_EQ(sql("SELECT ZAUDIOFILEURL FROM ZTRANSCRIPTION"), store::FileURL::absoluteString(*kept));
    EXPECT_EQ(logLines_, (std::vector<std::string>{"history: row filed chars=11 storeRows=1"}));
    EXPECT_EQ(appendedRows_, 1);
}

TEST_F(DictationHistoryWriterTest, BlankTextFilesNothingAndClearsTheLastRow) {
    auto writer = makeWriter();
    ASSERT_FALSE(writer->record("filed", std::nullopt, 1, {}, {}, {}, {}).has_value());
    ASSERT_TRUE(writer->lastRecordedRowID());
    logLines_.clear();
    EXPECT_FALSE(writer->record(" \n\t ", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes())));
    EXPECT_FALSE(writer->lastRecordedRowID());
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ZTRANSCRIPTION"), "1");
    EXPECT_TRUE(logLines_.empty());
    EXPECT_EQ(appendedRows_, 1);
    EXPECT_EQ(keptCount(), 0u);
}

TEST_F(DictationHistoryWriterTest, PolishRequestIsAttachedOnlyToTheTextItProduced) {
    auto writer = makeWriter();
    polishLog_->record("system", "user");
    polishLog_->attach("Polished.");
    writer->record("raw", std::string("Polished."), 1, {}, {}, {}, {});
    writer->record("raw again", std::string("Something else."), 1, {}, {}, {}, {});
    polishLog_->attach("same");
    writer->record("same", std::string("same"), 1, {}, {}, {}, {});  // equal to the text: no polish
    EXPECT_EQ(sql("SELECT group_concat(IFNULL(ZAIREQUESTSYSTEMMESSAGE, '-') || ZAIREQUESTUSERMESSAGE || ':' || "
                  "IFNULL(ZENHANCEDTEXT, '-'), ' ') FROM (SELECT * FROM ZTRANSCRIPTION ORDER BY Z_PK)"),
              "systemuser:Polished.");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZENHANCEDTEXT IS NULL AND ZAIREQUESTUSERMESSAGE IS NULL"),
              "1");
}

TEST_F(DictationHistoryWriterTest, RetentionOffFilesTheRowWithoutAudioButStillStagesInFlightAudio) {
    retention_ = P::off;
    auto writer = makeWriter();
    const auto audio = wavBytes();
    EXPECT_FALSE(writer->record("text", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(audio)));
    EXPECT_EQ(sql("SELECT COUNT(*) || '|' || COUNT(ZAUDIOFILEURL) FROM ZTRANSCRIPTION"), "1|0");
    EXPECT_EQ(keptCount(), 0u);
    // Until its row is filed the staged audio is the dictation's only copy, whatever the choice.
    const auto staged = writer->stageUnfinishedAudio(audio);
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->parent_path(), audio_.unfinishedDirectory());
    EXPECT_EQ(keptCount(), 0u);
}

// A recovered dictation is dated by when it was spoken, so History keeps it in its place.
TEST_F(DictationHistoryWriterTest, ARecoveredDictationIsDatedByItsRecording) {
    auto writer = makeWriter();
    const runtime::WallTime spoken = std::chrono::floor<std::chrono::seconds>(now() - 9 * kDay);
    writer->recordDated(spoken, "said last week", std::nullopt, 1, {}, {}, {});
    writer->record("said now", std::nullopt, 1, {}, {}, {}, {});
    EXPECT_EQ(sql("SELECT group_concat(ZTEXT, '|') FROM (SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY ZTIMESTAMP)"),
              "said last week|said now");
    EXPECT_EQ(sql("SELECT ZTIMESTAMP FROM ZTRANSCRIPTION WHERE ZTEXT = 'said last week'"),
              sql("SELECT " + std::to_string(StoreTime::referenceSeconds(spoken))));
}

TEST_F(DictationHistoryWriterTest, UnrecognizedAudioIsFiledAsFailedRow) {
    auto writer = makeWriter();
    const auto kept = writer->recordUnrecognized(30.5, std::string("ctx"), std::span<const std::uint8_t>(wavBytes()));
    EXPECT_TRUE(kept);
    EXPECT_EQ(sql("SELECT quote(ZTEXT) || ZTRANSCRIPTIONSTATUS || ZDYNAMICCONTEXTCOMPOSED FROM ZTRANSCRIPTION"),
              "''failedctx");
    EXPECT_EQ(logLines_, (std::vector<std::string>{"history: row filed unrecognized audio=31s storeRows=1"}));
}

// A dictation into a password field: a row that says so, with no text, no recording and no
// context; History reads it as such, and it counts in no usage figure.
TEST_F(DictationHistoryWriterTest, APasswordFieldDictationIsFiledWithoutTextOrRecording) {
    auto writer = makeWriter();
    writer->record("before it", std::nullopt, 1, {}, {}, std::string("ctx"), {});
    writer->noteCaptureEndedBeforeRelease();
    writer->recordPasswordField(4.2);
    EXPECT_TRUE(writer->lastRecordedRowID());
    EXPECT_EQ(sql("SELECT quote(ZTEXT) || ZTRANSCRIPTIONSTATUS || quote(ZAUDIOFILEURL) || "
                  "quote(ZDYNAMICCONTEXTCOMPOSED) || quote(ZENHANCEDTEXT) FROM ZTRANSCRIPTION ORDER BY Z_PK DESC "
                  "LIMIT 1"),
              "''passwordFieldNULLNULLNULL");
    EXPECT_EQ(logLines_.back(), "history: row filed password field storeRows=2");
    EXPECT_TRUE(audio_.allUnfinishedOldestFirst().empty());

    const SQLiteHistoryStore store(storeFile_);
    const auto page = store.page("", 0, 10);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page.value().size(), 2u);
    EXPECT_TRUE(page.value()[0].passwordField);
    EXPECT_FALSE(page.value()[0].captureEndedEarly);
    EXPECT_FALSE(page.value()[1].passwordField);
    const auto samples = store.usageSamples();
    ASSERT_TRUE(samples.ok());
    EXPECT_EQ(samples.value().size(), 1u);
}

TEST_F(DictationHistoryWriterTest, FailedSaveTakesBackItsArchiveCopy) {
    auto writer = makeWriter();
    runSql(storeFile_,
           "CREATE TRIGGER refuse BEFORE INSERT ON ZTRANSCRIPTION BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const auto audio = wavBytes();
    EXPECT_FALSE(writer->record("twelve chars", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(audio)));
    EXPECT_FALSE(writer->lastRecordedRowID());
    EXPECT_EQ(appendedRows_, 0);
    EXPECT_EQ(logLines_, (std::vector<std::string>{"history: row save FAILED, took back the audio chars=12"}));
    // The recoverable copy is the caller's (staged, imported or being recovered): none is added here.
    EXPECT_EQ(keptCount(), 0u);
    EXPECT_TRUE(audio_.allUnfinishedOldestFirst().empty());

    logLines_.clear();
    writer->record("no audio here", std::nullopt, 1, {}, {}, {}, {});
    EXPECT_EQ(logLines_, (std::vector<std::string>{"history: row save FAILED, took back the audio chars=13"}));
}

TEST_F(DictationHistoryWriterTest, CounterAlarmLines) {
    struct Case {
        std::int64_t before, after;
        std::optional<std::string> line;
    };
    const std::string unreadableAfter =
        "history: ALARM storeRows unreadable after a successful save (count failed) — "
        "the pk counter may have diverged; relaunch Orvel now";
    const std::string unreadableBefore =
        "history: ALARM storeRows unreadable before a successful save (count failed) "
        "— the pk counter may have diverged; relaunch Orvel now";
    const Case cases[] = {
        {-1, -1, unreadableAfter},
        {-1, 5, unreadableBefore},
        {5, -1, unreadableAfter},
        {10, 11, std::nullopt},
        {10, 10,
         "history: ALARM storeRows did not advance after a successful save (storeRows=10, before=10) — the pk "
         "counter has diverged and this row may have overwritten an older one; relaunch Orvel now"},
        {10, 9,
         "history: ALARM storeRows did not advance after a successful save (storeRows=9, before=10) — the pk "
         "counter has diverged and this row may have overwritten an older one; relaunch Orvel now"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DictationHistoryWriter::counterAlarmLine(c.before, c.after), c.line) << c.before << "/" << c.after;
    }
}

TEST_F(DictationHistoryWriterTest, FinalDeliveredTextGoesToItsRowOnly) {
    auto writer = makeWriter();
    writer->record("first", std::nullopt, 1, {}, {}, {}, {});
    const runtime::Uuid first = *writer->lastRecordedRowID();
    writer->record("second", std::nullopt, 1, {}, {}, {}, {});
    writer->setFinalDeliveredText("first, edited", first);
    writer->setFinalDeliveredText("nobody", runtime::Uuid::random());
    EXPECT_EQ(sql("SELECT group_concat(IFNULL(ZFINALDELIVEREDTEXT, '-'), '|') FROM "
                  "(SELECT * FROM ZTRANSCRIPTION ORDER BY Z_PK)"),
              "first, edited|-");
    EXPECT_EQ(appendedRows_, 2);
}

// A dictation typed after text already in the field went in with a space before it: the row holds the
// dictation, in each of its texts, not that separator.
TEST_F(DictationHistoryWriterTest, ARowHoldsTheDictationNotTheSpaceThatSetItApart) {
    auto writer = makeWriter();
    writer->record("the library opens at nine", std::string(" The library opens at nine."), 1, {}, {}, {}, {});
    writer->setFinalDeliveredText(" The library opens at nine, not ten.", *writer->lastRecordedRowID());
    writer->record("the library", std::string(" the library"), 1, {}, {}, {}, {});  // only the separator differs
    EXPECT_EQ(sql("SELECT group_concat(ZTEXT || '|' || IFNULL(ZENHANCEDTEXT, '-') || '|' || "
                  "IFNULL(ZFINALDELIVEREDTEXT, '-'), '/') FROM (SELECT * FROM ZTRANSCRIPTION ORDER BY Z_PK)"),
              "the library opens at nine|The library opens at nine.|The library opens at nine, not ten./"
              "the library|-|-");
}

// The application's writer over a data folder of its own below the scratch folder, with a spare
// folder on the same disk (the runtime folder is not always on another one).
struct KeepingWriter {
    fs::path data;
    AudioRecordingStore archive;
    AudioRecordingStore spare;
    std::unique_ptr<DictationHistoryWriter> writer;

    KeepingWriter(const fs::path& scratch, runtime::Executor& executor, std::vector<std::string>& log)
        : data(scratch / "data"), archive(data / "Recordings"), spare(scratch / "run" / "orvel" / "Recordings") {
        fs::create_directories(data);
        DictationHistoryWriter::Options options;
        const fs::path file = data / HistoryDataFolder::kStoreFileName;
        options.makeContainer = [file] { return DictationHistoryWriter::openStore(file); };
        options.audio = archive;
        options.retention = [] { return AudioRetentionPreference::forever; };
        options.log = [&log](const std::string& line) { log.push_back(line); };
        options.executor = &executor;
        options.keepUnfiled = true;
        options.spareFolder = spare.directory();
        writer = std::make_unique<DictationHistoryWriter>(std::move(options));
    }
    fs::path store() const { return data / HistoryDataFolder::kStoreFileName; }
};

bool anyLineHas(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The data folder replaced by a file while the application runs: the dictation's recording goes to
// the spare folder at once, even on the same disk, so it outlives the run; the user is told what
// must change; once the folder is a folder again the dictation is filed with its recording.
TEST_F(DictationHistoryWriterTest, ADataFolderReplacedByAFileKeepsTheDictationInTheSpareAndSaysWhatMustChange) {
    KeepingWriter k(scratch_.path(), *executor_, logLines_);
    k.writer->record("before", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
    ASSERT_TRUE(k.writer->lastRecordedRowID());
    fs::remove_all(k.data);
    writeFile(k.data, "a file where the folder was");

    k.writer->record("during", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
    EXPECT_TRUE(k.writer->lastRecordingKeptUnfiled());
    EXPECT_EQ(k.spare.allUnfinishedOldestFirst().size(), 1u) << "no copy that outlives the run";
    const auto notice = k.writer->takeUnfiledNotice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("The folder " + k.data.string() + " is not a folder"), std::string::npos) << *notice;
    EXPECT_EQ(notice->find("shortly"), std::string::npos) << *notice;
    EXPECT_TRUE(anyLineHas(logLines_, "trouble=not-a-folder")) << ::testing::PrintToString(logLines_);
    executor_->advance(DictationHistoryWriter::kUnfiledRetryInterval);
    EXPECT_EQ(k.writer->keptUnfiledCount(), 1u);

    fs::remove(k.data);
    fs::create_directories(k.data);
    executor_->advance(DictationHistoryWriter::kUnfiledRetryInterval);
    EXPECT_EQ(k.writer->keptUnfiledCount(), 0u);
    EXPECT_EQ(queryText(k.store(), "SELECT ZTEXT || '|' || (ZAUDIOFILEURL IS NOT NULL) FROM ZTRANSCRIPTION"),
              "during|1");
    EXPECT_TRUE(k.spare.allUnfinishedOldestFirst().empty());
}

// The archive refuses the recording while the store, open already, still takes the row (a data
// folder made read-only under the running application; here its recordings folder replaced by a
// file, which refuses even an account that may write anything): the row is filed, the recording
// kept aside in the spare folder, the user told once, and the recording joins its row once the
// archive takes it.
TEST_F(DictationHistoryWriterTest, ARecordingTheArchiveRefusesIsKeptAsideToldOnceAndJoinsItsRowLater) {
    KeepingWriter k(scratch_.path(), *executor_, logLines_);
    k.writer->record("opened", std::nullopt, 1, {}, {}, {}, {});
    fs::remove_all(k.archive.directory());
    writeFile(k.archive.directory(), "in the way");

    for (const char* words : {"first words", "second words"}) {
        k.writer->record(words, std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
        EXPECT_TRUE(k.writer->lastRecordedRowID()) << words;
        const auto notice = k.writer->takeUnfiledNotice();
        EXPECT_EQ(notice.has_value(), std::string(words) == "first words") << words;
        if (notice) {
            EXPECT_NE(notice->find("without its recording"), std::string::npos) << *notice;
            EXPECT_NE(notice->find(k.archive.directory().string()), std::string::npos) << *notice;
        }
    }
    EXPECT_EQ(k.writer->recordingsKeptAsideCount(), 2u);
    EXPECT_EQ(k.spare.allAsideOldestFirst().size(), 2u);
    EXPECT_TRUE(k.spare.allUnfinishedOldestFirst().empty()) << "the launch recovery would file them anew";
    EXPECT_EQ(queryText(k.store(), "SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZAUDIOFILEURL IS NULL"), "3");

    fs::remove(k.archive.directory());
    executor_->advance(DictationHistoryWriter::kUnfiledRetryInterval);
    EXPECT_EQ(k.writer->recordingsKeptAsideCount(), 0u);
    EXPECT_TRUE(k.spare.allAsideOldestFirst().empty());
    const auto urls = queryText(k.store(),
                                "SELECT group_concat(ZAUDIOFILEURL, '|') FROM (SELECT ZAUDIOFILEURL FROM "
                                "ZTRANSCRIPTION WHERE ZTEXT LIKE '%words' ORDER BY Z_PK)");
    std::size_t found = 0;
    for (const RecordingEntry& entry : k.archive.allRecordingsOldestFirst()) {
        found += urls.find(store::FileURL::absoluteString(entry.url)) != std::string::npos;
    }
    EXPECT_EQ(found, 2u) << urls;
}

// The run ends with a recording still kept aside: its spare copy names its row, so the next launch
// joins it to that row (at once, or once the archive takes it) and files nothing new, and leaves the
// launch recovery nothing to transcribe again.
TEST_F(DictationHistoryWriterTest, ARecordingStillKeptAsideAtTheEndOfTheRunJoinsItsRowAtALaterLaunch) {
    const auto urls = [](const fs::path& store) {
        return queryText(store,
                         "SELECT group_concat(ZTEXT || '=' || IFNULL(ZAUDIOFILEURL, '-'), '|') FROM "
                         "(SELECT * FROM ZTRANSCRIPTION ORDER BY Z_PK)");
    };
    {
        KeepingWriter k(scratch_.path(), *executor_, logLines_);
        k.writer->record("opened", std::nullopt, 1, {}, {}, {}, {});
        fs::remove_all(k.archive.directory());
        writeFile(k.archive.directory(), "in the way");
        k.writer->record("the words", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
        ASSERT_EQ(k.writer->recordingsKeptAsideCount(), 1u);
    }  // the quit
    {
        // Launched again before the folder is mended: the recording waits, still aside.
        KeepingWriter k(scratch_.path(), *executor_, logLines_);
        EXPECT_EQ(k.writer->recordingsKeptAsideCount(), 1u);
        EXPECT_EQ(urls(k.store()), "opened=-|the words=-");
        EXPECT_TRUE(k.spare.allUnfinishedOldestFirst().empty());
    }
    KeepingWriter k(scratch_.path(), *executor_, logLines_);
    fs::remove(k.archive.directory());
    executor_->advance(DictationHistoryWriter::kUnfiledRetryInterval);
    EXPECT_EQ(k.writer->recordingsKeptAsideCount(), 0u);
    const std::vector<RecordingEntry> archived = k.archive.allRecordingsOldestFirst();
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(urls(k.store()), "opened=-|the words=" + store::FileURL::absoluteString(archived.front().url));
    EXPECT_TRUE(k.spare.allAsideOldestFirst().empty());
    EXPECT_TRUE(k.spare.allUnfinishedOldestFirst().empty());
    EXPECT_TRUE(anyLineHas(logLines_, "kept aside in an earlier run wait to join their rows"))
        << ::testing::PrintToString(logLines_);
}

TEST_F(DictationHistoryWriterTest, StoreThatCannotOpenIsReportedOnceAndFilesNothing) {
    fs::create_directories(storeFile_);  // a folder where the store should be
    auto writer = makeWriter();
    EXPECT_FALSE(writer->hasStore());
    EXPECT_FALSE(writer->record("text", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes())));
    EXPECT_FALSE(writer->recordUnrecognized(2, {}, {}));
    writer->setFinalDeliveredText("x", runtime::Uuid::random());
    EXPECT_EQ(writer->enforceAudioBudget(P::off), RecordingTally{});
    EXPECT_EQ(logLines_, (std::vector<std::string>{
                             "history: store container FAILED to open — dictations will NOT be filed until relaunch"}));
    EXPECT_EQ(keptCount(), 0u);
}

// The application's writer launched on a full disk (the store's schema write refused): the
// dictations are kept, and the store is opened and both filed, oldest first, once space returns.
TEST_F(DictationHistoryWriterTest, AStoreTheFullDiskRefusedAtLaunchIsOpenedWhenSpaceReturns) {
    if (!testsupport::SmallDisk::available()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    testsupport::SmallDisk disk;
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const fs::path file = disk.folder() / "default.store";
    AudioRecordingStore archive(disk.folder() / "Recordings");
    disk.fill();
    DictationHistoryWriter::Options options;
    options.makeContainer = [file] { return DictationHistoryWriter::openStore(file); };
    options.audio = archive;
    options.log = [this](const std::string& line) { logLines_.push_back(line); };
    options.executor = executor_.get();
    options.keepUnfiled = true;
    const AudioRecordingStore spare(scratch_.path() / "runtime" / "Recordings");  // another disk
    options.spareFolder = spare.directory();
    DictationHistoryWriter writer(std::move(options));
    EXPECT_FALSE(writer.hasStore());

    writer.record("first words", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
    EXPECT_EQ(spare.allUnfinishedOldestFirst().size(), 1u);  // a copy that outlives a crash
    EXPECT_TRUE(writer.lastRecordingKeptUnfiled());
    EXPECT_FALSE(writer.lastRecordedRowID());
    const auto notice = writer.takeUnfiledNotice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->rfind("The disk is full — ", 0), 0u) << *notice;
    EXPECT_NE(notice->find(disk.folder().string()), std::string::npos);
    writer.record("second words", std::nullopt, 1, {}, {}, {}, {});
    EXPECT_FALSE(writer.takeUnfiledNotice());  // told once for the whole spell
    EXPECT_EQ(writer.keptUnfiledCount(), 2u);

    disk.free();
    executor_->advance(DictationHistoryWriter::kUnfiledRetryInterval);
    EXPECT_TRUE(writer.hasStore());
    EXPECT_EQ(writer.keptUnfiledCount(), 0u);
    EXPECT_EQ(queryText(file, "SELECT group_concat(ZTEXT, '|') FROM (SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK)"),
              "first words|second words");
    EXPECT_EQ(archive.allRecordingsOldestFirst().size(), 1u);
    EXPECT_TRUE(spare.allUnfinishedOldestFirst().empty());
}

// `rm -rf` of the data folder under a running writer: the next row goes into a new store at the
// store's path (with its recording), not into the removed file the old connection still holds.
TEST_F(DictationHistoryWriterTest, ADataFolderRemovedUnderTheWriterGetsTheNextRowInANewStore) {
    auto writer = makeWriter();
    writer->record("before", std::nullopt, 1, {}, {}, {}, {});
    ASSERT_EQ(sql("SELECT COUNT(*) FROM ZTRANSCRIPTION"), "1");
    fs::remove_all(scratch_.path());

    const auto kept = writer->record("after", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
    ASSERT_TRUE(writer->lastRecordedRowID());
    EXPECT_EQ(sql("SELECT group_concat(ZTEXT, '|') FROM ZTRANSCRIPTION"), "after");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(fs::exists(*kept));
    EXPECT_EQ(sql("SELECT ZAUDIOFILEURL FROM ZTRANSCRIPTION"), store::FileURL::absoluteString(*kept));
    EXPECT_EQ(fs::status(scratch_.path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // The store replaced by another file under the same name is opened anew as well.
    fs::rename(storeFile_, scratch_.path() / "moved.store");
    writer->record("third", std::nullopt, 1, {}, {}, {}, {});
    EXPECT_EQ(sql("SELECT group_concat(ZTEXT, '|') FROM ZTRANSCRIPTION"), "third");
}

// The store damaged on disk while the application runs (another program, a failing disk): the save
// that meets the damage takes the launch's road at once. The store is set aside, its readable rows
// carried into a fresh one, the dictation filed there with its recording, and the user told; filing
// goes on in the same run.
TEST_F(DictationHistoryWriterTest, AStoreDamagedWhileRunningIsSetAsideAndFilingGoesOn) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    };
    const Case cases[] = {
        {"cut to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"cut to 8 KiB", [](const fs::path& f) { fs::resize_file(f, 8192); }},
        {"bytes flipped in every page",
         [](const fs::path& f) {
             const auto size = static_cast<std::streamoff>(fs::file_size(f));
             std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
             for (std::streamoff page = 4096; page < size; page += 4096) {
                 io.seekp(page + 2);
                 io.write("\xff\xff\xff\xff\xff\xff", 6);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto container = DictationHistoryWriter::openStore(storeFile_);
            ASSERT_TRUE(container);
            auto context = container->makeContext();
            for (int i = 0; i < 300; ++i) {
                Transcription::Init init;
                init.text = "dictation " + std::to_string(i) + " " + std::string(300, 'w');
                init.transcriptionStatus = kStatusCompleted;
                context->insert(Transcription::make(std::move(init), now()));
            }
            ASSERT_TRUE(context->save().ok());
        }
        DictationHistoryWriter::Options options;
        options.makeContainer = [file = storeFile_] { return DictationHistoryWriter::openStore(file); };
        options.audio = audio_;
        options.log = [this](const std::string& line) { logLines_.push_back(line); };
        options.executor = executor_.get();
        options.keepUnfiled = true;
        DictationHistoryWriter writer(std::move(options));
        writer.record("before the damage", std::nullopt, 1, {}, {}, {}, {});
        const std::optional<runtime::Uuid> before = writer.lastRecordedRowID();
        ASSERT_TRUE(before);
        ASSERT_FALSE(writer.takeStoreRepairNotice());

        // The first save after the damage, the text that finally stayed of the last dictation, meets it.
        c.damage(storeFile_);
        writer.setFinalDeliveredText("typed before the damage", *before);
        const std::optional<std::string> notice = writer.takeStoreRepairNotice();
        ASSERT_TRUE(notice) << "the user is not told";
        EXPECT_NE(notice->find("default.store.damaged-"), std::string::npos) << *notice;
        EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
        // Carried or not, a carried row has the text that stayed.
        EXPECT_EQ(sql("SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZTEXT = 'before the damage' AND "
                      "ZFINALDELIVEREDTEXT IS NOT 'typed before the damage'"),
                  "0");

        const auto kept =
            writer.record("after the damage", std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(wavBytes()));
        EXPECT_TRUE(writer.lastRecordedRowID()) << "not filed in this run";
        EXPECT_FALSE(writer.lastRecordingKeptUnfiled());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(fs::exists(*kept));
        EXPECT_EQ(sql("SELECT ZAUDIOFILEURL FROM ZTRANSCRIPTION WHERE ZTEXT = 'after the damage'"),
                  store::FileURL::absoluteString(*kept));

        writer.record("and filing goes on", std::nullopt, 1, {}, {}, {}, {});
        EXPECT_TRUE(writer.lastRecordedRowID());
        EXPECT_EQ(sql("SELECT group_concat(ZTEXT, '|') FROM (SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK DESC "
                      "LIMIT 2)"),
                  "and filing goes on|after the damage");
        EXPECT_EQ(sql("PRAGMA integrity_check"), "ok");
        EXPECT_FALSE(writer.takeStoreRepairNotice()) << "told twice";

        for (const auto& entry : fs::directory_iterator(scratch_.path())) fs::remove_all(entry.path());
    }
}

TEST_F(DictationHistoryWriterTest, DefaultStoreIsNeverOpenedInATestProcess) {
    EXPECT_EQ(DictationHistoryWriter::openDefaultStore(runtime::AppSupportLocation::applicationDataFolder()), nullptr);
    EXPECT_FALSE(fs::exists(runtime::AppSupportLocation::containerURL() / "default.store"));
    EXPECT_FALSE(fs::exists(HistoryDataFolder::applicationSupport() / "default.store"));
}

TEST_F(DictationHistoryWriterTest, StagingWritesToUnfinished) {
    auto writer = makeWriter();
    const auto staged = writer->stageUnfinishedAudio(wavBytes());
    ASSERT_TRUE(staged);
    EXPECT_EQ(staged->parent_path(), audio_.unfinishedDirectory());

    // A file where the staging folder should be makes staging fail.
    fs::remove(*staged);
    fs::remove(audio_.unfinishedDirectory());
    writeFile(audio_.unfinishedDirectory(), "blocked");
    EXPECT_FALSE(writer->stageUnfinishedAudio(wavBytes(10)));
    EXPECT_EQ(logLines_.back(), "history: could not stage the audio of a dictation in flight bytes=64");
}

}  // namespace
}  // namespace orvel::history
