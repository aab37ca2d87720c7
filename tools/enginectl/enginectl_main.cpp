// orvel-enginectl: drives the real engine the way the application does, for review and support.
//
//   orvel-enginectl [--bundle DIR] [--ports 8765,8766,...] ensure
//   orvel-enginectl ... restart            ensure, then a forced restart
//   orvel-enginectl ... shutdown           end the engine this bundle runs (nothing is started)
//   orvel-enginectl ... watch              keep the engine supervised until Ctrl-C (or the terminal
//                                          goes), then shut it down
//   orvel-enginectl ... transcribe FILE [--prompt TEXT]
//   orvel-enginectl ... complete TEXT [--system TEXT]
//
// An engine this command starts ends with it, as the application's ends with the application; one
// already running (the application's) is adopted and left running. Lifecycle events go to the
// delivery log and to standard output.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/engineclient/engine_supervision.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"

using namespace orvel;
using namespace orvel::engineclient;

namespace {

int usage() {
    std::cerr << "usage: orvel-enginectl [--bundle DIR] [--ports P,P,...] "
                 "ensure|restart|shutdown|watch|transcribe FILE [--prompt TEXT]|complete TEXT [--system TEXT]\n";
    return 2;
}

std::string describe(const EngineState& state) {
    switch (state.kind) {
        case EngineState::Kind::stopped: return "stopped";
        case EngineState::Kind::starting: return "starting";
        case EngineState::Kind::healthy: return "healthy";
        case EngineState::Kind::stalled: return "stalled on port " + std::to_string(state.port);
        case EngineState::Kind::failed: return "failed: " + state.message;
    }
    return "?";
}

std::optional<std::vector<int>> parsePorts(const std::string& text) {
    std::vector<int> ports;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, ',');) {
        char* end = nullptr;
        const long port = std::strtol(piece.c_str(), &end, 10);
        if (piece.empty() || *end != '\0' || port < 1 || port > 65535) return std::nullopt;
        ports.push_back(static_cast<int>(port));
    }
    if (ports.empty()) return std::nullopt;
    return ports;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::filesystem::path bundle = MainBundle::url();
    std::vector<int> ports = enginePortCandidates();
    std::optional<std::string> prompt;
    std::string system = "You are a careful editor. Return the user's text with its grammar corrected.";
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--bundle" && hasValue) {
            bundle = argv[++i];
        } else if (arg == "--ports" && hasValue) {
            const auto parsed = parsePorts(argv[++i]);
            if (!parsed) return usage();
            ports = *parsed;
        } else if (arg == "--prompt" && hasValue) {
            prompt = argv[++i];
        } else if (arg == "--system" && hasValue) {
            system = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) return usage();
    const std::string command = positional[0];
    const bool needsArgument = command == "transcribe" || command == "complete";
    if (positional.size() != (needsArgument ? 2u : 1u)) return usage();
    if (command != "ensure" && command != "restart" && command != "shutdown" && command != "watch" && !needsArgument) {
        return usage();
    }
    bundle = std::filesystem::absolute(bundle).lexically_normal();
    if (bundle.filename().empty()) bundle = bundle.parent_path();

    // Termination signals are taken by one thread only. SIGHUP (the terminal or session going away)
    // among them: `watch` then ends the engine it supervises, as on Ctrl-C, instead of dying under it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    runtime::Paths::ensureLogsFolder();
    // The tool's own worker owner, drained before the loop goes, so no probe or exit waiter still
    // running at the end posts into a destroyed loop.
    const auto workers = std::make_shared<runtime::WorkerThreads>();
    runtime::MainLoop loop;
    // The process's settings files live for the whole run: non-owning handles.
    EngineSupervision supervision = EngineSupervision::make(
        loop, bundle, std::shared_ptr<runtime::SettingsStore>(std::shared_ptr<void>(), &runtime::Settings::standard()),
        std::shared_ptr<runtime::SettingsStore>(std::shared_ptr<void>(), &runtime::Settings::shared()),
        std::make_shared<CurlHttpTransport>(), ports, runtime::WorkerThreads::runner(workers));
    auto lifecycle = supervision.lifecycle;
    loop.post([lifecycle] {
        lifecycle->observeState([](const EngineState& state) {
            std::printf("state: %s\n", describe(state).c_str());
            std::fflush(stdout);
        });
    });
    runtime::DeliveryLog::logDelivery("enginectl: " + command + " with " + bundle.string());
    std::printf("build: %s\n", EngineBuildIdentity::value(bundle).c_str());
    std::fflush(stdout);

    int exitCode = 0;
    std::thread worker([&] {
        try {
            if (command == "shutdown") {
                if (!supervision.client->locate()) {
                    std::printf("no engine of this bundle answers on %s\n",
                                EngineLifecycleManager::candidateList(ports).c_str());
                } else if (lifecycle->ensureRunningAndWait()) {
                    std::promise<void> done;
                    loop.post([&] {
                        lifecycle->shutdown();
                        done.set_value();
                    });
                    done.get_future().get();
                }
            } else if (command == "ensure" || command == "restart" || command == "watch") {
                const bool running = lifecycle->ensureRunningAndWait();
                if (running && command == "restart") lifecycle->forceRestartAndWait("requested from orvel-enginectl");
                const EngineState state = lifecycle->currentState();
                std::printf("engine: %s on port %d\n", describe(state).c_str(), supervision.lifecycle->resolvedPort());
                if (state.kind != EngineState::Kind::healthy) exitCode = 1;
                if (command == "watch" && exitCode == 0) {
                    std::printf("supervising; Ctrl-C ends the engine and quits\n");
                    std::fflush(stdout);
                    int received = 0;
                    sigwait(&signals, &received);
                    std::promise<void> done;
                    loop.post([&] {
                        lifecycle->shutdown();
                        done.set_value();
                    });
                    done.get_future().get();
                }
            } else if (command == "transcribe") {
                std::error_code error;
                std::ifstream in;
                // A folder opens like a file but cannot be read as one.
                if (std::filesystem::is_regular_file(positional[1], error)) in.open(positional[1], std::ios::binary);
                if (!in.is_open() || !in) {
                    std::fprintf(stderr, "cannot read %s: not a readable file\n", positional[1].c_str());
                    exitCode = 2;
                } else {
                    const std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)),
                                                        std::istreambuf_iterator<char>());
                    const auto result = supervision.selfHealing->transcribe(wav, prompt);
                    if (result) {
                        std::printf("%s\n", result.value().c_str());
                    } else {
                        std::fprintf(stderr, "%s\n", result.error().description().c_str());
                        exitCode = 1;
                    }
                }
            } else if (command == "complete") {
                const auto result = supervision.selfHealing->complete(system, positional[1]);
                if (result) {
                    std::printf("%s\n", result.value().c_str());
                } else {
                    std::fprintf(stderr, "%s\n", result.error().description().c_str());
                    exitCode = 1;
                }
            }
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "orvel-enginectl: %s\n", failure.what());
            exitCode = 2;
        }
        std::fflush(stdout);
        supervision.client->waitForWarmUps();
        loop.post([&] { loop.quit(exitCode); });
    });
    const int code = loop.run();
    worker.join();
    if (!workers->drain(std::chrono::seconds(5), [&loop] { loop.runDueTasks(); })) {
        // A task still running may yet post to the loop (the waiter on an engine this command started
        // and left running is one): end here rather than destroy the loop under it.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
