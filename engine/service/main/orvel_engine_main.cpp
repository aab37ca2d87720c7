// OrvelEngine: the engine process the application starts from its bundle with the launcher path as
// its one argument. Reads its settings from the environment, serves the engine API on 127.0.0.1 and
// ends on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/model_runtime.h"
#include "engine/decoding/speech_backend.h"
#include "engine/service/engine_constants.h"
#include "engine/service/engine_core.h"
#include "engine/service/engine_server.h"
#include "engine/service/forwarding_polish_model.h"
#include "engine/service/library_log.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/model_download_mode.h"
#include "engine/service/polish_model_host.h"
#include "engine/service/speech_model_host.h"
#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/stream_settings.h"

using namespace orvel::engine;
using namespace orvel::engine::service;

int main(int argc, char** argv) {
    // The application also runs this executable to download a model into the hub cache.
    if (const auto downloaded = modelDownloadMode(argc, argv)) return *downloaded;

    // Termination signals are taken by one thread below; every other thread leaves them alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Connections waiting for their header are held at the gate, each with its descriptor: take the
    // whole allowance, so a burst of them does not leave the accept loop without one.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    EngineSettingsLoad loaded = loadEngineSettings(processEnvironment(), processEnvironmentDefaultWriter());
    if (!loaded.settings) {
        libraryLog("orvel_engine", "ERROR", "cannot start: " + loaded.error);
        return 1;
    }
    const EngineSettings settings = *loaded.settings;
    decoding::SpeechBackendChoice speechBackend =
        decoding::makeSpeechBackend(settings.speechBackend, settings.tonesModelDelayS, settings.speechServerUrl,
                                    settings.speechServerModel, settings.speechServerWaitS);
    if (!speechBackend.package) {
        libraryLog("orvel_engine", "ERROR", "cannot start: " + speechBackend.error);
        return 1;
    }
    // PocketSphinx decodes a stream window by its speech segments and reuses those already decoded, so
    // a window is cheap and may come every 2 s of new audio instead of 4: committed text then keeps up
    // with the speaker. An explicit setting still wins.
    if (speechBackend.package->name() == "pocketsphinx") setenv("ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS", "2.0", 0);
    // The stream settings are fixed for the process now: a value that does not parse stops the start
    // instead of silently leaving the defaults.
    if (const auto streamError = stream_session::loadStreamSettings()) {
        libraryLog("orvel_engine", "ERROR", "cannot start: " + *streamError);
        return 1;
    }

    SteadyEngineClock clock;
    decoding::HeapModelRuntime runtime;
    EngineCore core(settings, clock, runtime, [](std::string_view line) { stream_session::engine_log(line); });
    // The clips an engine that was killed had on disk go before this engine writes any of its own.
    if (const int gone = decoding::removeScratchOfEnginesGone(); gone > 0)
        core.log("orvel-engine: removed the scratch folders of " + std::to_string(gone) + " engine(s) gone");
    if (decoding::engineScratchFolder().empty())
        core.log("orvel-engine: no private scratch folder; clips cannot be cut");
    decoding::BuiltInMelFrontEnd melFrontEnd;
    decoding::NoRoutingAdapter routingAdapter;
    SpeechModelHost speech(core, *speechBackend.package, &melFrontEnd, routingAdapter, processEnvironment());
    ForwardingPolishPackage polishPackage(settings.polishServerUrl, settings.polishServerModel);
    PolishModelHost polish(core, polishPackage);
    ProcMemoryProbes probes;
    EngineServer server(core, speech, polish, probes);

    std::string error;
    if (!server.bind(error)) {
        libraryLog("orvel_engine", "ERROR", error);
        return 1;
    }
    std::thread signalWaiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    core.log("orvel-engine: serving on " + std::string(BIND_HOST) + ":" + std::to_string(server.port()) + " speech=" +
             speechBackend.package->name() + " polish=" + (polishPackage.available() ? "server" : "unavailable"));
    server.serve();
    // Wake the signal thread when the server ended on its own.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    decoding::removeOwnScratchFolder();
    return 0;
}
