// OrvelEngine: the engine process the application starts from its bundle with the launcher path as
// its one argument. Reads its settings from the environment, serves the engine API on 127.0.0.1 and
// ends on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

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

int main(int argc, char** argv) {
    // The application also runs this executable to download a model into the hub cache.
    if (const auto downloaded = model_download_mode(argc, argv)) return *downloaded;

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

    EngineSettingsLoad loaded = load_engine_settings(process_environment(), process_environment_default_writer());
    if (!loaded.settings) {
        library_log("orvel_engine", "ERROR", "cannot start: " + loaded.error);
        return 1;
    }
    const EngineSettings settings = *loaded.settings;
    decoding::SpeechBackendChoice speech_backend = decoding::makeSpeechBackend(settings.speech_backend, settings.test_model_delay_s,
                                                                  settings.speech_server_url, settings.speech_server_model);
    if (!speech_backend.package) {
        library_log("orvel_engine", "ERROR", "cannot start: " + speech_backend.error);
        return 1;
    }
    // PocketSphinx decodes a stream window by its speech segments and reuses those already decoded, so
    // a window is cheap and may come every 2 s of new audio instead of 4: committed text then keeps up
    // with the speaker. An explicit setting still wins.
    if (speech_backend.package->name() == "pocketsphinx") setenv("ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS", "2.0", 0);
    // The stream settings are fixed for the process now: a value that does not parse stops the start
    // instead of silently leaving the defaults.
    if (const auto stream_error = orvel::engine::stream_session::loadStreamSettings()) {
        library_log("orvel_engine", "ERROR", "cannot start: " + *stream_error);
        return 1;
    }

    SteadyEngineClock clock;
    decoding::HeapModelRuntime runtime;
    EngineCore core(settings, clock, runtime, [](std::string_view line) { orvel::engine::stream_session::engine_log(line); });
    decoding::BuiltInMelFrontEnd mel_front_end;
    decoding::NoRoutingAdapter routing_adapter;
    SpeechModelHost speech(core, *speech_backend.package, &mel_front_end, routing_adapter, process_environment());
    ForwardingPolishPackage polish_package(settings.polish_server_url, settings.polish_server_model);
    PolishModelHost polish(core, polish_package);
    ProcMemoryProbes probes;
    EngineServer server(core, speech, polish, probes);

    std::string error;
    if (!server.bind(error)) {
        library_log("orvel_engine", "ERROR", error);
        return 1;
    }
    std::thread signal_waiter([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    });
    core.log("orvel-engine: serving on " + std::string(BIND_HOST) + ":" + std::to_string(server.port()) +
             " speech=" + speech_backend.package->name() +
             " polish=" + (polish_package.available() ? "server" : "unavailable"));
    server.serve();
    // Wake the signal thread when the server ended on its own.
    pthread_kill(signal_waiter.native_handle(), SIGTERM);
    signal_waiter.join();
    return 0;
}
