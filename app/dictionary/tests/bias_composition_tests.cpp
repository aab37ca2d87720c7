// The tiered bias composition and the vocabulary usage order.
#include <gtest/gtest.h>

#include "app/dictionary/dynamic_context_composer.h"
#include "app/dictionary/vocabulary_usage_order.h"
#include "app/runtime/logger.h"
#include "testsupport/log_capture.h"

namespace orvel::dictionary {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Makes a new composer for each call, so no remembered drop set passes from one case to the next.
// With whole set to false, only context matches and the fresh words may come from the dictionary.
ComposedBias compose(const Strings& vocabulary, const Strings& pinned, std::optional<std::string> context = {},
                     const Strings& builtIn = {}, bool whole = true, const Strings& fresh = {}) {
    DynamicContextComposer composer;
    return composer.composeReportingOccupancy(vocabulary, pinned, context, builtIn, whole, fresh);
}

// Builds stem0, stem1 and so on, filled up with 'x' to the given width: "w" with width 8 gives
// "w0xxxxxx". Names already that long are left alone, and a width of 0 turns filling off. Equal
// lengths make the character sums below easy to work out.
Strings numbered(const std::string& stem, int count, std::size_t width = 0) {
    Strings out;
    for (int i = 0; i < count; ++i) {
        std::string s = stem + std::to_string(i);
        if (s.size() < width) s += std::string(width - s.size(), 'x');
        out.push_back(s);
    }
    return out;
}

TEST(DynamicContextComposerTest, EmptyInputsComposeNothing) {
    const auto result = compose({}, {});
    // Nothing to say gives no text at all, which is not the same as an empty string.
    EXPECT_EQ(result.text, std::nullopt);
    EXPECT_TRUE(result.dropped.empty());
    EXPECT_EQ(result.occupancy, BiasOccupancy{});
    EXPECT_EQ(result.occupancy.logLine(),
              "bias tiers pinned=0 dict=0 builtin=0 screen=0 chars=0/760 headroom=90t/760c");
    // Headroom is what remains of 90 terms and 760 characters: 2 + 40 + 10 + 5 = 57 terms leave
    // 33, and 700 characters leave 60.
    EXPECT_EQ((BiasOccupancy{2, 40, 10, 5, 700}).logLine(),
              "bias tiers pinned=2 dict=40 builtin=10 screen=5 chars=700/760 headroom=33t/60c");
    // 100 terms and 800 characters are past both limits, and the headroom shows 0 instead of a
    // negative number.
    EXPECT_EQ((BiasOccupancy{0, 80, 20, 0, 800}).logLine(),
              "bias tiers pinned=0 dict=80 builtin=20 screen=0 chars=800/760 headroom=0t/0c");
}

TEST(DynamicContextComposerTest, PinnedTierTakesTwelveAndStopsAtTheFirstMisfit) {
    Strings pinned = numbered("pin", 15);
    // The blanks around the word test trimming: the dropped set below holds plain "pin13".
    pinned[13] = "  pin13 ";
    auto result = compose({}, pinned);
    EXPECT_EQ(result.occupancy.pinnedTerms, 12);
    EXPECT_EQ(result.dropped, (std::set<std::string>{"pin12", "pin13", "pin14"}));
    // With the whole dictionary the rest come back through the dictionary tier.
    result = compose(pinned, pinned);
    EXPECT_EQ(result.occupancy.pinnedTerms, 12);
    EXPECT_EQ(result.occupancy.dictionaryTerms, 3);
    EXPECT_TRUE(result.dropped.empty());

    // 800 characters exceed the whole limit of 760. As the first pinned word it ends the pinned
    // tier at once, so "short" is dropped too although it would fit.
    const std::string huge(800, 'h');
    result = compose({"alpha", huge, "omega"}, {huge, "short"}, std::string("alpha omega"));
    EXPECT_EQ(result.occupancy.pinnedTerms, 0);
    // Tier 2 finds both context words; tier 3 ends at the huge word.
    EXPECT_EQ(result.text, "alpha, omega");
    EXPECT_TRUE(result.dropped.count(huge));
    EXPECT_TRUE(result.dropped.count("short"));
}

TEST(DynamicContextComposerTest, CeilingsAreInclusiveAndCountEarlierTiers) {
    // 55 words of 8 characters cost 8 + 54 * 10 = 548; a 12-character word brings the total to 562 exactly.
    Strings vocabulary = numbered("w", 55, 8);
    vocabulary.push_back(std::string(12, 'z'));
    auto result = compose(vocabulary, {});
    EXPECT_EQ(result.occupancy.dictionaryTerms, 56);
    EXPECT_EQ(result.occupancy.characters, 562);
    // One character more makes 563, over the ceiling of 562, so the word is refused and the tier
    // ends with 55 terms.
    vocabulary.back() = std::string(13, 'z');
    vocabulary.push_back("tiny");  // not offered: the tier already ended
    result = compose(vocabulary, {});
    EXPECT_EQ(result.occupancy.dictionaryTerms, 55);
    // The refused word and "tiny", which was never tried, both count as dropped.
    EXPECT_EQ(result.dropped.size(), 2u);

    // Term ceilings: 71 chosen still admits one more in tier 3, 72 does not.
    result = compose(numbered("t", 80), {});
    EXPECT_EQ(result.occupancy.dictionaryTerms, 72);
    // 89 chosen admits one more screen term, 90 ends it.
    const Strings builtIn = numbered("b", 17);
    // 72 dictionary terms leave room for 10 of the 17 built-in ones before the ceiling of 82. The
    // three screen words then bring the total to 85.
    result = compose(numbered("t", 72), {}, std::string("Alpha Beta Gamma"), builtIn);
    EXPECT_EQ(result.occupancy.builtInTerms, 10);  // 82 terms ceiling
    EXPECT_EQ(result.occupancy.screenTerms, 3);
    // 72 + 10 = 82 terms leave 8 places under the limit of 90, so one of the nine screen words
    // stays out.
    result = compose(numbered("t", 72), {}, std::string("Alpha Beta Gamma Delta Epsilon Zeta Theta Iota Kappa"),
                     numbered("b", 10));
    EXPECT_EQ(result.occupancy.screenTerms, 8);
    EXPECT_EQ(result.occupancy.dictionaryTerms + result.occupancy.builtInTerms + result.occupancy.screenTerms, 90);
}

TEST(DynamicContextComposerTest, DuplicatesContextMatchesAndOrder) {
    // Duplicates are matched with case. The trimmed pinned "Foo" removes "Foo" from the
    // dictionary, while "foo" remains a term of its own.
    auto result = compose({"Foo", "foo", "art"}, {"  Foo  "}, std::string("Restart the build"));
    EXPECT_EQ(result.text, "Foo, art, foo, Restart, build");  // then the screen terms of the context
    EXPECT_EQ(result.occupancy.pinnedTerms, 1);
    EXPECT_EQ(result.occupancy.dictionaryTerms, 2);

    // The chosen dictionary words are written in sorted order, not in the order given, and stand
    // between the pinned and the built-in terms.
    result = compose({"zeta", "Alpha", "beta"}, {"Pinned"}, std::nullopt, {"Finanzamt"});
    EXPECT_EQ(result.text, "Pinned, Alpha, beta, zeta, Finanzamt");
    // The sorting minds case, so a capital letter comes before every small one and "Zoom" stands
    // ahead of "api".
    result = compose({"Zoom", "api"}, {});
    EXPECT_EQ(result.text, "Zoom, api");

    // Stream start: only the fresh words in tier 3; context finds still count.
    result = compose({"Helm", "Kafka", "Redis"}, {}, std::string("redis is down"), {}, false, {"Kafka"});
    EXPECT_EQ(result.text, "Kafka, Redis");
    EXPECT_TRUE(result.dropped.empty());
}

TEST(DynamicContextComposerTest, ScreenTermsAndCandidates) {
    const std::string context = "Open kubectl, the GPU and Kubernetes docs in Café.app";
    // The terms are grouped by shape: capitalised words first, then all capitals, then the rest.
    // That is why "kubectl" comes last though it stands second on the screen.
    EXPECT_EQ(DynamicContextComposer::screenDerivedTerms(context, {}),
              (Strings{"Open", "Kubernetes", "GPU", "kubectl"}));
    // Excluded words are compared without regard to case or outer blanks, so " kubernetes "
    // removes "Kubernetes".
    EXPECT_EQ(DynamicContextComposer::screenDerivedTerms(context, {" kubernetes "}),
              (Strings{"Open", "GPU", "kubectl"}));
    // A word with a dot inside gives no term, and neither do its two halves.
    EXPECT_TRUE(DynamicContextComposer::screenDerivedTerms(std::string("see node.js"), {}).empty());
    EXPECT_TRUE(DynamicContextComposer::screenDerivedTerms(std::string("用Excel做表 COVID-19"), {}).size() == 1);
    EXPECT_TRUE(DynamicContextComposer::screenDerivedTerms(std::nullopt, {}).empty());
    EXPECT_EQ(DynamicContextComposer::screenCandidates(context, {"GPU"}), (ScreenCandidates{1, 2, 0, 5}));

    // Digits and a hyphen do not stop a token from being all capitals, as CUDA12 and COVID-19
    // show. A leading capital followed by mixed case, as in PostgreSQL, is capitalised. A token
    // that starts with a small letter or a digit is other, whatever follows.
    const std::vector<std::pair<std::string, TermShape>> shapes = {{"GPU", TermShape::allCaps},
                                                                   {"CUDA12", TermShape::allCaps},
                                                                   {"COVID-19", TermShape::allCaps},
                                                                   {"Kubernetes", TermShape::capitalized},
                                                                   {"PostgreSQL", TermShape::capitalized},
                                                                   {"kubectl", TermShape::other},
                                                                   {"iPhone", TermShape::other},
                                                                   {"3dfx", TermShape::other}};
    for (const auto& [token, shape] : shapes) EXPECT_EQ(DynamicContextComposer::shape(token), shape) << token;
}

TEST(DynamicContextComposerTest, ADroppedSetIsLoggedOncePerComposer) {
    // One composer serves all three calls, because it is the composer that remembers which sets it
    // has logged.
    DynamicContextComposer composer;
    testsupport::LogCapture logs;
    // 13 pinned terms drop only "pin12", and the same set comes up again in the next call, so the
    // two calls together log one line.
    composer.composeReportingOccupancy({}, numbered("pin", 13), {}, {}, true, {});
    composer.composeReportingOccupancy({}, numbered("pin", 13), {}, {}, true, {});
    EXPECT_EQ(logs.lines("DynamicContextComposer").size(), 1u);
    // A 14th term makes the set "pin12" and "pin13". That is a new set, so it gets a line of its
    // own.
    composer.composeReportingOccupancy({}, numbered("pin", 14), {}, {}, true, {});
    EXPECT_EQ(logs.lines("DynamicContextComposer").size(), 2u);
}

// A word on screen brings its dictionary entry into the context tier, never an entry that is only a
// piece of it.
TEST(DynamicContextComposerTest, TheContextTierTakesOnlyWordsTheScreenHoldsWhole) {
    struct Case {
        const char* word;
        const char* screen;
        bool taken;
    };
    // A Latin match must not touch another letter or digit, so "gpt-4" is not found in "GPT-4o"
    // nor "York" in "Yorker". Case is ignored, also for letters such as Ü. Chinese and Japanese
    // have no blanks between words, so there a match inside a longer stretch counts.
    const Case cases[] = {
        {"Kestrel1", "deploy Kestrel17 tonight", false},
        {"Kestrel17", "deploy Kestrel17 tonight", true},
        {"kestrel", "Kestrel, then Osprey.", true},
        {"York", "a New Yorker article", false},
        {"new york", "flights to NEW YORK today", true},
        {"C++", "she writes C++.", true},
        {"gpt-4", "asked GPT-4o about it", false},
        {"Müller", "Herr MÜLLER kommt", true},
        {"Müll", "Herr Müller kommt", false},
        {"北京", "我在北京市工作", true},
        {"カメラ", "新しいカメラを買った", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " in " + c.screen);
        // Not the whole dictionary and no fresh words: only the context tier can take the word.
        const auto result = compose({c.word}, {}, std::string(c.screen), {}, false, {});
        // With the other dictionary sources shut off, this count can be only 1 or 0, and it tells
        // whether the context tier took the word.
        EXPECT_EQ(result.occupancy.dictionaryTerms, c.taken ? 1 : 0);
    }
}

// A 5,000-word dictionary drops most of its words from every bias: each new set costs one short
// line naming a count and a few terms, and the composer remembers only a few recent sets however
// many contexts it meets.
TEST(DynamicContextComposerTest, DroppedTermsAreLoggedAsACountAndAFewTermsAndOnlyRecentSetsAreKept) {
    DynamicContextComposer composer;
    testsupport::LogCapture logs;
    const Strings vocabulary = numbered("term", 5000, 10);
    // Each context names a word far down the dictionary, which the context tier takes first.
    const auto screen = [&](int context) { return "see " + vocabulary[4000 + static_cast<std::size_t>(context)]; };
    std::size_t firstDropped = 0;
    // Each round pulls a different word into the bias and so leaves a different set dropped: 40
    // contexts make 40 sets and 40 lines.
    for (int context = 0; context < 40; ++context) {
        const auto result = composer.composeReportingOccupancy(vocabulary, {}, screen(context), {}, true, {});
        if (context == 0) firstDropped = result.dropped.size();
    }
    const auto lines = logs.lines("DynamicContextComposer");
    ASSERT_EQ(lines.size(), 40u);
    for (const auto& line : lines) EXPECT_LT(line.size(), 300u) << line;
    // Words of 10 characters cost 10 and then 12 each, so 47 of them reach 10 + 46 * 12 = 562, the
    // dictionary ceiling. 5000 - 47 leaves 4953 dropped.
    ASSERT_GT(firstDropped, 4900u);
    // The five names are the first in text order, not by number: "term1000xx" sorts ahead of
    // "term100xxx" because a digit comes before 'x'.
    EXPECT_EQ(lines[0], std::to_string(firstDropped) +
                            " term(s) dropped from the composed bias (over 90 terms / 760 characters): term1000xx, "
                            "term1001xx, term1002xx, term1003xx, term1004xx and " +
                            std::to_string(firstDropped - 5) + " more");
    EXPECT_LE(composer.rememberedDropSets(), DynamicContextComposer::kRememberedDropSets);
    // The latest set recurring is not logged again.
    composer.composeReportingOccupancy(vocabulary, {}, screen(39), {}, true, {});
    EXPECT_EQ(logs.lines("DynamicContextComposer").size(), 40u);
    EXPECT_EQ(DynamicContextComposer::dropDigest({"b", "a"}), "a, b");
}

// --- Usage order ---------------------------------------------------------------------------------------

const runtime::WallTime kNow = runtime::WallTime{} + 1'800'000'000s;
// Ages are counted back from the fixed kNow, so no result depends on the day the tests run.
const auto kDay = 24h;

TEST(VocabularyUsageOrderTest, CountsTextsThatMentionAWord) {
    EXPECT_TRUE(VocabularyUsageOrder::counts({}, {"text"}).empty());
    EXPECT_TRUE(VocabularyUsageOrder::counts({"word"}, {}).empty());
    // A text counts once however often it names the word: "DOCKER! docker docker" adds 1, and with
    // "docker compose up" the count is 2. "dockerfile" and "github" do not count for the shorter
    // words inside them. The keys are in lower case, and "node.js" gets no entry although one text
    // holds it.
    const auto counts = VocabularyUsageOrder::counts(
        {"Docker", "machine learning", "git", "gpt-4", "node.js", "北京", "Müller"},
        {"docker compose up", "DOCKER! docker docker", "dockerfile", "I like Machine Learning very much",
         "github is not git? yes git", "GPT-4 wrote it", "see node.js", "我在北京市", "Herr MÜLLER"});
    EXPECT_EQ(
        counts,
        (UsageCounts{{"docker", 2}, {"machine learning", 1}, {"git", 1}, {"gpt-4", 1}, {"北京", 1}, {"müller", 1}}));
}

TEST(VocabularyUsageOrderTest, FreshWordsComeFirstThenUse) {
    using Entry = VocabularyUsageOrder::Entry;
    const std::vector<Entry> entries = {
        {"thirteen", kNow - 13 * kDay}, {"used", kNow - 13 * kDay},   {"old", kNow - 15 * kDay}, {"future", kNow + 1h},
        {"five-a", kNow - 40 * kDay},   {"five-b", kNow - 30 * kDay}, {"two", kNow - 20 * kDay}};
    const UsageCounts counts{{"thirteen", 2}, {"used", 3}, {"five-a", 5}, {"five-b", 5}, {"two", 2}};
    // "thirteen" is 13 days old with 2 uses and is fresh. "used" has the same age but 3 uses,
    // "old" is 15 days old, and "future" carries a time still to come, so none of these is.
    EXPECT_EQ(VocabularyUsageOrder::fresh(entries, counts, kNow), (Strings{"thirteen"}));
    // After the fresh words the order is by use, and the newer word wins a tie: "five-b" at 30
    // days comes before "five-a" at 40, both with 5 uses.
    EXPECT_EQ(VocabularyUsageOrder::ordered(entries, counts, kNow),
              (Strings{"thirteen", "five-b", "five-a", "used", "two", "future", "old"}));

    std::vector<Entry> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({"w" + std::to_string(i), kNow - std::chrono::hours(i)});
    eight.push_back({"Apple", kNow + 0s});
    eight.push_back({"apple", kNow + 0s});
    // At most six words are fresh, newest first. "Apple", "apple" and "w0" share the same time, so
    // their names decide. "w6" finds all six places taken by newer words.
    const auto fresh = VocabularyUsageOrder::fresh(eight, {{"w6", 1}}, kNow);
    EXPECT_EQ(fresh, (Strings{"Apple", "apple", "w0", "w1", "w2", "w3"}));
    const auto ordered = VocabularyUsageOrder::ordered(eight, {{"w6", 1}}, kNow);
    // The rest follow the usual order: "w6" leads with its one use, then the unused words from
    // newest to oldest.
    EXPECT_EQ(Strings(ordered.begin() + 6, ordered.end()), (Strings{"w6", "w4", "w5", "w7"}));
}

// Stands in for the stored texts: pages come newest first, and every request is counted, even one
// that fails. The reader points back at this object, so the object has to outlive it.
struct FakeHistory {
    std::vector<VocabularyUsageCache::Row> rows;  // newest first
    int pagesRead = 0;
    bool broken = false;
    VocabularyUsageCache::PageReader reader() {
        // No value means that the history could not be read. An offset past the last row gives an
        // empty page instead, which is not a failure.
        return [this](int offset, int limit) -> std::optional<std::vector<VocabularyUsageCache::Row>> {
            ++pagesRead;
            if (broken) return std::nullopt;
            std::vector<VocabularyUsageCache::Row> page;
            for (int i = offset; i < static_cast<int>(rows.size()) && i < offset + limit; ++i) page.push_back(rows[i]);
            return page;
        };
    }
    void append(const std::string& text) {
        // Ids rise by one from 1, and the newest row stands at the front. Without deletions the
        // newest id therefore equals the number of rows.
        const std::int64_t id = rows.empty() ? 1 : rows.front().first + 1;
        rows.insert(rows.begin(), {id, text});
    }
};

TEST(VocabularyUsageCacheTest, FillsOnceThenReadsOnlyNewerRows) {
    FakeHistory history;
    // Odd numbers below 1201 give 600 "docker build" texts, and even ones give 601 "helm chart"
    // texts.
    for (int i = 0; i < 1201; ++i) history.append(i % 2 ? "docker build" : "helm chart");
    VocabularyUsageCache cache;
    history.broken = true;
    cache.refresh({"Docker"}, 1201, history.reader(), true);
    // A failed first read leaves the cache cold, so the next refresh starts again from nothing.
    EXPECT_FALSE(cache.isWarm());
    history.broken = false;

    history.pagesRead = 0;
    cache.refresh({"Docker", "Helm"}, 1201, history.reader(), true);
    EXPECT_EQ(history.pagesRead, 3);  // 500 + 500 + 201
    EXPECT_EQ(cache.rowsReadLastRefresh, 1201);
    EXPECT_EQ(cache.counts, (UsageCounts{{"docker", 600}, {"helm", 601}}));

    history.pagesRead = 0;
    // No newer row exists, so no page is read. With the last argument false, a new word does not
    // set off a full count but is put down as uncounted.
    cache.refresh({"Docker", "Helm", "Kafka"}, 1201, history.reader(), false);
    EXPECT_EQ(history.pagesRead, 0);
    EXPECT_EQ(cache.uncounted, (std::set<std::string>{"kafka"}));

    for (int i = 0; i < 3; ++i) history.append("kafka and docker");
    cache.refresh({"Docker", "Kafka"}, 1204, history.reader(), false);
    // A warm cache reads a page of 50 rows, far smaller than the first fill, and adds only the 3
    // rows it has not seen: 600 + 3 = 603 for docker.
    EXPECT_EQ(cache.rowsReadLastRefresh, 50);
    EXPECT_EQ(cache.counts, (UsageCounts{{"docker", 603}}));  // helm removed, kafka not counted yet

    // Counts made in the background over the rows through 1201: the 3 newer ones are read and
    // counted too, and a row filed after the cache's newest is left to its next refresh.
    const auto background = VocabularyUsageCache::countThrough({"kafka"}, 1201, history.reader());
    ASSERT_TRUE(background);
    // None of the rows through 1201 mentions kafka. The count succeeded and found nothing, so the
    // result is an empty map and not a missing one.
    EXPECT_TRUE(background->empty());
    history.append("kafka again");
    history.broken = true;
    EXPECT_FALSE(cache.adopt(*background, {"kafka"}, 1201, history.reader()));
    EXPECT_EQ(cache.uncounted, (std::set<std::string>{"kafka"})) << "an unreadable history adopts nothing";
    history.broken = false;
    // The background count gives 0, and rows 1202 to 1204 give 3. Row 1205 is newer than the
    // cache's last refresh and is left out, or the next refresh would count it twice.
    EXPECT_TRUE(cache.adopt(*background, {"kafka"}, 1201, history.reader()));
    EXPECT_EQ(cache.counts.at("kafka"), 3);
    EXPECT_TRUE(cache.uncounted.empty());
    // Kafka is no longer uncounted, so the 99 must not replace the true count.
    cache.adopt({{"kafka", 99}}, {"kafka"}, 1204, history.reader());  // already adopted: nothing changes
    EXPECT_EQ(cache.counts.at("kafka"), 3);
    cache.refresh({"Docker", "Kafka"}, 1205, history.reader(), false);
    // Row 1205 is counted now, which makes 3 + 1 = 4.
    EXPECT_EQ(cache.counts.at("kafka"), 4);

    cache.refresh({"Docker", "Kafka", "Helm"}, 1205, history.reader(), true);
    EXPECT_EQ(cache.counts.at("helm"), 601);  // counted again over every stored text
}

TEST(VocabularyUsageCacheTest, AWarmCacheWhoseNewestRowWasDeletedStopsAtOlderRows) {
    FakeHistory history;
    for (int i = 0; i < 10; ++i) history.append("old");
    VocabularyUsageCache cache;
    cache.refresh({"new"}, 10, history.reader(), true);
    history.rows.erase(history.rows.begin());  // row 10 deleted
    // Ten rows remain, yet the newest id is 11, so an id and a row count no longer agree here.
    history.rows.insert(history.rows.begin(), {11, "new text"});
    cache.refresh({"new"}, 11, history.reader(), true);
    // The cache last saw id 10, which is gone. A scan that waits to meet that id would never stop
    // there, so any older id has to end it, and only row 11 is counted.
    EXPECT_EQ(cache.counts.at("new"), 1);
    EXPECT_EQ(cache.rowsReadLastRefresh, 10);
}

}  // namespace
}  // namespace orvel::dictionary
