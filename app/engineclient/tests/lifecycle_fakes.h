// Fakes of the lifecycle manager's collaborators: engines that answer, crash or stay silent on cue.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/engineclient/engine_lifecycle_manager.h"

namespace orvel::engineclient::testing {

class FakeHandle final : public EngineProcessHandle {
public:
    explicit FakeHandle(std::int32_t pid) : pid_(pid) {}
    std::int32_t pid() const override { return pid_; }
    bool isRunning() const override { return running; }
    // Records the grace, reads as ended from then on, and lets onEnd free the port. The exit
    // callback is not called from here.
    void terminate(double grace) override {
        terminatedWithGrace = grace;
        running = false;
        if (onEnd) onEnd();
    }
    bool running = true;
    std::function<void()> onEnd;
    // Stays empty unless terminate was called, which tells an engine that was stopped from one
    // that crashed.
    std::optional<double> terminatedWithGrace;

private:
    std::int32_t pid_;
};

// The state of the ports, shared by the fakes below so that a spawn, crash or termination shows up
// in the next probe. Answering and taken are kept apart, so a port can be held by something that
// gives no identity.
struct FakeWorld {
    std::map<int, EngineIdentity> answering;  // what each port's health route says
    std::set<int> taken;                      // ports whose bind test fails
    std::vector<int> probes;
};

class FakeHealthChecker final : public EngineHealthChecking {
public:
    explicit FakeHealthChecker(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
    // Records the probe and answers before it returns; a port that nothing answers on gives
    // nullopt.
    void identity(int port, std::function<void(std::optional<EngineIdentity>)> done) override {
        world_->probes.push_back(port);
        const auto it = world_->answering.find(port);
        done(it == world_->answering.end() ? std::nullopt : std::optional<EngineIdentity>(it->second));
    }

private:
    std::shared_ptr<FakeWorld> world_;
};

class FakeSpawner final : public EngineProcessSpawning {
public:
    FakeSpawner(runtime::Executor& executor, std::shared_ptr<FakeWorld> world, std::string build)
        : executor_(executor), world_(std::move(world)), build_(std::move(build)) {}

    EngineSpawnResult spawn(const std::map<std::string, std::string>& environment, EngineExitCallback onExit) override {
        // A missing engine gives a null handle and the error, and is neither recorded as a spawn
        // nor given a pid.
        if (missing) return {nullptr, {EngineSpawnError::Kind::engineMissing, *missing}};
        auto handle = std::make_shared<FakeHandle>(nextPid++);
        const int port = std::stoi(environment.at("ORVEL_ENGINE_PORT"));
        spawns.push_back({handle, port, onExit, environment});
        // Captures the shared world and the port, not the spawner, so a handle that outlives the
        // spawner can still end.
        handle->onEnd = [world = world_, port] {
            world->answering.erase(port);
            world->taken.erase(port);
        };
        // When this is off, the handle reads as running but its port neither answers nor counts as
        // taken.
        if (becomesHealthy) {
            world_->answering[port] = EngineIdentity{build_, handle->pid()};
            world_->taken.insert(port);
        }
        // The spawn was recorded above, so the last index is this one.
        if (crashesAtOnce) crash(spawns.size() - 1);
        return {handle, {}};
    }

    // The engine process ends by itself.
    void crash(std::size_t index) {
        // The two halves can also be called one by one, to test the moment when the port is closed
        // but the exit is not yet noticed.
        die(index);
        noticeExit(index);
    }
    // It ends, and its port closes, but its exit waiter has not run yet: the handle still reads as running.
    void die(std::size_t index) {
        const auto& spawn = spawns.at(index);
        world_->answering.erase(spawn.port);
        world_->taken.erase(spawn.port);
    }
    // The exit waiter runs.
    void noticeExit(std::size_t index) {
        auto& spawn = spawns.at(index);
        spawn.handle->running = false;
        // The record is captured by copy, so the posted task stays valid when later spawns make
        // the vector grow. The exit status is 1.
        executor_.post([spawn] { spawn.onExit(spawn.handle, 1); });
    }

    struct Spawn {
        std::shared_ptr<FakeHandle> handle;
        int port;
        EngineExitCallback onExit;
        std::map<std::string, std::string> environment;
    };
    std::vector<Spawn> spawns;
    bool becomesHealthy = true;
    bool crashesAtOnce = false;
    std::optional<std::string> missing;
    std::int32_t nextPid = 1000;

private:
    // Held by reference, so the executor must outlive the spawner.
    runtime::Executor& executor_;
    std::shared_ptr<FakeWorld> world_;
    std::string build_;
};

class FakeTerminator final : public EngineProcessTerminating {
public:
    explicit FakeTerminator(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
    // Ends an engine known just by its pid: the ports that answer with that pid are closed, while
    // a FakeHandle with the same pid is not touched.
    void terminate(std::int32_t pid, double grace) override {
        ended.push_back({pid, grace});
        for (auto it = world_->answering.begin(); it != world_->answering.end();) {
            if (it->second.pid == pid) {
                world_->taken.erase(it->first);
                // The taken entry goes first because it needs the iterator's key; erase then
                // returns the next valid position.
                it = world_->answering.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<std::pair<std::int32_t, double>> ended;

private:
    std::shared_ptr<FakeWorld> world_;
};

class FakeEnvironment final : public EngineEnvironmentProviding {
public:
    void buildEnvironment(int port, std::function<void(EngineEnvironment)> done) override {
        // Gives the one variable that FakeSpawner reads, and calls back before returning.
        done({{"ORVEL_ENGINE_PORT", std::to_string(port)}});
    }
};

}  // namespace orvel::engineclient::testing
