/*
 * Drives the engine manager through start, adoption, crash, restart, loss and shutdown, and checks
 * its state, its event lines and the engines it spawned or ended. One fake world is shared by the
 * fake spawner, health checker and terminator: a test sets what answers and which ports are taken,
 * calls the manager, then runs or advances the executor, whose virtual clock makes waits of
 * seconds cost nothing. Nothing moves on its own, so a test must run the executor before it reads
 * most results. Two tests probe real sockets instead of the fake ports, and the last one uses a
 * real main loop with worker threads.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "app/engineclient/engine_lifecycle_manager.h"
#include "app/runtime/worker_threads.h"
#include "app/engineclient/tests/lifecycle_fakes.h"
#include "testsupport/log_capture.h"
#include "testsupport/loopback.h"
#include "testsupport/other_account.h"

namespace orvel::engineclient {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The manager expects this build and the fake spawner is given the same one. An engine answering
// with another string, such as the 56 variant below, counts as foreign.
const std::string kBuild = "57@/opt/Orvel.app";

// Each rebuild makes a new world, spawner, terminator and manager, while the executor, events,
// holders and readyCalls carry over. A test that rebuilds midway must therefore clear those it
// checks again.
class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override { rebuild(); }

    // With realBindTest the two port hooks stay unset, which leaves the manager to its own checks
    // of the machine's ports; the fake world knows nothing of ports bound by a test.
    void rebuild(std::vector<int> ports = {8765, 8766, 8767}, bool realBindTest = false) {
        world = std::make_shared<FakeWorld>();
        spawner = std::make_shared<FakeSpawner>(executor, world, kBuild);
        terminator = std::make_shared<FakeTerminator>(world);
        EngineLifecycleManager::Dependencies deps;
        deps.spawner = spawner;
        deps.healthChecker = std::make_shared<FakeHealthChecker>(world);
        deps.environmentProvider = std::make_shared<FakeEnvironment>();
        deps.expectedBuildID = kBuild;
        deps.terminator = terminator;
        deps.portCandidates = std::move(ports);
        // Both hooks write into the fixture, so the counts and lines of successive managers run on
        // in the same places.
        deps.onEngineReady = [this] { ++readyCalls; };
        deps.eventLogger = [this](const std::string& line) { events.push_back(line); };
        // The probe holds the world this manager was built with, even after a later rebuild puts
        // another one in the member.
        auto w = world;
        if (!realBindTest) {
            deps.portAvailable = [w](int port) { return !w->taken.count(port); };
            // The map is read when the manager asks, so a test may fill it after rebuild. A taken
            // port missing from it has an unknown owner.
            deps.portHolder = [this](int port) -> std::optional<unsigned> {
                const auto it = holders.find(port);
                return it == holders.end() ? std::nullopt : std::optional<unsigned>(it->second);
            };
        }
        manager = EngineLifecycleManager::make(executor, std::move(deps));
    }

    // Runs ensureRunning to its end on the virtual clock.
    std::optional<bool> ensure(std::chrono::nanoseconds within = 0s) {
        // An empty result means the callback has not run, false that the start failed. The
        // callback writes to this local, so use the helper only where the answer comes before it
        // returns; tests with a later answer keep their own variable.
        std::optional<bool> result;
        manager->ensureRunning([&](bool ok) { result = ok; });
        executor.runUntilIdle();
        // With the default of zero only work that is already due is run; pauses between retries
        // need a longer time here.
        if (within > 0s) executor.advance(within);
        return result;
    }

    using Generation = EngineLifecycleControlling::Generation;
    // The engine now running, by ensureEngine or after a loss of `lost`; nothing when not answered yet.
    std::optional<std::optional<Generation>> engine() {
        // The outer optional tells whether the callback ran, the inner one whether it brought an
        // engine. Callers check both before they take the generation out with two dereferences.
        std::optional<std::optional<Generation>> answer;
        manager->ensureEngine([&](std::optional<Generation> generation) { answer = generation; });
        executor.runUntilIdle();
        return answer;
    }
    // The answer may come only when the caller advances the clock later, so it lives with the
    // caller and must outlast the wait.
    void replaceLost(Generation lost, std::optional<std::optional<Generation>>& answer) {
        manager->replaceLostEngine(lost, [&answer](std::optional<Generation> generation) { answer = generation; });
        executor.runUntilIdle();
    }

    // Declared first and so destroyed last: the spawner and the manager both put their work on it.
    runtime::ManualExecutor executor;
    std::shared_ptr<FakeWorld> world;
    std::shared_ptr<FakeSpawner> spawner;
    std::shared_ptr<FakeTerminator> terminator;
    std::shared_ptr<EngineLifecycleManager> manager;
    std::vector<std::string> events;
    std::map<int, unsigned> holders;  // the owners of what listens on taken ports
    int readyCalls = 0;
};

// Both requests are made before the executor runs, so the second joins the attempt of the first:
// one spawn, one ready call, two answers. Port 8765 is taken but answers no health check, so it is
// neither adopted nor used, and the spawn goes to 8766.
TEST_F(LifecycleTest, SpawnsOnTheFirstFreePortWarmsOnceAndSharesOneAttempt) {
    world->taken.insert(8765);  // a silent listener
    std::optional<bool> first, second;
    manager->ensureRunning([&](bool ok) { first = ok; });
    manager->ensureRunning([&](bool ok) { second = ok; });
    executor.runUntilIdle();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    ASSERT_EQ(spawner->spawns.size(), 1u);
    EXPECT_EQ(spawner->spawns[0].port, 8766);
    EXPECT_EQ(manager->state(), EngineState::healthy());
    EXPECT_EQ(events, std::vector<std::string>{"lifecycle: spawn healthy pid=1000 port=8766"});
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(manager->enginePID(), 1000);

    // With a healthy engine a further request is answered true without another spawn or ready
    // call.
    EXPECT_EQ(ensure(), true);
    EXPECT_EQ(spawner->spawns.size(), 1u);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(LifecycleTest, AdoptsOrEndsWhatAlreadyListensByItsBuild) {
    // An engine that listens has to be entered twice: in answering for the health check and in
    // taken for the port probe. Each row sets either adoptedPort or spawnPort, not both.
    struct Case {
        const char* name;
        std::map<int, EngineIdentity> answering;
        std::set<int> taken;
        std::optional<int> adoptedPort;
        std::vector<std::int32_t> ended;
        std::optional<int> spawnPort;
        std::vector<std::string> events;
    };
    // The reported build decides first, then the pid. Build 56 with pid 66 is ended, which frees
    // 8765 for the spawn; the same build without a pid cannot be ended, so 8765 stays taken and
    // the spawn moves on to 8766. An engine that reports no build is adopted, and its unknown pid
    // is logged as -1.
    const Case cases[] = {
        {"same build on the second port",
         {{8766, {kBuild, 77}}},
         {8766},
         8766,
         {},
         std::nullopt,
         {"lifecycle: adopted healthy engine on port 8766 (pid=77)"}},
        {"no build reported",
         {{8765, {std::nullopt, std::nullopt}}},
         {8765},
         8765,
         {},
         std::nullopt,
         {"lifecycle: adopted healthy engine on port 8765 (pid=-1)"}},
        {"another build with a pid is ended, its port reused",
         {{8765, {"56@/opt/Orvel.app", 66}}},
         {8765},
         std::nullopt,
         {66},
         8765,
         {"lifecycle: spawn healthy pid=1000 port=8765"}},
        {"another build without a pid is left alone",
         {{8765, {"56@/opt/Orvel.app", std::nullopt}}},
         {8765},
         std::nullopt,
         {},
         8766,
         {"lifecycle: spawn healthy pid=1000 port=8766"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        events.clear();
        readyCalls = 0;
        world->answering = c.answering;
        world->taken = c.taken;
        EXPECT_EQ(ensure(), true);
        EXPECT_EQ(manager->state(), EngineState::healthy());
        if (c.adoptedPort) {
            EXPECT_EQ(manager->resolvedPort(), *c.adoptedPort);
        }
        // Comparing the whole list also proves that nothing was ended in the rows that expect
        // none.
        std::vector<std::int32_t> ended;
        for (const auto& [pid, grace] : terminator->ended) {
            ended.push_back(pid);
            EXPECT_EQ(grace, 2.0);
        }
        EXPECT_EQ(ended, c.ended);
        if (c.spawnPort) {
            ASSERT_EQ(spawner->spawns.size(), 1u);
            EXPECT_EQ(spawner->spawns[0].port, *c.spawnPort);
        } else {
            EXPECT_TRUE(spawner->spawns.empty());
        }
        EXPECT_EQ(readyCalls, c.spawnPort ? 1 : 0);  // an adopted engine is not warmed
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(LifecycleTest, NoFreePortFailsWithTheCandidateListNamingOtherAccountsThatHoldThem) {
    // The ids are derived from the running account, so the test holds under whichever account runs
    // it. That other is lower than third matters for the order expected in the last row.
    const unsigned own = ::geteuid(), other = own + 1000, third = own + 2000;
    struct Case {
        std::map<int, unsigned> holders;
        EngineState state;
    };
    // Ports held by the own account or by an unknown owner add nothing to the message. In the last
    // row third holds 8765 and other holds 8767, yet other comes first: the groups are sorted by
    // uid, not by port, and 8766 is left out because it is the account's own.
    const Case cases[] = {
        {{}, EngineState::failed("No available port among candidates [8765, 8766, 8767]")},
        {{{8765, own}, {8766, own}}, EngineState::failed("No available port among candidates [8765, 8766, 8767]")},
        {{{8765, other}, {8766, other}, {8767, other}},
         EngineState::failed("No available port among candidates [8765, 8766, 8767] -- held by another account: uid " +
                                 std::to_string(other) + " on [8765, 8766, 8767]",
                             {other})},
        {{{8765, third}, {8766, own}, {8767, other}},
         EngineState::failed("No available port among candidates [8765, 8766, 8767] -- held by another account: uid " +
                                 std::to_string(other) + " on [8767]; uid " + std::to_string(third) + " on [8765]",
                             {other, third})},
    };
    for (const Case& c : cases) {
        rebuild();
        world->taken = {8765, 8766, 8767};
        holders = c.holders;
        EXPECT_EQ(ensure(), false);
        EXPECT_EQ(manager->state(), c.state);
        EXPECT_TRUE(spawner->spawns.empty());
    }
}

// Another account's program on every candidate port, over real sockets: the failure names it.
TEST_F(LifecycleTest, AnotherAccountsListenersOnEveryPortAreNamedByUid) {
    // Needs a second account that this process can switch to; where there is none the test is
    // skipped with the reason.
    const auto& other = testsupport::OtherAccount::find();
    if (!other) GTEST_SKIP() << other.whyNot();
    // The child sends its port numbers through ready. The hold pipe carries no data: the child
    // blocks on it until the test closes the write end.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    // The child leaves only through _exit. Returning from here would run the remaining tests a
    // second time in the copied process.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // The switch comes before the sockets are made, so that they belong to the other account.
        if (!other.enter()) ::_exit(2);
        // The descriptors are left open on purpose: they must go on listening until the child
        // exits.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // The port stays zero, so the kernel picks a free one at bind and getsockname then
            // tells which.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
                ::_exit(3);
            socklen_t length = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            const int port = ntohs(address.sin_port);
            [[maybe_unused]] const auto written = ::write(ready[1], &port, sizeof port);
        }
        // The read returns at end of file, which comes only once every write end is closed; that
        // is why the child closed its own copy of hold[1] first.
        char byte;
        [[maybe_unused]] const auto read = ::read(hold[0], &byte, 1);  // until the test has looked
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    std::vector<int> ports(3);
    // If the child gave up early, its end of the pipe is closed and the read returns 0, so the
    // test fails here instead of hanging. This relies on the parent having closed ready[1].
    for (int& port : ports) ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(ready[0]);
    rebuild(ports, true);
    EXPECT_EQ(ensure(), false);
    // One account holds all three ports, so the full list appears twice: as the candidates and as
    // the ports of that uid.
    EXPECT_EQ(manager->state(),
              EngineState::failed("No available port among candidates " + EngineLifecycleManager::candidateList(ports) +
                                      " -- held by another account: uid " + std::to_string(other.uid()) + " on " +
                                      EngineLifecycleManager::candidateList(ports),
                                  {other.uid()}));
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
}

TEST_F(LifecycleTest, SixSilentListenersOnRealSocketsLeaveNoPort) {
    // The listeners are kept here because each must hold its port throughout the start attempt.
    std::vector<std::unique_ptr<testsupport::SilentListener>> listeners;
    std::vector<int> ports;
    for (int i = 0; i < 6; ++i) {
        listeners.push_back(std::make_unique<testsupport::SilentListener>());
        ASSERT_NE(listeners.back()->port(), 0);
        ports.push_back(listeners.back()->port());
    }
    rebuild(ports, true);
    EXPECT_EQ(ensure(), false);
    // The listeners belong to the account running the test, so the message names no uid.
    EXPECT_EQ(manager->state(), EngineState::failed("No available port among candidates " +
                                                    EngineLifecycleManager::candidateList(ports)));
    // Once the sockets are closed the same port counts as available, which shows that the
    // listeners alone caused the refusal.
    listeners.clear();
    EXPECT_TRUE(EngineLifecycleManager::isPortAvailable(ports[0]));
    EXPECT_EQ(EngineLifecycleManager::candidateList({8765, 8766, 8767, 8768, 8769, 8770}),
              "[8765, 8766, 8767, 8768, 8769, 8770]");
}

TEST_F(LifecycleTest, RestartsAfterOneTwoFourEightSixteenSecondsThenGivesUp) {
    // Each spawn exits at once and none turns healthy, so nothing resets the count of restarts.
    spawner->crashesAtOnce = true;
    spawner->becomesHealthy = false;
    std::optional<bool> firstAttempt;
    manager->ensureRunning([&](bool ok) { firstAttempt = ok; });
    executor.runUntilIdle();
    ASSERT_EQ(spawner->spawns.size(), 1u);
    const std::uint64_t delays[] = {1, 2, 4, 8, 16};
    // Each delay is approached to within a millisecond. For i = 2 the clock moves 3.999 s and
    // three spawns remain; one more millisecond brings the fourth. The five delays add up to 31 s
    // and, with the first start, to six spawns.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(manager->state(), EngineState::starting());
        executor.advance(std::chrono::seconds(delays[i]) - 1ms);
        EXPECT_EQ(spawner->spawns.size(), i + 1) << "restart " << i + 1 << " came early";
        executor.advance(1ms);
        EXPECT_EQ(spawner->spawns.size(), i + 2) << "restart " << i + 1 << " did not come";
    }
    EXPECT_EQ(firstAttempt, false);  // the crash ended the attempt that waited for health
    const std::string exhausted = "Engine sidecar exited repeatedly; exhausted 5 restart attempts this session";
    EXPECT_EQ(manager->state(), EngineState::failed(exhausted));
    // The fake gives out pids in sequence from 1000, so the fifth engine to crash is 1004. The
    // crash of the sixth starts no delay and logs the final line instead.
    EXPECT_EQ(events.front(), "lifecycle: engine exited unexpectedly (pid=1000) — restart 1/5 in 1s");
    EXPECT_EQ(events[4], "lifecycle: engine exited unexpectedly (pid=1004) — restart 5/5 in 16s");
    EXPECT_EQ(events.back(), "lifecycle: engine exited repeatedly — 5 restart attempts exhausted, giving up");
    // After giving up no timer is left, and an ordinary request is refused without a spawn.
    executor.advance(60s);
    EXPECT_EQ(spawner->spawns.size(), 6u);
    EXPECT_EQ(ensure(), false);
    EXPECT_EQ(spawner->spawns.size(), 6u);
}

TEST_F(LifecycleTest, AHealthyStartResetsTheBackOff) {
    EXPECT_EQ(ensure(), true);
    // Seven crashes are more than the five restarts allowed in a row, so this passes only if each
    // healthy start clears the count.
    for (int crash = 0; crash < 7; ++crash) {
        spawner->crash(spawner->spawns.size() - 1);
        executor.runUntilIdle();
        EXPECT_EQ(manager->state(), EngineState::starting());
        // One second is the first delay. Without the reset the second crash would need two
        // seconds, and the state would still be starting here.
        executor.advance(1s);
        EXPECT_EQ(manager->state(), EngineState::healthy()) << "crash " << crash;
    }
    // One first start and seven restarts, each with its own ready call.
    EXPECT_EQ(spawner->spawns.size(), 8u);
    EXPECT_EQ(readyCalls, 8);
}

TEST_F(LifecycleTest, ASilentSpawnIsEndedAfterThirtySeconds) {
    spawner->becomesHealthy = false;
    std::optional<bool> result;
    manager->ensureRunning([&](bool ok) { result = ok; });
    executor.runUntilIdle();
    // The two looks, at 29.9 s and 30.2 s, lie on either side of the thirty-second limit.
    executor.advance(29900ms);
    EXPECT_FALSE(result.has_value());
    executor.advance(300ms);
    EXPECT_EQ(result, false);
    EXPECT_EQ(manager->state(),
              EngineState::failed("Engine did not answer its health check before the startup timeout elapsed"));
    // The engine is ended through its own handle and then forgotten, so no pid is reported
    // afterwards.
    EXPECT_EQ(spawner->spawns[0].handle->terminatedWithGrace, 2.0);
    EXPECT_EQ(manager->enginePID(), std::nullopt);
}

TEST_F(LifecycleTest, AMissingEngineFileFailsTheLaunchWithItsPath) {
    // A failed launch is not treated like a crash: the state is failed as soon as the executor is
    // idle, and no restart is waited for.
    spawner->missing = "/opt/Orvel.app/Contents/Resources/engine-runtime/bin/OrvelEngine";
    EXPECT_EQ(ensure(), false);
    EXPECT_EQ(manager->state(),
              EngineState::failed("Failed to launch engine process: Orvel is missing part of its "
                                  "engine: /opt/Orvel.app/Contents/Resources/engine-runtime/bin/OrvelEngine"));
}

TEST_F(LifecycleTest, ForceRestartEndsWhatItMayAndStartsAgain) {
    // With no engine in use it only starts one.
    std::vector<EngineState> seen;
    manager->observeState([&](const EngineState& state) { seen.push_back(state); });
    bool started = false;
    manager->forceRestart("streaming stall 50s (ticket 186)", [&] { started = true; });
    executor.runUntilIdle();
    EXPECT_TRUE(started);
    // The list must match exactly, so the observer hears the two changes and is not called with
    // the current state when it registers.
    EXPECT_EQ(seen, (std::vector<EngineState>{EngineState::starting(), EngineState::healthy()}));
    rebuild();
    // The events of the first part are dropped so that the index below counts from this manager:
    // entry 0 is its healthy spawn, entry 1 the forced restart.
    events.clear();

    EXPECT_EQ(ensure(), true);
    bool restarted = false;
    manager->forceRestart("worker stall 47s on _decode (ticket 190)", [&] { restarted = true; });
    executor.runUntilIdle();
    EXPECT_TRUE(restarted);
    EXPECT_EQ(spawner->spawns[0].handle->terminatedWithGrace, 2.0);
    EXPECT_EQ(spawner->spawns.size(), 2u);
    EXPECT_EQ(manager->state(), EngineState::healthy());
    EXPECT_EQ(events[1], "lifecycle: force restart — worker stall 47s on _decode (ticket 190)");

    // An engine that reported no build is only walked away from, and adopted again while it answers.
    rebuild();
    // The pid is known here, but without a build that alone does not entitle the manager to end
    // the process.
    world->answering[8765] = {std::nullopt, 88};
    world->taken = {8765};
    EXPECT_EQ(ensure(), true);
    manager->forceRestart("streaming stall 50s (ticket 186)", [] {});
    executor.runUntilIdle();
    EXPECT_TRUE(terminator->ended.empty());
    EXPECT_TRUE(spawner->spawns.empty());
    EXPECT_EQ(manager->state(), EngineState::healthy());
    manager->shutdown();
    EXPECT_TRUE(terminator->ended.empty());  // left running at quit too
}

TEST_F(LifecycleTest, AnAdoptedEngineThatFallsSilentStallsOrIsReplaced) {
    world->answering[8765] = {kBuild, 77};
    world->taken = {8765};
    EXPECT_EQ(ensure(), true);
    world->answering.clear();  // silent, still holding its port
    std::optional<bool> result;
    manager->ensureRunning([&](bool ok) { result = ok; });
    executor.runUntilIdle();
    // The verdict falls within these 600 ms of virtual time. As the port is still held, the state
    // becomes stalled and names it, and no second engine is started beside the silent one.
    executor.advance(600ms);
    EXPECT_EQ(result, false);
    EXPECT_EQ(manager->state(), EngineState::stalled(8765));
    EXPECT_TRUE(spawner->spawns.empty());

    // A silent engine whose port is free again can be replaced, and the new one takes the same
    // port.
    world->taken.clear();  // now gone for good
    EXPECT_EQ(ensure(600ms), true);
    ASSERT_EQ(spawner->spawns.size(), 1u);
    EXPECT_EQ(spawner->spawns[0].port, 8765);
}

TEST_F(LifecycleTest, ShutdownEndsOwnedAndSameBuildEnginesAndStopsStarting) {
    EXPECT_EQ(ensure(), true);
    manager->shutdown();
    EXPECT_EQ(spawner->spawns[0].handle->terminatedWithGrace, 2.0);
    EXPECT_EQ(manager->state(), EngineState::stopped());
    // Shutdown is final: later requests are refused, and a forced restart calls its completion
    // directly, before the executor is run again, without starting anything.
    EXPECT_EQ(ensure(), false);
    bool restarted = false;
    manager->forceRestart("x", [&] { restarted = true; });
    EXPECT_TRUE(restarted);
    EXPECT_EQ(spawner->spawns.size(), 1u);

    rebuild();
    world->answering[8765] = {kBuild, 77};
    world->taken = {8765};
    EXPECT_EQ(ensure(), true);
    manager->shutdown();
    // An adopted engine has no process handle, so it is ended by pid through the terminator.
    ASSERT_EQ(terminator->ended.size(), 1u);
    EXPECT_EQ(terminator->ended[0].first, 77);

    // A shutdown while a spawned engine is still starting ends it; its waiters hear false.
    rebuild();
    spawner->becomesHealthy = false;
    std::optional<bool> result;
    manager->ensureRunning([&](bool ok) { result = ok; });
    executor.runUntilIdle();
    // One second is well inside the startup limit, so the shutdown meets an attempt that is still
    // waiting for health.
    executor.advance(1s);
    manager->shutdown();
    executor.advance(1s);
    EXPECT_EQ(result, false);
    EXPECT_EQ(spawner->spawns[0].handle->terminatedWithGrace, 2.0);
    // A minute of virtual time shows that neither a restart nor the startup timeout is left to
    // act.
    executor.advance(60s);
    EXPECT_EQ(spawner->spawns.size(), 1u);
}

// A request that met an engine loss is sent again only to an engine seen alive since: one still
// answering was only cut off and is kept; a killed one whose exit is not yet seen (its waiter runs
// late on a busy machine) is waited for, and the engine started in its place is answered.
TEST_F(LifecycleTest, ALostEngineIsAnsweredOnlyOnceSeenAliveOrReplaced) {
    const auto first = engine();
    ASSERT_TRUE(first && *first);
    const Generation lost = **first;
    std::optional<std::optional<Generation>> answer;
    // The engine still answers, so the same generation comes back and nothing is spawned.
    replaceLost(lost, answer);
    EXPECT_EQ(answer, std::optional<std::optional<Generation>>(lost)) << "an engine still answering is kept";
    EXPECT_EQ(spawner->spawns.size(), 1u);

    // From here the engine no longer answers, but its exit is reported only by noticeExit further
    // down; the gap between the two is what is tested.
    spawner->die(0);
    answer.reset();
    replaceLost(lost, answer);
    executor.advance(3s);
    EXPECT_FALSE(answer) << "answered before the lost engine's exit was seen";
    EXPECT_EQ(spawner->spawns.size(), 1u);
    spawner->noticeExit(0);
    executor.runUntilIdle();
    executor.advance(1s);  // the first restart's delay
    ASSERT_TRUE(answer && *answer);
    EXPECT_NE(**answer, lost);
    ASSERT_EQ(spawner->spawns.size(), 2u);
    EXPECT_TRUE(spawner->spawns[1].handle->isRunning());
    // Told of the same loss once more, the lifecycle names the engine now running.
    const auto replaced = answer;
    answer.reset();
    // The generation given is no longer the current one, so the answer is the running engine and
    // it is not restarted again.
    replaceLost(lost, answer);
    EXPECT_EQ(answer, replaced);
}

// The handle has seen the engine end (its waiter has run) but the exit notice is still on its way: a
// start asked for meanwhile, and overtaken by the notice, is answered by the restart.
TEST_F(LifecycleTest, AStartAskedForBeforeAnEndedEnginesExitNoticeIsAnsweredByTheRestart) {
    ASSERT_EQ(ensure(), true);
    spawner->die(0);
    spawner->spawns[0].handle->running = false;
    std::optional<bool> answer;
    // The order matters: the request goes first, the notice second, and only then does the
    // executor run, so the notice meets a start under way.
    manager->ensureRunning([&](bool ok) { answer = ok; });
    spawner->noticeExit(0);  // comes while the start looks for a free port
    executor.runUntilIdle();
    // The waiter is not told false because of the exit. It is carried over to the restart, which
    // also means that just one further engine is spawned.
    EXPECT_FALSE(answer);
    EXPECT_EQ(spawner->spawns.size(), 1u);
    executor.advance(1s);  // the first restart's delay
    EXPECT_EQ(answer, true);
    EXPECT_EQ(spawner->spawns.size(), 2u);
}

TEST_F(LifecycleTest, ALostEngineNeitherAnsweringNorSeenToExitEndsTheWaitWithoutAnEngine) {
    testsupport::LogCapture logs;
    const auto first = engine();
    ASSERT_TRUE(first && *first);
    spawner->die(0);
    std::optional<std::optional<Generation>> answer;
    replaceLost(**first, answer);
    // The limit is ten seconds: at 9.5 s the wait must still be open, at 10.5 s it must have
    // ended.
    executor.advance(runtime::toDuration(EngineLifecycleManager::kLossNoticeLimit) - 500ms);
    EXPECT_FALSE(answer);
    executor.advance(1s);
    // The expected value is a set outer optional around an empty inner one: answered, but with no
    // engine. A plain empty optional would mean not answered at all.
    EXPECT_EQ(answer, std::make_optional(std::optional<Generation>())) << "answered with an engine, or not at all";
    // No replacement is started as long as the exit has not been seen.
    EXPECT_EQ(spawner->spawns.size(), 1u);
    EXPECT_TRUE(logs.has("Engine on port 8765 neither answers nor was seen to exit 10s after a lost request"));

    // Shut down meanwhile: the wait ends at its next look, without an engine.
    rebuild();
    const auto again = engine();
    ASSERT_TRUE(again && *again);
    spawner->die(0);
    answer.reset();
    replaceLost(**again, answer);
    manager->shutdown();
    executor.advance(1s);
    EXPECT_EQ(answer, std::make_optional(std::optional<Generation>())) << "answered with an engine, or not at all";
}

// The quit path over the real main loop and worker threads: one worker waits in a start attempt
// whose engine never answers, another asks only after the loop has stopped (its request is never
// run). Shutdown answers both without the loop; the bounded drain then returns at once.
TEST(LifecycleAtQuit, ShutdownAnswersWorkersWaitingOnAStoppedLoop) {
    runtime::MainLoop loop;
    auto world = std::make_shared<FakeWorld>();
    auto spawner = std::make_shared<FakeSpawner>(loop, world, kBuild);
    spawner->becomesHealthy = false;
    EngineLifecycleManager::Dependencies deps;
    deps.spawner = spawner;
    deps.healthChecker = std::make_shared<FakeHealthChecker>(world);
    deps.environmentProvider = std::make_shared<FakeEnvironment>();
    deps.expectedBuildID = kBuild;
    deps.terminator = std::make_shared<FakeTerminator>(world);
    deps.portCandidates = {8765};
    // The manager has to work without an event logger.
    deps.eventLogger = nullptr;
    deps.portAvailable = [](int) { return true; };
    auto manager = EngineLifecycleManager::make(loop, std::move(deps));

    runtime::WorkerThreads workers;
    // -1 means not answered yet; a worker stores 0 for false and 1 for true, so a worker that
    // never returned cannot pass for a refusal.
    std::atomic<int> first{-1}, second{-1};
    ASSERT_TRUE(workers.start([&] { first = manager->ensureRunningAndWait(); }));
    // The loop runs until the engine has been spawned and the attempt waits for its health.
    std::function<void()> untilSpawned = [&] {
        if (!spawner->spawns.empty()) return loop.quit();
        loop.postAfter(5ms, untilSpawned);
    };
    loop.post(untilSpawned);
    loop.run();
    ASSERT_EQ(spawner->spawns.size(), 1u);
    // Started only after run has returned, so whatever this worker posts to the loop stays there.
    ASSERT_TRUE(workers.start([&] { second = manager->ensureRunningAndWait(); }));
    while (workers.runningCount() < 2) std::this_thread::yield();

    manager->shutdown();
    // A drain that returns false after three seconds means that a worker is still blocked. The
    // answers are read only after it, when both workers have stored theirs.
    EXPECT_TRUE(workers.drain(std::chrono::seconds(3), nullptr)) << "a worker still waits for the stopped loop";
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
}

}  // namespace
}  // namespace orvel::engineclient
