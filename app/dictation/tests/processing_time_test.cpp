// The processing-time store on a real file, the estimate with its worked numbers, the timing log
// line, and the progress curve's worked numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/dictation/processing_progress.h"
#include "app/dictation/processing_timing.h"

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder for the store's JSON file. Tests build a store on it, record
// samples, then either read the raw text through fileText() or build a second store on the same
// folder to see what was persisted.
class ProcessingTimingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running in parallel out of each other's folders.
        // A leftover folder of the same name is cleared before use.
        dir = fs::temp_directory_path() / ("orvel-timings-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string fileText() const {
        std::ifstream in(dir / "processing-timings.json");
        // The empty braces make the end-of-stream iterator, so the whole file is read. A missing
        // file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(ProcessingTimingStoreTest, KeepsTwoHundredPerPathAndSurvivesARestart) {
    {
        // The inner scope destroys this store before the next one is built, so the samples checked
        // below come from the file and not from memory.
        ProcessingTimingStore store(dir);
        // Recorded before all the others, this sample would be the first to go if the limit
        // counted both paths together.
        store.record({DictationPath::streaming, 0.5, std::nullopt, std::nullopt});
        for (int i = 0; i < 201; ++i) store.record({DictationPath::wholeFile, double(i), 1.5, 10.0});
        store.record({DictationPath::wholeFile, -0.5, std::nullopt, std::nullopt});               // refused
        store.record({DictationPath::wholeFile, 1, std::numeric_limits<double>::infinity(), 2});  // refused
        store.record({DictationPath::wholeFile, 0, std::nullopt, std::nullopt});                  // zero is fine
    }
    ProcessingTimingStore reloaded(dir);
    const auto& samples = reloaded.samples();
    // The whole-file path accepts 201 samples from the loop and the final zero, 202 in all, and
    // keeps 200. With the one streaming sample that makes 201. The dropped ones are 0 and 1, so
    // the oldest whole-file time left is 2.
    ASSERT_EQ(samples.size(), 201u);
    EXPECT_EQ(samples.front(), (TimingSample{DictationPath::streaming, 0.5, std::nullopt, std::nullopt}));
    EXPECT_EQ(samples[1].transcribeSeconds, 2.0);  // the two oldest whole-file samples were dropped
    EXPECT_EQ(samples.back(), (TimingSample{DictationPath::wholeFile, 0, std::nullopt, std::nullopt}));
    // rfind with position 0 can match only at the start, which makes this a prefix test. It also
    // shows that absent optional values are left out of the JSON.
    EXPECT_EQ(fileText().rfind(R"([{"path":"streaming","transcribeSeconds":0.5},{"path":"wholeFile")", 0), 0u);
}

// The stored times are the user's own: written readable by them only, whatever the umask, over a
// file an earlier build left open to others.
TEST_F(ProcessingTimingStoreTest, WritesTheFileReadableByTheUserOnly) {
    std::ofstream(dir / "processing-timings.json") << "[]";
    fs::permissions(dir / "processing-timings.json", fs::perms(0644));
    // Under this umask a file created with the usual 0666 would end up as 0644, so owner-only
    // permissions have to come from the store. The umask belongs to the whole process, so the old
    // value is kept and put back.
    const mode_t umask = ::umask(022);
    ProcessingTimingStore(dir).record({DictationPath::streaming, 0.5, std::nullopt, std::nullopt});
    ::umask(umask);
    EXPECT_EQ(fs::status(dir / "processing-timings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ProcessingTimingStore(dir).samples().size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a scratch file was left";
}

TEST_F(ProcessingTimingStoreTest, AnUnknownPathSpoilsTheWholeFileUntilTheNextRecord) {
    {
        std::ofstream out(dir / "processing-timings.json");
        // The first entry is valid, with a null that counts as absent. Only the second has an
        // unknown path, yet neither is loaded.
        out << R"([{"path":"wholeFile","transcribeSeconds":1,"audioSeconds":null},)"
               R"({"path":"sideways","transcribeSeconds":2}])";
    }
    ProcessingTimingStore store(dir);
    EXPECT_TRUE(store.samples().empty());
    store.record({DictationPath::streaming, 0.25, std::nullopt, std::nullopt});
    // The next record writes the file anew from the samples in memory, so the valid first entry is
    // gone as well.
    EXPECT_EQ(fileText(), R"([{"path":"streaming","transcribeSeconds":0.25}])");
}

TEST(ProcessingTimingEstimatorTest, ReproducesTheWorkedNumbers) {
    // Rates with median 0.20, 90th percentile 0.35 and minimum 0.12.
    std::vector<TimingSample> samples;
    // Each sample covers 10 seconds of audio, so its transcription time divided by 10 gives back
    // the listed rate.
    for (double rate : {0.12, 0.15, 0.16, 0.18, 0.19, 0.20, 0.25, 0.28, 0.30, 0.35, 0.40})
        samples.push_back({DictationPath::wholeFile, rate * 10, std::nullopt, 10.0});
    auto e = ProcessingTimingEstimator::expectation(DictationPath::wholeFile, samples, 5.0, true);
    // Of eleven sorted rates, the median is at index 5 (0.20) and the 90th percentile at index 9
    // (0.35). For 5 seconds of audio that gives 1.0 and 1.75 seconds. Adding the polish times of 4
    // and 6.4 gives totals of 5.0 and 8.15.
    EXPECT_NEAR(e.transcribeMedian, 1.0, 1e-9);
    EXPECT_NEAR(e.transcribeP90, 1.75, 1e-9);
    EXPECT_NEAR(e.polishMedian, 4.0, 1e-9);
    EXPECT_NEAR(e.polishP90, 6.4, 1e-9);
    EXPECT_NEAR(e.typicalTotal, 5.0, 1e-9);
    EXPECT_NEAR(e.p90Total, 8.15, 1e-9);

    // Nine usable rates are not enough: the fallbacks apply.
    samples.resize(9);
    // The totals are again sums, 5 + 4 = 9 and 8 + 6.4 = 14.4.
    auto fallback = ProcessingTimingEstimator::expectation(DictationPath::wholeFile, samples, 10.0, true);
    EXPECT_NEAR(fallback.transcribeMedian, 5, 1e-9);
    EXPECT_NEAR(fallback.transcribeP90, 8, 1e-9);
    EXPECT_NEAR(fallback.typicalTotal, 9, 1e-9);
    EXPECT_NEAR(fallback.p90Total, 14.4, 1e-9);

    // Without polishing, the total is the transcription time alone, although the polish estimate
    // is still filled in.
    auto unpolished = ProcessingTimingEstimator::expectation(DictationPath::wholeFile, {}, 10.0, false);
    EXPECT_NEAR(unpolished.typicalTotal, 5, 1e-9);
    EXPECT_NEAR(unpolished.polishMedian, 4, 1e-9);

    auto streamed = ProcessingTimingEstimator::expectation(DictationPath::streaming, {}, 60.0, false);
    EXPECT_NEAR(streamed.amountScale, 3.98, 0.005);
    // With no audio length there is nothing to scale by, so the factor stays neutral.
    EXPECT_EQ(ProcessingTimingEstimator::expectation(DictationPath::streaming, {}, std::nullopt, false).amountScale, 1);

    // Percentiles interpolate between neighbours: with two values, 0.5 lies halfway from 1 to 3,
    // and 0.9 gives 1 + 0.9 * 2 = 2.8.
    EXPECT_DOUBLE_EQ(ProcessingTimingEstimator::percentile({1, 3}, 0.5), 2);
    EXPECT_DOUBLE_EQ(ProcessingTimingEstimator::percentile({1, 3}, 0.9), 2.8);
}

TEST(ProcessingTimingLogTest, WritesWholeMillisecondsOrNone) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // Half a millisecond rounds up and 0.4 rounds down to 0, which stays distinct from "none". An
    // hour, a negative time, NaN and an absent value all count as no measurement.
    for (Case c : {Case{0.0005, "1"}, Case{0.0004, "0"}, Case{0.25, "250"}, Case{3600, "none"}, Case{-1, "none"},
                   Case{std::nullopt, "none"}, Case{std::numeric_limits<double>::quiet_NaN(), "none"}})
        EXPECT_EQ(ProcessingTimingLog::milliseconds(c.seconds), c.text);
    EXPECT_EQ(ProcessingTimingLog::line(DictationPath::streaming, 0.64, std::nullopt, std::nullopt),
              "dictation timing: path=streaming transcribeMs=640 polishMs=none audioMs=none");
}

// Checks the progress curve as a calculation from a timeline and a moment, with no real clock
// involved. timeline() supplies a release time and fixed expectations, tests add the polish start
// or the end, and at() turns seconds after release into the wall time that position() passes on.
class ProcessingProgressTest : public ::testing::Test {
protected:
    ProcessingProgress::Timeline timeline() const {
        ProcessingProgress::Timeline t;
        t.releaseAt = release;
        t.expectation.typicalTotal = 9;
        t.expectation.p90Total = 14.4;
        t.expectation.polishMedian = 4;
        t.expectation.polishP90 = 6.4;
        t.expectation.amountScale = 1;
        return t;
    }
    runtime::WallTime at(double seconds) const { return release + runtime::toDuration(runtime::Seconds(seconds)); }
    double position(const ProcessingProgress::Timeline& t, double seconds,
                    ProcessingProgress::Motion motion = ProcessingProgress::Motion::standard) const {
        return ProcessingProgress::position(t, at(seconds), motion);
    }
    runtime::WallTime release = runtime::WallTime{} + std::chrono::hours(1000);
};

TEST_F(ProcessingProgressTest, ReleaseLegReproducesTheWorkedNumbers) {
    auto t = timeline();
    struct Case {
        double at, position, tolerance;
    };
    // The bar reaches 0.9 at the typical total of 9 seconds and 0.975 at the 90th percentile of
    // 14.4. Between them it is linear: at 12 seconds, 0.9 + 0.075 * 3 / 5.4 = 0.9417. Beyond that
    // it slows, and 2.16 seconds later the remaining 0.025 has halved.
    for (Case c :
         {Case{-1, 0, 0}, Case{0, 0, 0}, Case{0.5, 0.114, 0.001}, Case{1.2, 0.187, 0.001}, Case{5, 0.535, 0.001},
          Case{9, 0.9, 1e-9}, Case{12, 0.9417, 0.0001}, Case{14.4, 0.975, 1e-9}, Case{16.56, 0.9875, 1e-6}}) {
        SCOPED_TRACE(c.at);
        EXPECT_NEAR(position(t, c.at), c.position, c.tolerance);
    }
    double previous = 0;
    // Without an end time the bar may neither step back nor reach full, even far beyond the
    // expected total.
    for (double s = 0; s < 60; s += 0.05) {
        double p = position(t, s);
        EXPECT_GE(p, previous);
        EXPECT_LT(p, 1.0);
        previous = p;
    }
}

TEST_F(ProcessingProgressTest, PolishLegContinuesWithoutAJumpAndTheFinishRunsToFull) {
    auto t = timeline();
    t.polishStartedAt = at(5);
    // The release leg stood at 0.535 after 5 seconds, and the polish leg has to start from that
    // same position.
    EXPECT_NEAR(position(t, 5.0001), 0.535, 0.001);
    t.doneAt = at(6);
    struct Case {
        double at, position, tolerance;
    };
    // The finishing run starts where the polish leg stood, at 0.626, and covers the rest in 0.15
    // seconds. The zero tolerance on the last case demands exactly 1.
    for (Case c : {Case{6, 0.626, 0.001}, Case{6.05, 0.90, 0.005}, Case{6.1, 0.98, 0.005}, Case{6.15, 1, 0}})
        EXPECT_NEAR(position(t, c.at), c.position, c.tolerance) << c.at;
    // Reduced motion makes no finishing run.
    EXPECT_LT(position(t, 6.15, ProcessingProgress::Motion::reduced), 0.7);
}

TEST_F(ProcessingProgressTest, ShortExpectationsAndLatePolishStaysForward) {
    auto t = timeline();
    t.expectation.typicalTotal = 0.5;
    t.expectation.p90Total = 0.5;
    // Both expected totals are the same half second, yet the two marks land 0.05 seconds apart, so
    // the stretch between them keeps a length above zero.
    auto leg = ProcessingProgress::releaseLeg(t);
    EXPECT_NEAR(ProcessingProgress::position(leg, 1.25), 0.9, 1e-9);    // 0.9 moves to 1.25 s
    EXPECT_NEAR(ProcessingProgress::position(leg, 1.30), 0.975, 1e-9);  // 0.975 just after

    auto late = timeline();
    late.polishStartedAt = at(12);  // the bar is past 0.9 already
    // This local leg hides the fixture's release time for the rest of the test.
    auto release = ProcessingProgress::releaseLeg(late);
    auto polish = ProcessingProgress::eventLeg(late, release, 0.6);
    // With the usual 0.9 mark already behind the bar, the leg carries on at half its starting
    // rate, which keeps it moving forward.
    EXPECT_NEAR(ProcessingProgress::constantRate(polish, polish.typicalAt), polish.startRate / 2, 1e-12);
    EXPECT_GT(position(late, 13), position(late, 12));

    // The easing is fast at first: a quarter of the time covers about 0.61 of the way, and half of
    // it about 0.88.
    EXPECT_NEAR(ProcessingProgress::standardEase(0.25), 0.61, 0.01);
    EXPECT_NEAR(ProcessingProgress::standardEase(0.5), 0.88, 0.01);
}

}  // namespace
}  // namespace orvel::dictation
