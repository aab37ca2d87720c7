// The bias source: the context wait tied to the key press, the context text it composes from, its
// delivery-log lines, and the usage counts it keeps from the history.
#include <gtest/gtest.h>

#include "app/dictionary/dictionary_bias_source.h"
#include "app/dictionary/tests/dictionary_test_support.h"
#include "testsupport/small_disk.h"

namespace orvel::dictionary {
namespace {

using namespace std::chrono_literals;
using screenreading::testing::ManualRunner;
using testing::openStore;
using testing::scratchFolder;

// An in-memory history whose contents a test sets through add. Reads never fail: an empty history
// is a successful answer without an id or rows.
class FakeHistoryStore final : public history::HistoryStore {
public:
    std::vector<history::UsageRow> rows;  // newest first
    history::HistoryResult<std::vector<history::HistoryEntry>> page(const std::string&, std::int32_t,
                                                                    std::int32_t) const override {
        // Always an empty page: the rows are served through usageRowsNewestFirst and newestRowID
        // alone.
        return std::vector<history::HistoryEntry>{};
    }
    history::HistoryResult<std::optional<std::int64_t>> newestRowID() const override {
        if (rows.empty()) return std::optional<std::int64_t>();
        return std::optional<std::int64_t>(rows.front().id);
    }
    history::HistoryResult<std::vector<history::UsageRow>> usageRowsNewestFirst(std::int32_t offset,
                                                                                std::int32_t limit) const override {
        std::vector<history::UsageRow> out;
        // Bounded by the row count as well as the limit, so an offset past the end gives an empty
        // list. With 3 rows, offset 2 and limit 5 give just the last one.
        for (std::int32_t i = offset; i < static_cast<std::int32_t>(rows.size()) && i < offset + limit; ++i)
            out.push_back(rows[i]);
        return out;
    }
    // Inserts at the front, which keeps the newest-first order, with an id one above the former
    // newest. Three calls leave the ids 3, 2, 1, so newestRowID moves with every added text.
    void add(const std::string& text) { rows.insert(rows.begin(), {rows.empty() ? 1 : rows.front().id + 1, text}); }
};

// Builds a bias source whose time, background jobs and screen reading stand still until the test
// moves them: main for the clock and callbacks, runner for jobs, finishScreen for the screen task.
class BiasSourceTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::shared_ptr<DictionaryStore>(openStore(scratchFolder() / "dictionary.store")); }
    // Hands the source the store and reopenStore as they are at this call, so a test sets both
    // before it. The source must not outlive the fixture, because the callbacks capture this and
    // the executor is passed as a plain pointer.
    std::shared_ptr<DictionaryBiasSource> makeSource(bool withStore = true) {
        DictionaryBiasSource::Dependencies deps;
        deps.mainExecutor = &main;
        deps.history = history;
        deps.store = withStore ? store : nullptr;
        deps.reopenStore = reopenStore;
        deps.runner = runner.runner();
        deps.deliveryLog = [this](const std::string& line) { lines.push_back(line); };
        // Replaces the real screen capture. It keeps the snapshot and the unfinished task of the
        // latest press, so a second beginContextCapture takes over both and finishScreen then ends
        // that press, not the earlier one.
        deps.captureStarter = [this](std::shared_ptr<screenreading::RecordingContextSnapshotStore> snapshot) {
            snapshotStore = snapshot;
            auto screenTask = std::make_shared<screenreading::CaptureTask>();
            pendingScreen = screenTask;
            return screenreading::CaptureTasks{screenTask};
        };
        return DictionaryBiasSource::make(deps, std::nullopt);
    }
    // The ASSERT needs a function returning void, and on failure it leaves this helper but not the
    // calling test.
    void addWord(const std::string& text, runtime::WallTime added, bool pinned = false) {
        VocabularyWord word(text, added, pinned);
        ASSERT_TRUE(store->insert(word).ok());
    }
    // The screen task of the press ends with this text.
    void finishScreen(const std::optional<std::string>& screenText) {
        // The text goes in before the task ends, so a composition that the finished task releases
        // already finds it.
        snapshotStore->updateScreenText(screenText);
        pendingScreen->finish();
    }
    // Composes and returns what the callback delivered. Call it when the context has settled or
    // its deadline has passed: the callback holds a reference to the local result, so it has to
    // run before this returns.
    std::optional<std::string> composeNow(DictionaryBiasSource& source, bool whole = true) {
        // A value the callback would not deliver, which keeps "not called yet" apart from nullopt,
        // a real answer meaning no prompt.
        std::optional<std::string> result = std::string("pending");
        auto done = [&result](std::optional<std::string> prompt) { result = std::move(prompt); };
        whole ? source.composeWholeDictionaryAwaitingContext(done) : source.composeFreshWordsAwaitingContext(done);
        main.runUntilIdle();
        return result;
    }

    runtime::ManualExecutor main;
    ManualRunner runner;
    // Shared with the source, so rows added after makeSource are seen by its later counts.
    std::shared_ptr<FakeHistoryStore> history = std::make_shared<FakeHistoryStore>();
    std::shared_ptr<DictionaryStore> store;
    // Empty unless a test sets it; makeSource copies it.
    std::function<std::shared_ptr<DictionaryStore>()> reopenStore;
    std::shared_ptr<screenreading::RecordingContextSnapshotStore> snapshotStore;
    std::shared_ptr<screenreading::CaptureTask> pendingScreen;
    // The delivery-log lines in the order written, from which the tests tell that a line is not
    // repeated.
    std::vector<std::string> lines;
};

TEST(ContextCaptureWaitTest, SettlesAtOnceWithoutTasksAndGivesUpAtTheDeadline) {
    runtime::ManualExecutor main;
    // Three states: empty while the wait is open, true when the tasks ended, false when the
    // deadline came first.
    std::optional<bool> settled;
    // With no tasks the callback runs inside the call, as the next line checks without running the
    // executor.
    ContextCaptureWait::settled({}, main.clock().steadyNow(), main, [&](bool s) { settled = s; });
    EXPECT_EQ(settled, true);

    auto never = std::make_shared<screenreading::CaptureTask>();
    settled.reset();
    ContextCaptureWait::settled({never}, main.clock().steadyNow() + 3500ms, main, [&](bool s) { settled = s; });
    // One millisecond short of the 3500 ms deadline the wait must still be open; the next
    // millisecond closes it.
    main.advance(3499ms);
    EXPECT_FALSE(settled.has_value());
    main.advance(1ms);
    EXPECT_EQ(settled, false);
    never->finish();  // the loser finding the race decided changes nothing
    EXPECT_EQ(settled, false);

    // Tasks already ended win even when the deadline has passed.
    settled.reset();
    // The task was finished above, and the deadline lies one second in the past. Ended tasks have
    // to be looked at before the deadline, or this would give false.
    ContextCaptureWait::settled({never}, main.clock().steadyNow() - 1s, main, [&](bool s) { settled = s; });
    EXPECT_EQ(settled, true);
}

// The content is what follows the "Window Content:" line, with blanks cut from both ends and inner
// line breaks kept. A missing heading, one in other case, blank content and the no-text notice all
// give nullopt, so none of them turns into bias terms.
TEST(ScreenBiasTextTest, CutsTheWindowContent) {
    EXPECT_EQ(ScreenBiasText::content(std::nullopt), std::nullopt);
    EXPECT_EQ(ScreenBiasText::content(std::string("Active Window: x\nApplication: y")), std::nullopt);
    EXPECT_EQ(ScreenBiasText::content(std::string("A\nWindow Content:\nNo text detected via OCR")), std::nullopt);
    EXPECT_EQ(ScreenBiasText::content(std::string("A\nWindow Content:\n  \n")), std::nullopt);
    EXPECT_EQ(ScreenBiasText::content(std::string("A\nwindow content:\nx")), std::nullopt);
    EXPECT_EQ(ScreenBiasText::content(std::string("A\nWindow Content:\n line one\nline two \n")), "line one\nline two");
}

TEST_F(BiasSourceTest, ALateScreenIsWaitedForUntilThePressDeadlineOnly) {
    // 30 days old, hence outside the 14 days of the fresh-word composition but part of the
    // whole-dictionary one.
    addWord("Kubernetes", main.clock().now() - 30 * 24h);
    auto source = makeSource();
    source->beginContextCapture();
    EXPECT_EQ(source->composeBiasPrompt().value_or("").rfind("Kubernetes, Finanzamt", 0), 0u);
    // Spends one second of the press's 3.5 s before the composition is asked for. If the wait
    // counted from the request, it would end at 4.5 s, and the checks below would fail.
    main.advance(1s);
    std::optional<std::string> prompt = std::string("pending");
    source->composeWholeDictionaryAwaitingContext([&](std::optional<std::string> p) { prompt = std::move(p); });
    main.advance(2499ms);
    EXPECT_EQ(prompt, "pending");
    main.advance(1ms);  // 3.5 s after the press
    ASSERT_NE(prompt, "pending");
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "context: the screen was not read in time, the dictation goes on without it (ticket 190)"),
              1);
    // A second composition of the same press does not wait or log again; the screen still arrives later.
    EXPECT_EQ(composeNow(*source, false), source->lastComposedBiasPrompt());
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "context: the screen was not read in time, the dictation goes on without it (ticket 190)"),
              1);
    // The screen text arrives after the deadline of its press. It is still stored in the snapshot,
    // so the next composition of that press picks it up.
    finishScreen(std::string("Active Window: Doc\nApplication: Editor\nWindow Content:\nDeploy Grafana"));
    EXPECT_NE(composeNow(*source)->find("Grafana"), std::string::npos);
}

TEST_F(BiasSourceTest, ComposesFromWindowContentThenSelectionAndLogsChangesOnly) {
    // Of these two equally old words Helm is pinned, so it comes first, and it later survives the
    // fresh-word composition that drops Kubernetes.
    addWord("Kubernetes", main.clock().now() - 30 * 24h);
    addWord("Helm", main.clock().now() - 30 * 24h, true);
    auto source = makeSource();
    source->beginContextCapture();
    source->composeBiasPrompt();
    // "kubernetes" is already in the dictionary apart from its case, so the selection adds
    // "cluster" alone, placed after the terms of the window content.
    snapshotStore->updateSelectedText(std::string("kubernetes cluster"));
    finishScreen(std::string("Active Window: Doc\nApplication: Editor\nWindow Content:\nOpen Grafana"));
    main.advance(20s);  // long after the press: no waiting
    EXPECT_EQ(composeNow(*source),
              "Helm, Kubernetes, Finanzamt, Anmeldung, Abmeldung, Kaution, Nebenkosten, Hausverwaltung, Mietvertrag, "
              "Kündigung, Bescheinigung, Antrag, Open, Grafana, cluster");
    // The first line comes from the press, before the screen was read. Its 12 terms hold 112
    // characters and 11 separators of two, which makes 134, with ü counted as one character, and
    // 760 - 134 leaves 626. Open, Grafana and cluster add 18 characters and three separators: 158,
    // leaving 602.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "bias tiers pinned=1 dict=1 builtin=10 screen=0 chars=134/760 headroom=78t/626c",
                         "bias tiers pinned=1 dict=1 builtin=10 screen=3 chars=158/760 headroom=75t/602c"}));
    composeNow(*source);
    EXPECT_EQ(lines.size(), 2u);  // the same occupancy is not written twice in a row

    // Fresh-word composition: only words added in the last 14 days; the older ones are dropped.
    addWord("Kafka", main.clock().now() - 24h);
    source->beginContextCapture();
    source->composeBiasPrompt();
    finishScreen(std::nullopt);
    // Helm is as old as the dropped Kubernetes but stays because it is pinned; Kafka, one day old,
    // counts as fresh.
    EXPECT_EQ(composeNow(*source, false)->rfind("Helm, Kafka, Finanzamt", 0), 0u);

    // Pins beyond the first 12 are dropped; the same dropped set is written once.
    for (int i = 0; i < 12; ++i)
        addWord("pin" + std::to_string(i), main.clock().now() - 60 * 24h + std::chrono::seconds(i), true);
    source->beginContextCapture();
    source->composeBiasPrompt();
    finishScreen(std::nullopt);
    // Composed twice with the same pins, so that a repeated log line would show in the count.
    composeNow(*source, false);
    composeNow(*source, false);
    // Helm and pin0 to pin11 make 13 pins, one too many. Helm is 30 days old and pin0 is the
    // oldest of those added about 60 days back, so pin0 is the one that falls out.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "bias dropped: pin0"), 1);  // the oldest pin
}

TEST_F(BiasSourceTest, WithoutAStoreOnlyBuiltInAndScreenTerms) {
    auto source = makeSource(false);
    source->beginContextCapture();
    // Without a store the press itself has no prompt, though the composition after the context
    // still offers the ten built-in terms.
    EXPECT_EQ(source->composeBiasPrompt(), std::nullopt);
    finishScreen(std::string("A\nWindow Content:\nGrafana"));
    EXPECT_EQ(composeNow(*source),
              "Finanzamt, Anmeldung, Abmeldung, Kaution, Nebenkosten, Hausverwaltung, Mietvertrag, Kündigung, "
              "Bescheinigung, Antrag, Grafana");
}

// A launch on a full disk reads the dictionary as it stands; once there is room again, a word the
// user adds reaches the next press.
TEST_F(BiasSourceTest, AStoreReadOnAFullDiskIsTakenUpForWritingOnceThereIsRoom) {
    testsupport::SmallDisk disk(scratchFolder() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const auto file = disk.folder() / "dictionary.store";
    store = std::shared_ptr<DictionaryStore>(openStore(file));
    addWord("Kubernetes", runtime::WallTime{} + 1'700'000'000s);
    // Closes the last connection before the disk fills, so the reopening below has to manage
    // without the files that an open connection would have kept.
    store.reset();
    disk.fill();
    const runtime::Logger logger(runtime::kShellSubsystem, "BiasSourceTest");
    store = DictionaryBiasSource::openContainerAt(file, logger);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->isReadOnly());
    int reopened = 0;
    // Set before makeSource, which copies it. The counter shows when the source asks for a new
    // store.
    reopenStore = [&] {
        ++reopened;
        return DictionaryBiasSource::openContainerAt(file, logger);
    };
    auto source = makeSource();
    // Simulates a press and joins the older and the fresh words into one set, so the checks don't
    // depend on a word's age or rank.
    const auto pressWords = [&source] {
        source->composeBiasPrompt();
        std::set<std::string> words(source->pressTimeVocabulary().begin(), source->pressTimeVocabulary().end());
        words.insert(source->pressTimeFresh().begin(), source->pressTimeFresh().end());
        return words;
    };
    EXPECT_EQ(pressWords(), (std::set<std::string>{"Kubernetes"}));

    disk.free();
    auto other = openStore(file);
    VocabularyWord word("Grafana", runtime::WallTime{} + 1'700'000'100s);
    ASSERT_TRUE(other->insert(word).ok());
    // Grafana was written through another connection. This press has room on the disk again, so
    // the source reopens the store and reads both words.
    EXPECT_EQ(pressWords(), (std::set<std::string>{"Grafana", "Kubernetes"}));
    // Taken after the press that found a writable store. The count so far doesn't matter, just
    // that the next press leaves it unchanged.
    const int afterWritable = reopened;
    pressWords();
    EXPECT_EQ(reopened, afterWritable) << "a writable store is kept";
}

TEST_F(BiasSourceTest, UsageCountsWarmInTheBackgroundAndNewWordsAreAdoptedLater) {
    // 60 days back, so these words rank in the vocabulary instead of being listed as fresh.
    const runtime::WallTime old = main.clock().now() - 60 * 24h;
    addWord("Alpha", old + 1s);
    addWord("Beta", old);
    for (int i = 0; i < 3; ++i) history->add("beta release");
    auto source = makeSource();

    // Cold: the press ranks by date alone and starts one fill.
    source->composeBiasPrompt();
    EXPECT_EQ(source->pressTimeVocabulary(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_TRUE(source->isUsagePrewarmInFlight());
    source->composeBiasPrompt();
    // The second press found the fill still running and queued no other.
    EXPECT_EQ(runner.jobs.size(), 1u);
    // The count runs on the runner, and its result is taken over on the main executor, so both
    // have to run before the cache is warm.
    runner.runAll();
    main.runUntilIdle();
    EXPECT_TRUE(source->usageCache().isWarm());

    source->composeBiasPrompt();
    // Beta's three uses now outweigh Alpha's date, which is one second newer.
    EXPECT_EQ(source->pressTimeVocabulary(), (std::vector<std::string>{"Beta", "Alpha"}));

    // A word added after the warm-up counts 0 until the background count adopts it.
    addWord("Gamma", old - 1s);
    // Gamma occurs three times in two rows, which is no more than Beta's three uses. Beta is also
    // the newer word, so it stays ahead even on a tie.
    history->add("gamma gamma");
    history->add("gamma again");
    source->composeBiasPrompt();
    // Not counted yet, Gamma ties with Alpha at 0 and comes last as the older of the two.
    EXPECT_EQ(source->pressTimeVocabulary(), (std::vector<std::string>{"Beta", "Alpha", "Gamma"}));
    EXPECT_TRUE(source->isNewWordCountInFlight());
    runner.runAll();
    main.runUntilIdle();
    source->composeBiasPrompt();
    EXPECT_EQ(source->pressTimeVocabulary(), (std::vector<std::string>{"Beta", "Gamma", "Alpha"}));
}

}  // namespace
}  // namespace orvel::dictionary
