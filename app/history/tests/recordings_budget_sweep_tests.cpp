#include <gtest/gtest.h>

#include "app/history/tests/history_test_support.h"
#include "app/store/file_url.h"

namespace orvel::history {
namespace {

using namespace testing;
using P = AudioRetentionPreference;

class RecordingsBudgetSweepTest : public HistoryFixture {
protected:
    // Files a row with a recording and backdates the recording.
    fs::path fileRow(DictationHistoryWriter& writer, const std::string& text, std::chrono::seconds age = {}) {
        const auto audio = wavBytes();
        const auto kept = writer.record(text, std::nullopt, 1, {}, {}, {}, std::span<const std::uint8_t>(audio));
        EXPECT_TRUE(kept) << text;
        if (!kept) return {};
        setFileTime(*kept, now() - age);
        executor_->advance(1s);
        return *kept;
    }
    fs::path orphan(std::chrono::seconds age, std::int64_t bytes = 100) {
        const fs::path path = audio_.directory() / (runtime::Uuid::random().string() + ".wav");
        writeFile(path);
        setSparseSize(path, bytes);
        setFileTime(path, now() - age);
        return path;
    }
    std::string reference(const std::string& text) const {
        return sql("SELECT IFNULL(ZAUDIOFILEURL, '-') FROM ZTRANSCRIPTION WHERE ZTEXT = '" + text + "'");
    }
};

TEST_F(RecordingsBudgetSweepTest, SweepAfterFilingEvictsExpiredRecordingsPastAYoungStrayFile) {
    retention_ = P::forever;
    auto writer = makeWriter();
    const fs::path a = fileRow(*writer, "a", 10 * kDay);
    const fs::path b = fileRow(*writer, "b", 9 * kDay);
    retention_ = P::sevenDays;
    // A recent file nobody refers to (copied in by hand) stands before the rows' recordings.
    const fs::path stray = orphan(1 * kDay);
    EXPECT_EQ(writer->retentionPreview(P::sevenDays, false).count, 2);

    const fs::path c = fileRow(*writer, "c");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_EQ(reference("a"), "-");
    EXPECT_EQ(reference("b"), "-");
    EXPECT_EQ(reference("c"), store::FileURL::absoluteString(c));
}

TEST_F(RecordingsBudgetSweepTest, OrphanFilesGoFirstUnderTheByteBackstop) {
    retention_ = P::forever;
    auto writer = makeWriter();
    const fs::path old = fileRow(*writer, "old", 300 * kDay);
    setSparseSize(old, 600'000'000);
    const fs::path young = orphan(1 * kDay, 1'500'000'000);
    EXPECT_EQ(writer->retentionPreview(P::forever, false), (RecordingTally{1, 1'500'000'000}));
    EXPECT_EQ(writer->enforceAudioBudget(P::forever), (RecordingTally{1, 1'500'000'000}));
    EXPECT_FALSE(fs::exists(young));
    EXPECT_TRUE(fs::exists(old));
}

TEST_F(RecordingsBudgetSweepTest, RetentionOffEvictsEverythingAndClearsReferences) {
    retention_ = P::forever;
    auto writer = makeWriter();
    fileRow(*writer, "a");
    fileRow(*writer, "b");
    orphan(1h);
    const auto evicted = writer->enforceAudioBudget(P::off);
    EXPECT_EQ(evicted.count, 3);
    EXPECT_EQ(keptCount(), 0u);
    EXPECT_EQ(sql("SELECT COUNT(ZAUDIOFILEURL) FROM ZTRANSCRIPTION"), "0");
}

TEST_F(RecordingsBudgetSweepTest, RowWhoseRecordingVanishedIsRepairedWithoutEviction) {
    retention_ = P::forever;
    auto writer = makeWriter();
    const fs::path a = fileRow(*writer, "a");
    fileRow(*writer, "b");
    fs::remove(a);
    EXPECT_EQ(writer->retentionPreview(P::forever, false), RecordingTally{});
    EXPECT_NE(reference("a"), "-");  // the preview changes nothing
    EXPECT_EQ(writer->enforceAudioBudget(P::forever), RecordingTally{});
    EXPECT_EQ(reference("a"), "-");
    EXPECT_NE(reference("b"), "-");
}

TEST_F(RecordingsBudgetSweepTest, RowsThatCannotBeReadMakeNoRecordingAnOrphan) {
    retention_ = P::forever;
    auto writer = makeWriter();
    const fs::path a = fileRow(*writer, "a");
    const fs::path b = fileRow(*writer, "b");
    // The rows' recording column can no longer be read, so the sweep cannot tell whose files these are.
    runSql(storeFile_, "ALTER TABLE ZTRANSCRIPTION RENAME COLUMN ZAUDIOFILEURL TO ZMOVED");
    EXPECT_EQ(writer->enforceAudioBudget(P::off), RecordingTally{});
    EXPECT_EQ(writer->retentionPreview(P::off, false), RecordingTally{});
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
}

TEST_F(RecordingsBudgetSweepTest, BurstOfFilingsEndsInOneDelayedSweepThatSparesThemAll) {
    retention_ = P::thirtyDays;
    const fs::path expired = fileRow(*makeWriter(), "expired", 40 * kDay);
    appendedRows_ = 0;

    auto writer = makeWriter(DictationHistoryWriter::kApplicationBudgetSweepDelay);
    const fs::path first = fileRow(*writer, "first", 40 * kDay);  // expired too, but just filed
    const fs::path second = fileRow(*writer, "second");
    const fs::path third = fileRow(*writer, "third");  // the helper advanced 1 s after each filing
    EXPECT_EQ(appendedRows_, 3);
    executor_->advance(900ms);
    EXPECT_EQ(appendedRows_, 3);
    EXPECT_TRUE(fs::exists(expired));

    executor_->advance(100ms);  // 2 s after the third filing
    EXPECT_EQ(appendedRows_, 4);
    EXPECT_FALSE(fs::exists(expired));
    for (const auto& spared : {first, second, third}) EXPECT_TRUE(fs::exists(spared)) << spared;
    EXPECT_TRUE(writer->keptAwaitingSweep().ids.empty());
    executor_->advance(10s);
    EXPECT_EQ(appendedRows_, 4);

    // Spared only by that sweep: the next one applies the rule to it.
    writer->enforceAudioBudget(P::thirtyDays);
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(RecordingsBudgetSweepTest, JustFiledRecordingSurvivesItsSweepEvenAboveTheBackstop) {
    auto writer = makeWriter(DictationHistoryWriter::kApplicationBudgetSweepDelay);
    const fs::path huge = fileRow(*writer, "huge");
    setSparseSize(huge, 2'500'000'000);
    executor_->advance(2s);
    EXPECT_TRUE(fs::exists(huge));
    EXPECT_EQ(appendedRows_, 2);
}

TEST_F(RecordingsBudgetSweepTest, ReleasedWriterLeavesItsScheduledSweepUndone) {
    retention_ = P::oneDay;
    const fs::path old = fileRow(*makeWriter(), "old", 5 * kDay);
    appendedRows_ = 0;
    auto writer = makeWriter(DictationHistoryWriter::kApplicationBudgetSweepDelay);
    writer->record("new", std::nullopt, 1, {}, {}, {}, {});
    writer.reset();
    executor_->advance(5s);
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(appendedRows_, 1);
}

TEST_F(RecordingsBudgetSweepTest, RetentionPreviewCountsStagedRecordingsOnlyWhenAsked) {
    retention_ = P::forever;
    auto writer = makeWriter();
    fileRow(*writer, "old", 10 * kDay);
    fileRow(*writer, "new");
    // Left staged by an earlier run.
    const auto staged = audio_.writeUnfinished(wavBytes(100));
    ASSERT_TRUE(staged);
    setFileTime(*staged, now() - 8 * kDay);
    const std::int64_t rowBytes = static_cast<std::int64_t>(wavBytes().size());

    EXPECT_EQ(writer->retentionPreview(P::sevenDays, false), (RecordingTally{1, rowBytes}));
    EXPECT_EQ(writer->retentionPreview(P::sevenDays, true), (RecordingTally{2, rowBytes + 244}));
    EXPECT_EQ(writer->recordingUsage(), (RecordingTally{3, 2 * rowBytes + 244}));
    EXPECT_EQ(keptCount(), 2u);
    EXPECT_TRUE(fs::exists(*staged));
}

// Turning recordings off while a dictation's audio is staged and before its row is filed: the plan
// names what the question counted, the dictation in flight is not among it, and carrying the plan
// out later leaves alone what was filed or staged after the question.
TEST_F(RecordingsBudgetSweepTest, RetentionPlanSparesTheDictationInFlightAndDeletesOnlyWhatItCounted) {
    retention_ = P::forever;
    auto writer = makeWriter();
    const fs::path a = fileRow(*writer, "a", 3 * kDay);
    const fs::path b = fileRow(*writer, "b");
    const fs::path stray = orphan(1 * kDay);
    const auto leftover = audio_.writeUnfinished(wavBytes(100));
    const auto inFlight = writer->stageUnfinishedAudio(wavBytes(100));
    ASSERT_TRUE(leftover && inFlight);

    const auto plan = writer->retentionPlan(P::off, true);
    EXPECT_EQ(plan.tally().count, 4);  // a, b, the stray file and the leftover
    EXPECT_EQ(writer->retentionPreview(P::off, true), plan.tally());

    // Meanwhile: another row is filed, another leftover turns up, and b's file is deleted elsewhere.
    const fs::path c = fileRow(*writer, "c");
    const auto later = audio_.writeUnfinished(wavBytes(100));
    fs::remove(b);

    EXPECT_EQ(writer->carryOut(plan).count, 3);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_FALSE(fs::exists(*leftover));
    EXPECT_TRUE(fs::exists(*inFlight));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_TRUE(fs::exists(*later));
    EXPECT_EQ(reference("a"), "-");
    EXPECT_EQ(reference("c"), store::FileURL::absoluteString(c));

    // Once the dictation settles (its staged audio deleted), the next plan has nothing of it.
    fs::remove(*inFlight);
    const auto next = writer->retentionPlan(P::off, true);
    for (const auto& item : next.items) EXPECT_NE(item.url, *inFlight);
}

}  // namespace
}  // namespace orvel::history
