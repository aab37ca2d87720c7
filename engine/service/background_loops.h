// The engine's two background loops, alive exactly as long as the HTTP server: the idle-eviction loop
// (every 60 s, releases idle models on the decode worker and writes a memory line every 5th poll)
// and the stall watchdog (every 10 s, logs a stuck speech-model load or a long worker job). A failed
// poll logs one line and the loop goes on.
#pragma once

#include <string>
#include <thread>

#include "engine/service/engine_core.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/polish_model_host.h"
#include "engine/service/speech_model_host.h"

namespace orvel::engine::service {

class BackgroundLoops {
public:
    BackgroundLoops(EngineCore& core, SpeechModelHost& speech, PolishModelHost& polish, MemoryProbes& probes);
    ~BackgroundLoops();

    void start();
    // Cancels the eviction loop, then the watchdog, and waits for both threads to end.
    void stop();

    // One poll of each loop; the loops call these after their sleeps.
    void evictionPoll(long tick, std::stop_token stop);
    void watchdogPoll();
    std::string memorySampleLine();

private:
    void evictIdleModelsLoop(std::stop_token stop);
    void stallWatchdogLoop(std::stop_token stop);

    EngineCore& core_;
    SpeechModelHost& speech_;
    PolishModelHost& polish_;
    MemoryProbes& probes_;
    std::jthread eviction_;
    std::jthread watchdog_;
};

}  // namespace orvel::engine::service
