// The dealing rule, the card memory in the settings store, and the deck's actions over a fake sender.
#include <gtest/gtest.h>

#include <thread>

#include "app/homecards/history_words_facts_source.h"
#include "app/homecards/home_card_deck.h"

namespace orvel::homecards {
namespace {

using K = HomeCardKind;

// Reduces a hand to its kinds in dealt order, so a comparison checks which cards were dealt and in
// what order, and ignores whatever else a card carries.
std::vector<K> kinds(const std::vector<HomeCard>& hand) {
    std::vector<K> out;
    for (const auto& c : hand) out.push_back(c.kind);
    return out;
}

TEST(HomeCardRules, DealsFromWordsMemoryAndRound) {
    struct Case {
        std::int64_t words;
        std::int64_t putAway;
        std::set<int> answered;
        std::optional<int> round;
        std::vector<K> hand;
    };
    // Below 10000 words nothing is dealt, not even the bug report. From there the highest
    // milestone reached is dealt unless it, or a higher one, was put away: 50000 words deal the
    // 10000 card, 100000 words deal the 100000 card even with 10000 put away, and 250000 words
    // with 100000 put away deal none. A survey needs a current round that is not yet among the
    // answered ones, so having answered round 1 does not hold back round 2.
    const Case cases[] = {
        {0, 0, {}, 1, {}},
        {9999, 0, {}, 1, {}},
        {10000, 0, {}, 1, {K::milestone(10000), K::questions(1), K::bugReport()}},
        {50000, 10000, {}, 1, {K::questions(1), K::bugReport()}},
        {50000, 10000, {1}, 1, {K::bugReport()}},
        {50000, 0, {}, std::nullopt, {K::milestone(10000), K::bugReport()}},
        {100000, 0, {}, 1, {K::milestone(100000), K::questions(1), K::bugReport()}},
        {100000, 10000, {1}, 1, {K::milestone(100000), K::bugReport()}},
        {250000, 100000, {1}, 2, {K::questions(2), K::bugReport()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EXPECT_EQ(kinds(HomeCardRules::hand({c.words}, {c.putAway, c.answered}, c.round)), c.hand);
    }
}

TEST(HomeCardMemoryStore, ReadsAndWritesBothKeys) {
    runtime::InMemorySettingsStore defaults;
    HomeCardMemoryStore store(defaults);
    EXPECT_EQ(store.read(), HomeCardMemory{});
    // The rounds go in as 3, 1 and are stored as 1, 3: the stored list is in ascending order
    // whatever order the caller used.
    store.write({10000, {3, 1}});
    EXPECT_EQ(defaults.intValue("homeCards.putAwayMilestone"), 10000);
    EXPECT_EQ(defaults.object("homeCards.answeredRounds"), runtime::SettingsValue(runtime::SettingsArray{1, 3}));
    EXPECT_EQ(store.read(), (HomeCardMemory{10000, {1, 3}}));

    // A damaged list reads as no answered rounds; the milestone still reads.
    for (const runtime::SettingsValue& damaged : {runtime::SettingsValue(runtime::SettingsArray{1, "x"}),
                                                  runtime::SettingsValue("1"), runtime::SettingsValue(2)}) {
        // One bad element spoils the whole list: for 1 and "x" the valid 1 is dropped too, not
        // kept as a partial answer. The other two values are not lists at all.
        defaults.set("homeCards.answeredRounds", damaged);
        EXPECT_EQ(store.read(), (HomeCardMemory{10000, {}}));
    }
}

struct FakeSource final : HomeCardFactsSource {
    HomeCardFacts current{};
    std::function<void(HomeCardFacts)> receiver;
    // Delivers the current facts before returning, so a test sets them before the deck follows the
    // source and finds the hand dealt right afterwards. The returned token is a placeholder:
    // releasing it does not stop later deliveries.
    std::shared_ptr<void> subscribe(std::function<void(HomeCardFacts)> r) override {
        receiver = std::move(r);
        receiver(current);
        return std::make_shared<int>(0);
    }
    // Needs an earlier subscription, since calling an empty std::function throws.
    void deliver(std::int64_t words) {
        current = {words};
        receiver(current);
    }
};

// Records each call, then answers it before returning with the reply the test has set; an empty
// reply means the request was taken. Tests can therefore check results straight after the call,
// without waiting.
struct FakeTasks final : HomeCardTasks {
    std::optional<AnswersRefusal> answersReply;
    std::optional<BugReportRefusal> bugReply;
    std::vector<std::pair<int, std::vector<QuestionAnswer>>> answersSeen;
    std::vector<BugReport> reportsSeen;
    void submitAnswers(int round, std::vector<QuestionAnswer> answers,
                       std::function<void(std::optional<AnswersRefusal>)> done) override {
        answersSeen.emplace_back(round, std::move(answers));
        done(answersReply);
    }
    void sendBugReport(BugReport report, std::function<void(std::optional<BugReportRefusal>)> done) override {
        reportsSeen.push_back(std::move(report));
        done(bugReply);
    }
};

struct Deck : ::testing::Test {
    runtime::InMemorySettingsStore defaults;
    FakeSource source;
    std::shared_ptr<FakeTasks> tasks = std::make_shared<FakeTasks>();
    // Declared after the store, source and sender, so it is built after them and destroyed before
    // them.
    HomeCardDeck deck{defaults};
    int published = 0;
    void SetUp() override {
        deck.addObserver([this] { ++published; });
    }
};

TEST_F(Deck, DealsOnEveryNewFactButRepublishesOnlyChanges) {
    EXPECT_TRUE(deck.hand().empty());
    source.current = {12000};
    deck.follow(tasks, source);
    EXPECT_EQ(kinds(deck.hand()), (std::vector<K>{K::milestone(10000), K::questions(1), K::bugReport()}));
    // The baseline is taken after the first deal, so the checks below do not depend on how many
    // notifications following a source causes.
    const int after = published;
    source.deliver(12000);
    // The fact differs but the rule gives the same three cards, so observers must not be told. At
    // 100000 words the milestone card changes, which is worth exactly one notification.
    source.deliver(12500);
    EXPECT_EQ(published, after);  // same hand: not reassigned
    source.deliver(100000);
    EXPECT_EQ(deck.hand().front().kind, K::milestone(100000));
    EXPECT_EQ(published, after + 1);
}

TEST_F(Deck, PutAwayStoresBeforeRedealingAndClosesItsSheet) {
    defaults.set("homeCards.putAwayMilestone", 100000);
    HomeCardDeck stored(defaults);
    stored.putAway({K::milestone(10000)});
    EXPECT_EQ(defaults.intValue("homeCards.putAwayMilestone"), 100000);  // never decreases

    // The fixture's deck was built before 100000 was stored, and the checks below rely on it
    // working from the empty memory it had then: with 100000 put away, 10000 words would deal two
    // cards instead of three.
    source.current = {10000};
    deck.follow(tasks, source);
    deck.setOpened(HomeCard{K::milestone(10000)});
    std::optional<std::int64_t> storedWhenPublished;
    // Reads the setting at the moment of each notification. Reading it only after the call would
    // not show whether the value was stored before observers heard of the new hand.
    deck.addObserver([&] { storedWhenPublished = defaults.intValue("homeCards.putAwayMilestone"); });
    // Only milestone cards can be put away, so these two calls leave all three cards in the hand.
    deck.putAway({K::bugReport()});
    deck.putAway({K::questions(1)});
    EXPECT_EQ(deck.hand().size(), 3u);
    deck.putAway({K::milestone(10000)});
    EXPECT_EQ(storedWhenPublished, 10000);
    EXPECT_EQ(kinds(deck.hand()), (std::vector<K>{K::questions(1), K::bugReport()}));
    EXPECT_FALSE(deck.opened());
}

TEST_F(Deck, SubmitMarksTheRoundOnlyWhenTakenOrAlreadyAnswered) {
    source.current = {20000};
    deck.follow(tasks, source);
    // Starts as a value neither submission expects, so a callback that did not run would show.
    std::optional<AnswersRefusal> result = AnswersRefusal::failed;

    // The network refusal comes first because it must leave the key absent, which could no longer
    // be checked once a round is marked.
    tasks->answersReply = AnswersRefusal::network;
    deck.submit(1, {{"source", "search"}}, [&](auto r) { result = r; });
    EXPECT_EQ(result, AnswersRefusal::network);
    EXPECT_FALSE(defaults.hasStoredValue("homeCards.answeredRounds"));

    // The caller still gets the refusal, but the round is marked as if taken: asking again could
    // not succeed, so the survey leaves the hand.
    tasks->answersReply = AnswersRefusal::alreadyAnswered;
    deck.submit(1, {}, [&](auto r) { result = r; });
    EXPECT_EQ(result, AnswersRefusal::alreadyAnswered);
    EXPECT_EQ(defaults.object("homeCards.answeredRounds"), runtime::SettingsValue(runtime::SettingsArray{1}));
    EXPECT_EQ(kinds(deck.hand()), (std::vector<K>{K::milestone(10000), K::bugReport()}));
    EXPECT_EQ(tasks->answersSeen.front().second, (std::vector<QuestionAnswer>{{"source", "search"}}));
}

TEST_F(Deck, WithoutASenderNothingIsSentOrStored) {
    std::optional<AnswersRefusal> answers;
    std::optional<BugReportRefusal> bug;
    {
        // The only owner of this sender goes away with the block. The test holds only if the deck
        // does not keep it alive; otherwise the fake would take both requests and the results
        // would be empty instead of failed.
        auto gone = std::make_shared<FakeTasks>();
        deck.follow(gone, source);
    }
    deck.submit(1, {}, [&](auto r) { answers = r; });
    deck.send({}, false, [&](auto r) { bug = r; });
    EXPECT_EQ(answers, AnswersRefusal::failed);
    EXPECT_EQ(bug, BugReportRefusal::failed);
    EXPECT_FALSE(defaults.hasStoredValue("homeCards.answeredRounds"));
}

TEST_F(Deck, SendAttachesFreshDiagnosticsOnlyWhenAsked) {
    // Hides the fixture's deck with one whose diagnostics are always "new". The report already
    // carries "old", so the two sends show whether the attachment was passed through or replaced.
    HomeCardDeck deck{defaults, [] { return std::optional<int>(1); }, [](auto done) { done(Bytes{'n', 'e', 'w'}); }};
    deck.follow(tasks, source);
    BugReport report{"It froze", "", {}, Bytes{'o', 'l', 'd'}};
    std::optional<BugReportRefusal> result = BugReportRefusal::failed;
    deck.send(report, false, [&](auto r) { result = r; });
    deck.send(report, true, [&](auto r) { result = r; });
    EXPECT_EQ(result, std::nullopt);
    // Stops the test here on a wrong count, since the indexing below would otherwise run past the
    // end.
    ASSERT_EQ(tasks->reportsSeen.size(), 2u);
    EXPECT_EQ(tasks->reportsSeen[0].diagnostics, (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(tasks->reportsSeen[1].diagnostics, (Bytes{'n', 'e', 'w'}));
}

TEST_F(Deck, DiagnosticsAreMadeOnTheWorkerAndTheReportLeavesFromTheMainThread) {
    // Holds posted work until the test runs it, which makes the hand-over from worker to main
    // thread observable.
    auto main = std::make_shared<runtime::ManualExecutor>();
    // The thread and its id are captured by reference below, so they are declared before the deck
    // and outlive it.
    std::thread worker;
    std::thread::id madeOn;
    HomeCardDeck deck{
        defaults, [] { return std::optional<int>(1); },
        HomeCardDeck::gatherOffMain([&](std::function<void()> work) { worker = std::thread(std::move(work)); }, main,
                                    [&] {
                                        madeOn = std::this_thread::get_id();
                                        return std::string("report");
                                    })};
    deck.follow(tasks, source);
    std::optional<BugReportRefusal> result = BugReportRefusal::failed;
    deck.send({"It froze", "a@b.co", {}, std::nullopt}, true, [&](auto r) { result = r; });
    // Joining makes it valid to read the id written by the worker, and a std::thread destroyed
    // while still joinable would end the process.
    worker.join();
    EXPECT_NE(madeOn, std::this_thread::get_id());
    EXPECT_TRUE(tasks->reportsSeen.empty());  // not sent from the worker
    // Runs the waiting completion on the test's thread. The fake answers at once, so both the
    // report and the result are there when this returns.
    main->runUntilIdle();
    ASSERT_EQ(tasks->reportsSeen.size(), 1u);
    EXPECT_EQ(tasks->reportsSeen[0].diagnostics, (Bytes{'r', 'e', 'p', 'o', 'r', 't'}));
    EXPECT_EQ(result, std::nullopt);
}

TEST(HomeCardQuestionBank, HoldsRoundOneOnly) {
    const auto round = HomeCardQuestionBank::round(1);
    ASSERT_TRUE(round);
    ASSERT_EQ(round->questions.size(), 3u);
    EXPECT_EQ(round->questions[0].id, "source");
    EXPECT_EQ(round->questions[2].options.back().id, "other");
    // A round the bank does not hold comes back empty, so callers must check before using it.
    EXPECT_FALSE(HomeCardQuestionBank::round(2));
}

// The history's landed texts, as the store answers them at each read.
struct Usage final : history::HomeUsageSource {
    std::vector<std::string> texts;
    history::HistoryResult<std::vector<history::HomeUsageSample>> usageSamples() const override {
        std::vector<history::HomeUsageSample> samples;
        for (const auto& text : texts) samples.push_back({{}, 1.0, text, false});
        return samples;
    }
};

TEST(HistoryWordsFacts, CountsAtSubscriptionAndAgainAtEachFilingToldOnItsCenterUntilLetGo) {
    runtime::ManualExecutor main;
    runtime::NotificationCenter filings, elsewhere;
    auto usage = std::make_shared<Usage>();
    usage->texts = {"one two three"};
    // The worker is replaced by a direct call, so counting happens inside the subscription or the
    // post, and running the main executor is enough to bring the result.
    HistoryWordsFactsSource source(usage, main, filings, [](std::function<void()> work) { work(); });
    std::vector<std::int64_t> dealt;
    auto subscription = source.subscribe([&](HomeCardFacts facts) { dealt.push_back(facts.spokenWords); });
    main.runUntilIdle();
    EXPECT_EQ(dealt, (std::vector<std::int64_t>{3}));

    usage->texts.push_back("four five");
    elsewhere.post(runtime::notifications::kHistoryDidAppendRow);  // another center's filing is not ours
    main.runUntilIdle();
    EXPECT_EQ(dealt, (std::vector<std::int64_t>{3}));
    filings.post(runtime::notifications::kHistoryDidAppendRow);
    main.runUntilIdle();
    // Subscribers get the new total, 3 + 2 = 5, not the two words just added.
    EXPECT_EQ(dealt, (std::vector<std::int64_t>{3, 5}));

    // Releasing the token ends the subscription, though the source and its center live on.
    subscription.reset();
    filings.post(runtime::notifications::kHistoryDidAppendRow);
    main.runUntilIdle();
    EXPECT_EQ(dealt, (std::vector<std::int64_t>{3, 5}));
}

// A grown store costs its count once: each filing reads only the rows from the newest counted one
// on (that one again, since a late polish may change its text), and only a store that changed under
// the total (replaced, or its newest counted row gone) is counted whole again.
TEST(HistoryWordsFacts, EachFilingReadsOnlyTheNewRowsAndAChangedStoreIsCountedAgain) {
    // Counts the rows handed to the visitor, which shows how much of the store a count really
    // read; the totals alone would look the same after a full recount.
    struct CountingUsage final : history::HomeUsageSource {
        std::vector<std::string> texts;
        mutable std::size_t visited = 0;
        history::HistoryResult<std::vector<history::HomeUsageSample>> usageSamples() const override {
            std::vector<history::HomeUsageSample> samples;
            for (const auto& text : texts) samples.push_back({{}, 1.0, text, false});
            return samples;
        }
        history::HistoryResult<std::int64_t> visitLandedTexts(std::int64_t from,
                                                              const LandedTextVisitor& visit) const override {
            // The qualified name calls the base version; an unqualified call would come back to
            // this override without end.
            return HomeUsageSource::visitLandedTexts(from, [&](std::int64_t id, const std::string& text) {
                ++visited;
                visit(id, text);
            });
        }
    };
    runtime::ManualExecutor main;
    runtime::NotificationCenter center;
    auto usage = std::make_shared<CountingUsage>();
    for (int i = 0; i < 1000; ++i) usage->texts.push_back("one two three");
    HistoryWordsFactsSource source(usage, main, center, [](std::function<void()> work) { work(); });
    std::vector<std::int64_t> dealt;
    auto subscription = source.subscribe([&](HomeCardFacts facts) { dealt.push_back(facts.spokenWords); });
    main.runUntilIdle();
    EXPECT_EQ(dealt.back(), 3000);
    EXPECT_EQ(usage->visited, 1000u);

    // Cleared so that only the five filings below are measured, not the first full count.
    usage->visited = 0;
    for (int filing = 0; filing < 5; ++filing) {
        usage->texts.push_back("four five");
        center.post(runtime::notifications::kHistoryDidAppendRow);
        main.runUntilIdle();
    }
    EXPECT_EQ(dealt.back(), 3010);
    // Each filing visits two rows, the newest counted one and the new one, so five filings make 10
    // visits; recounting everything would take over 5000. The total grows by 5 × 2 words, from
    // 3000 to 3010.
    EXPECT_EQ(usage->visited, 10u);

    // The newest row's polish landed after its filing: the next filing counts its new text.
    usage->texts.back() = "four five six seven";
    // The re-read row must replace its earlier count, not add to it: 3010 - 2 + 4 + 1 = 3013.
    usage->texts.push_back("eight");
    center.post(runtime::notifications::kHistoryDidAppendRow);
    main.runUntilIdle();
    EXPECT_EQ(dealt.back(), 3013);

    // Rows gone under the total, or the store replaced: counted whole again.
    usage->texts.resize(10);
    // The store shrinks from 1006 rows to 11, so the newest counted row is gone. The full recount
    // gives 10 × 3 + 1 = 31.
    usage->texts.push_back("nine");
    center.post(runtime::notifications::kHistoryDidAppendRow);
    main.runUntilIdle();
    EXPECT_EQ(dealt.back(), 31);
    usage->texts = {"a b"};
    // Replacement has its own notification and needs no new filing to trigger the recount.
    center.post(runtime::notifications::kHistoryStoreReplaced);
    main.runUntilIdle();
    EXPECT_EQ(dealt.back(), 2);
}

}  // namespace
}  // namespace orvel::homecards
