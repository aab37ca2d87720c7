/*
 * Checks how the computing done for a dictation is measured and stored. A meter reads running
 * totals for the engine process and the machine, the difference of two readings gives joules and
 * GPU seconds, and a recorder takes one at the start and one at the finish and appends a sample to
 * a ledger kept as a JSON file. The tests replace the proc and powercap folders, the clock, the
 * pid and the work queue, so their numbers are exact. Recorder work has to be run through the
 * queue before the ledger is looked at.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/engineclient/local_compute.h"

namespace orvel::engineclient {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("orvel-engineclient-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Reads the exact bytes, so files can be compared character by character; a file that can't be
// opened gives an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The half second is exact in binary, so the date survives the trip through the file and still
// compares equal.
const runtime::WallTime kDate = LocalComputeLedger::fromReferenceSeconds(787'000'000.5);

// Five samples go in and two are kept. The ledger is destroyed before the file is read, and a
// second one then loads it from disk.
TEST(LocalComputeLedger, StartsEmptyAndKeepsEveryAcceptedSample) {
    const fs::path dir = scratch("ledger");
    {
        LocalComputeLedger ledger(dir);
        EXPECT_TRUE(ledger.samples().empty());
        ledger.append({kDate, "streaming", 4.5, 0.0, 0.0, 0});
        ledger.append({kDate, "wholeFile", 0.0, 1.0, 0.0, 0});           // no audio
        ledger.append({kDate, "wholeFile", 2.0, 1.0, std::nan(""), 0});  // not a number
        // Negative zero is not less than zero, so it is accepted, and it keeps its sign in the
        // file as -0.0.
        ledger.append({kDate, "wholeFile", 2.0, -0.0, 0.0, 1});          // negative zero passes
        ledger.append({kDate, "wholeFile", 2.0, 1.0, 0.0, -1});          // negative calls
    }
    // Pins the key order and the number format: whole doubles keep their ".0", while the call
    // count is a plain integer.
    const std::string file = readAll(dir / "local-compute.json");
    EXPECT_EQ(file, R"([{"date":787000000.5,"path":"streaming","audioSeconds":4.5,"engineCPUJoules":0.0,)"
                    R"("engineGPUSeconds":0.0,"polishCalls":0},)"
                    R"({"date":787000000.5,"path":"wholeFile","audioSeconds":2.0,"engineCPUJoules":-0.0,)"
                    R"("engineGPUSeconds":0.0,"polishCalls":1}])");
    LocalComputeLedger reopened(dir);
    ASSERT_EQ(reopened.samples().size(), 2u);
    EXPECT_EQ(reopened.samples()[0], (LocalComputeSample{kDate, "streaming", 4.5, 0.0, 0.0, 0}));
}

// The ledger is the user's own: written readable by them only, whatever the umask, over a file an
// earlier build left open to others.
TEST(LocalComputeLedger, WritesTheFileReadableByTheUserOnly) {
    const fs::path dir = scratch("ledger-mode");
    std::ofstream(dir / "local-compute.json") << "[]";
    fs::permissions(dir / "local-compute.json", fs::perms(0644));
    // Under this umask a newly created file would normally be readable by others, so the
    // owner-only mode must come from the ledger itself.
    const mode_t umask = ::umask(022);
    LocalComputeLedger(dir).append({kDate, "streaming", 4.5, 0.0, 0.0, 0});
    ::umask(umask);
    EXPECT_EQ(fs::status(dir / "local-compute.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(LocalComputeLedger(dir).samples().size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a scratch file was left";
}

TEST(LocalComputeLedger, LeavesADamagedFileUntouched) {
    // Three kinds of damage: a record without its "path", text that is not JSON, and an object
    // where the list should be.
    for (const std::string& damaged :
         {std::string(R"([{"date":1,"audioSeconds":1,"engineCPUJoules":0,"engineGPUSeconds":0,"polishCalls":0}])"),
          std::string("{not json"), std::string(R"({"date":1})")}) {
        const fs::path dir = scratch("damaged");
        std::ofstream(dir / "local-compute.json") << damaged;
        LocalComputeLedger ledger(dir);
        EXPECT_TRUE(ledger.samples().empty());
        // Appending must not replace the damaged file, whose content may still be recoverable.
        ledger.append({kDate, "streaming", 4.5, 1.0, 0.0, 0});
        EXPECT_EQ(readAll(dir / "local-compute.json"), damaged);
    }
}

// Pid, start time and counter range are fixed, so two readings belong to the same process unless a
// test changes one of them.
EngineComputeReading readingOf(std::uint64_t procTicks, std::uint64_t busyTicks,
                               std::optional<std::uint64_t> microjoules,
                               std::map<std::uint64_t, std::uint64_t> gpu = {}) {
    EngineComputeReading r;
    r.pid = 42;
    r.processStartTicks = 900;
    r.processCpuTicks = procTicks;
    r.busyCpuTicks = busyTicks;
    r.packageMicrojoules = microjoules;
    r.packageRangeMicrojoules = 262'143'328'850;
    r.gpuNanosByClient = std::move(gpu);
    return r;
}

TEST(EngineComputeReading, AttributesPackageEnergyByTheEnginesShareOfBusyTime) {
    const auto start = readingOf(100, 1000, 5'000'000, {{1, 500'000'000}, {2, 300}});
    // The package used 15 - 5 = 10 J while the engine had 50 of the 100 busy ticks, so 5 J are its
    // share.
    EXPECT_EQ(readingOf(150, 1100, 15'000'000).since(start), (EngineCompute{5.0, 0.0}));  // 10 J, half the busy time
    EXPECT_EQ(readingOf(150, 1100, std::nullopt).since(start),
              (EngineCompute{0.0, 0.0}));  // no counter: 0, never CPU time
    // The counter wrapped: 1,000,000 microjoules up to the end of its range and 1,000,000 after it
    // make 2 J. The engine had all 100 busy ticks, so the whole amount is its own.
    const auto wrapped = readingOf(200, 1100, 1'000'000).since(readingOf(100, 1000, 262'142'328'850));
    ASSERT_TRUE(wrapped);
    EXPECT_DOUBLE_EQ(wrapped->cpuJoules, 2.0);
    // A client that went down adds nothing; a new one adds its whole counter.
    const auto gpu = readingOf(150, 1100, 5'000'000, {{1, 400'000'000}, {3, 2'000'000'000}}).since(start);
    // Client 1 fell from 0.5 to 0.4 seconds and counts as 0, client 2 is gone, and new client 3
    // brings its full 2 seconds.
    EXPECT_DOUBLE_EQ(gpu->gpuSeconds, 2.0);

    auto otherProcess = readingOf(150, 1100, 15'000'000);
    otherProcess.pid = 43;
    EXPECT_EQ(otherProcess.since(start), std::nullopt);
    // The same pid with another start time is a different process, so the totals can't be
    // subtracted.
    auto reusedPid = readingOf(150, 1100, 15'000'000);
    reusedPid.processStartTicks = 901;
    EXPECT_EQ(reusedPid.since(start), std::nullopt);
    // The process total fell from 100 to 99 ticks, which gives no result rather than a negative
    // share.
    EXPECT_EQ(readingOf(99, 1100, 15'000'000).since(start), std::nullopt);
}

TEST(EngineComputeMeter, ReadsProcAndThePackageCounters) {
    const fs::path proc = scratch("proc");
    const fs::path powercap = scratch("powercap");
    fs::create_directories(proc / "77");
    // The name contains a space, so the fields must be counted from the closing bracket. User time
    // 130 and system time 20 make the 150 ticks expected below.
    std::ofstream(proc / "77/stat") << "77 (Orvel Engine) S 1 77 77 0 -1 4194560 1 0 0 0 130 20 0 0 20 0 9 0 5555 1 1";
    // Idle (5000) and I/O wait (40) are left out of the busy time; the other fields of the first
    // line add up to 1228.
    std::ofstream(proc / "stat") << "cpu  1000 10 200 5000 40 5 6 7 0 0\ncpu0 1 2 3\n";
    // The two packages are summed, 1000 + 500, and so are their ranges. Zone intel-rapl:0:0 is a
    // part of package 0 and would be counted twice.
    for (const auto& [zone, uj] : std::map<std::string, std::string>{
             {"intel-rapl:0", "1000"}, {"intel-rapl:1", "500"}, {"intel-rapl:0:0", "99999"}}) {
        fs::create_directories(powercap / zone);
        std::ofstream(powercap / zone / "energy_uj") << uj;
        std::ofstream(powercap / zone / "max_energy_range_uj") << "100000";
    }
    const auto reading = EngineComputeMeter::reading(77, proc, powercap);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->processCpuTicks, 150u);
    EXPECT_EQ(reading->processStartTicks, 5555u);
    EXPECT_EQ(reading->busyCpuTicks, 1000u + 10 + 200 + 5 + 6 + 7);
    EXPECT_EQ(reading->packageMicrojoules, 1500u);
    EXPECT_EQ(reading->packageRangeMicrojoules, 200000u);
    EXPECT_EQ(EngineComputeMeter::reading(78, proc, powercap), std::nullopt);
    EXPECT_TRUE(EngineComputeMeter::reading(getpid()).has_value());  // this machine's files parse too
}

// The callbacks read the fixture's fields when called, so a test steers the recorder by assigning
// to them. They capture this, so the fixture must not be moved or copied.
struct RecorderFixture {
    RecorderFixture() {
        LocalComputeRecorder::Options options;
        options.polishCalls = [this] { return polishCalls; };
        options.read = [this](std::int32_t pid) -> std::optional<EngineComputeReading> {
            if (!reading) return std::nullopt;
            auto r = *reading;
            r.pid = pid;
            return r;
        };
        options.now = [this] { return now; };
        // Queued work waits until the test calls runUntilIdle.
        options.queue = &queue;
        recorder = std::make_unique<LocalComputeRecorder>(
            ledger, [this] { return pid; }, options);
    }
    std::shared_ptr<LocalComputeLedger> ledger = std::make_shared<LocalComputeLedger>(scratch("recorder"));
    runtime::ManualExecutor queue;
    std::optional<std::int32_t> pid = 42;
    std::int64_t polishCalls = 0;
    std::optional<EngineComputeReading> reading = readingOf(100, 1000, 0, {{1, 0}});
    runtime::WallTime now = kDate;
    // Declared last so that it is destroyed first, while the fields its callbacks use still exist.
    std::unique_ptr<LocalComputeRecorder> recorder;
};

TEST(LocalComputeRecorder, MeasuresFromTheLatestStartToTheFinish) {
    RecorderFixture f;
    f.recorder->dictationFinished("streaming", 3.0);  // no start
    f.queue.runUntilIdle();
    EXPECT_TRUE(f.ledger->samples().empty());

    f.polishCalls = 5;
    f.recorder->dictationStarted();
    f.polishCalls = 7;
    f.reading = readingOf(200, 1200, 2'000'000, {{1, 0}});
    // Replaces the first start, so the sample counts from 7 polish calls and the reading set just
    // above.
    f.recorder->dictationStarted();
    f.queue.runUntilIdle();
    f.polishCalls = 9;
    f.now += 10s;
    f.reading = readingOf(250, 1300, 6'000'000, {{1, 10'900'000'000}});
    f.recorder->dictationFinished("wholeFile", 9.5);
    f.queue.runUntilIdle();
    ASSERT_EQ(f.ledger->samples().size(), 1u);
    // Measured from the second start: 4 J times 50 of 100 busy ticks gives 2 J, and 9 - 7 gives 2
    // calls. The 10.9 GPU seconds are accepted although just 10 seconds passed, so a small excess
    // is tolerated.
    EXPECT_EQ(f.ledger->samples()[0], (LocalComputeSample{kDate + 10s, "wholeFile", 9.5, 2.0, 10.9, 2}));

    f.recorder->dictationFinished("wholeFile", 9.5);  // the start was used up
    f.queue.runUntilIdle();
    EXPECT_EQ(f.ledger->samples().size(), 1u);
}

TEST(LocalComputeRecorder, RecordsNothingForARestartedEngineOrImplausibleGpuTime) {
    RecorderFixture f;
    f.recorder->dictationStarted();
    // The engine was replaced between start and finish, so there is no common process to measure.
    f.pid = 43;
    f.recorder->dictationFinished("streaming", 2.0);
    f.queue.runUntilIdle();
    EXPECT_TRUE(f.ledger->samples().empty());

    f.recorder->dictationStarted();
    f.queue.runUntilIdle();
    f.now += 10s;
    // 11.5 GPU seconds in 10 seconds is refused, where 10.9 passed in the test above.
    f.reading = readingOf(100, 1000, 0, {{1, 11'500'000'000}});
    f.recorder->dictationFinished("streaming", 2.0);
    f.queue.runUntilIdle();
    EXPECT_TRUE(f.ledger->samples().empty());

    // Without an engine pid there is nothing to read, and the dictation leaves no sample.
    f.pid.reset();
    f.recorder->dictationStarted();
    f.recorder->dictationFinished("streaming", 2.0);
    f.queue.runUntilIdle();
    EXPECT_TRUE(f.ledger->samples().empty());
}

}  // namespace
}  // namespace orvel::engineclient
