#include <gtest/gtest.h>

#include "app/history/history_store_container.h"
#include "app/history/tests/history_test_support.h"

namespace orvel::history {
namespace {

using namespace testing;

Transcription row(const std::string& text, runtime::WallTime at = runtime::WallTime::clock::now()) {
    Transcription::Init init;
    init.text = text;
    init.duration = 1.5;
    init.transcriptionStatus = kStatusCompleted;
    return Transcription::make(std::move(init), at);
}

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
    EXPECT_EQ(queryText(file, "SELECT ZTEXT FROM ZTRANSCRIPTION WHERE Z_PK = 6"), "from b 2");
    // Written readable by the user only: it holds dictated text.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HistoryStoreContainer, StoresTheColumnLayoutAndTimeBase) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    auto container = openOrFail(file);
    ASSERT_TRUE(container);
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
    EXPECT_EQ(queryText(file,
                        "SELECT ZENHANCEDTEXT || '|' || ZENHANCEMENTDURATION || '|' || ZAUDIOFILEURL || '|' || "
                        "ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION"),
              "polished|0.75|file:///tmp/x.wav|completed");
    EXPECT_EQ(queryText(file, "SELECT ZTRANSCRIPTIONMODELNAME FROM ZTRANSCRIPTION"), "<null>");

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
    auto swept = sweep->fetchRowsWithAudioOldestFirst().value();
    auto delivered = delivery->fetchRows(*r.id).value();
    ASSERT_EQ(swept.size(), 1u);
    delivered[0]->finalDeliveredText = "final";
    ASSERT_TRUE(delivery->save().ok());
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
    runSql(file,
           "CREATE TRIGGER refuse BEFORE INSERT ON ZTRANSCRIPTION BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    auto context = container->makeContext();
    context->insert(row("one"));
    auto saved = context->save();
    ASSERT_FALSE(saved.ok());
    EXPECT_NE(saved.error().description.find("disk is full"), std::string::npos);
    EXPECT_TRUE(context->hasChanges());
    runSql(file, "DROP TRIGGER refuse");
    EXPECT_TRUE(context->save().ok());
    EXPECT_EQ(context->countRows().value(), 1);
}

TEST(HistoryStoreContainer, TakesOverEarlierColumnNamesAndAddsMissingColumns) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "default.store";
    runSql(file,
           "CREATE TABLE ZTRANSCRIPTION (Z_PK INTEGER PRIMARY KEY, ZTEXT TEXT, ZTIMESTAMP REAL, ZDURATION REAL, "
           "ZPOWERMODENAME TEXT, ZPOWERMODEEMOJI TEXT);"
           "INSERT INTO ZTRANSCRIPTION VALUES (7, 'older', 0, 2, 'Mail', 'M');");
    auto container = openOrFail(file);
    ASSERT_TRUE(container);
    EXPECT_EQ(queryText(file, "SELECT ZMODENAME || ZMODEEMOJI || ZTEXT FROM ZTRANSCRIPTION"), "MailMolder");
    auto context = container->makeContext();
    context->insert(row("newer"));
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(queryText(file, "SELECT MAX(Z_PK) FROM ZTRANSCRIPTION"), "8");
}

TEST(HistoryStoreContainer, OpeningSomethingThatIsNoDatabaseFails) {
    ScratchFolder scratch;
    writeFile(scratch.path() / "default.store", std::string(4096, 'z'));
    auto opened = HistoryStoreContainer::open(scratch.path() / "default.store");
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().description.find("not a database"), std::string::npos);
    EXPECT_FALSE(HistoryStoreContainer::open(scratch.path() / "missing-folder" / "default.store").ok());
}

}  // namespace
}  // namespace orvel::history
