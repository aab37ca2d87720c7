// The client's background work belongs to the owner it is given: the quit's bounded drain waits for
// an identity probe still talking to the engine, and work offered once the drain has begun is
// refused without leaving a warm-up counted forever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/tests/fake_engine_server.h"

namespace orvel::engineclient {
namespace {

using testing::FakeEngineServer;

std::shared_ptr<EngineClient> ownedClient(int port, const std::shared_ptr<runtime::WorkerThreads>& workers) {
    EngineClient::Options options;
    options.portCandidates = {port};
    options.background = runtime::WorkerThreads::runner(workers);
    return EngineClient::make(std::make_shared<CurlHttpTransport>(), nullptr, options);
}

TEST(EngineClientOwner, TheQuitDrainWaitsForAnIdentityProbeStillRunning) {
    FakeEngineServer engine;
    std::promise<void> probeArrived;
    std::atomic<bool> arrived{false};
    engine.health = [&](const httplib::Request&, httplib::Response& res) {
        if (!arrived.exchange(true)) probeArrived.set_value();
        // Slow enough that a drain which did not wait would return long before the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        res.set_content(engine.healthBody, "application/json");
    };
    auto workers = std::make_shared<runtime::WorkerThreads>();
    auto client = ownedClient(engine.port, workers);
    std::atomic<bool> answered{false};
    client->identity(engine.port, [&](std::optional<EngineIdentity> identity) { answered = identity.has_value(); });
    probeArrived.get_future().wait();

    EXPECT_TRUE(workers->drain(std::chrono::seconds(5), nullptr));
    EXPECT_TRUE(answered) << "the drain returned while the probe was still running";
}

TEST(EngineClientOwner, WorkOfferedAfterTheDrainBeganIsRefusedAndReleased) {
    FakeEngineServer engine;
    auto workers = std::make_shared<runtime::WorkerThreads>();
    auto client = ownedClient(engine.port, workers);
    workers->drain();

    bool answered = false;
    client->identity(engine.port, [&](std::optional<EngineIdentity>) { answered = true; });
    client->warmUp();
    client->waitForWarmUps();  // returns: the refused warm-up no longer counts
    EXPECT_FALSE(answered);
    EXPECT_EQ(engine.healthHits, 0);
    EXPECT_EQ(engine.warmupHits, 0);
}

}  // namespace
}  // namespace orvel::engineclient
