// The supervision as the application wires it, against the real engine executable of the build's
// bundle on free loopback ports: spawn, adoption by a second launch, a crash restarted after 1 s,
// a transcription, and the shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/engineclient/engine_supervision.h"
#include "app/engineclient/model_cache.h"
#include "app/engineclient/tests/fake_engine_server.h"
#include "testsupport/free_port.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"
#include "testsupport/flite_speech.h"
#include "testsupport/loopback.h"
#include "testsupport/wav_file.h"
#include "orvel_build_paths.h"

namespace orvel::engineclient {
namespace {

#ifdef ORVEL_TEST_BUNDLE

using namespace std::chrono_literals;

// A main loop on a thread of its own, as the application's main thread.
class RunningLoop {
public:
    RunningLoop() : thread_([this] { loop.run(); }) {}
    ~RunningLoop() {
        loop.quit();
        thread_.join();
    }
    template <class F>
    auto onMain(F f) {
        std::promise<decltype(f())> result;
        loop.post([&] {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                result.set_value();
            } else {
                result.set_value(f());
            }
        });
        return result.get_future().get();
    }
    runtime::MainLoop loop;

private:
    std::thread thread_;
};

using orvel::testsupport::eventually;

std::shared_ptr<HttpTransport> transport() { return std::make_shared<CurlHttpTransport>(); }
// Each supervision's settings of its own, with nothing stored: the engine starts with its defaults.
std::shared_ptr<runtime::SettingsStore> settings() { return std::make_shared<runtime::InMemorySettingsStore>(); }
std::shared_ptr<runtime::SettingsStore> sharedSuite() {
    return std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
}

// A quick shell answers the search-path question, so a test does not wait for a login profile.
std::shared_ptr<EngineSearchPath> quickSearchPath() { return std::make_shared<EngineSearchPath>("/bin/sh", 5s); }

TEST(EngineEndToEnd, SpawnsAdoptsRestartsAndEndsTheRealEngine) {
    testsupport::LogCapture logs;
    const auto searchPath = quickSearchPath();
    const std::vector<int> ports = {testsupport::freePort(), testsupport::freePort()};
    RunningLoop app;
    auto first = EngineSupervision::make(app.loop, ORVEL_TEST_BUNDLE, settings(), sharedSuite(), transport(), ports,
                                         runtime::WorkerThreads::processRunner(), nullptr, searchPath);

    ASSERT_TRUE(first.lifecycle->ensureRunningAndWait());
    const auto pid = app.onMain([&] { return first.lifecycle->enginePID(); });
    ASSERT_TRUE(pid.has_value());
    const int port = first.lifecycle->resolvedPort();
    EXPECT_EQ(port, ports[0]);
    EXPECT_EQ(logs.events().back(),
              "lifecycle: spawn healthy pid=" + std::to_string(*pid) + " port=" + std::to_string(port));
    EXPECT_TRUE(eventually([&] { return logs.has("warmup: returned — ASR model warm"); }, 10s));

    // A second launch of the same copy adopts the engine instead of starting another.
    RunningLoop secondApp;
    auto second = EngineSupervision::make(secondApp.loop, ORVEL_TEST_BUNDLE, settings(), sharedSuite(), transport(),
                                          ports, runtime::WorkerThreads::processRunner(), nullptr, searchPath);
    ASSERT_TRUE(second.lifecycle->ensureRunningAndWait());
    EXPECT_EQ(logs.events().back(), "lifecycle: adopted healthy engine on port " + std::to_string(port) +
                                        " (pid=" + std::to_string(*pid) + ")");
    const auto rejected = second.selfHealing->transcribe(testsupport::silentWav(0.5), std::nullopt);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), EngineFailure::emptyAudio());

    // A killed engine is restarted by the launch that spawned it.
    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(eventually(
        [&] {
            const auto events = logs.events();
            return events.back().rfind("lifecycle: spawn healthy pid=", 0) == 0 &&
                   events.back() !=
                       "lifecycle: spawn healthy pid=" + std::to_string(*pid) + " port=" + std::to_string(port);
        },
        10s));
    const auto events = logs.events();
    EXPECT_EQ(events[events.size() - 2],
              "lifecycle: engine exited unexpectedly (pid=" + std::to_string(*pid) + ") — restart 1/5 in 1s");
    const auto restarted = app.onMain([&] { return first.lifecycle->enginePID(); });
    ASSERT_TRUE(restarted.has_value());

    app.onMain([&] { first.lifecycle->shutdown(); });
    // Shutdown returns once the exit is seen; the waiter reaps the process just after.
    EXPECT_TRUE(eventually([&] { return ::kill(*restarted, 0) == -1; }, 10s));
    EXPECT_FALSE(first.client->locate().has_value());
}

// A four-minute dictation of flite speech, as the application sends it: through the self-healing
// client to the real recogniser. One engine serves it from start to end (no stall restart) and the
// words come back.
TEST(EngineEndToEnd, AFourMinuteDictationIsTranscribedWithoutARestart) {
    if (!testsupport::fliteAvailable() || !LocalModelSubstitutes::speechRecogniserInstalled()) {
        GTEST_SKIP() << "flite, sox and pocketsphinx-en-us are needed";
    }
    const auto folder = std::filesystem::temp_directory_path() / ("orvel-long-dictation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string paragraph = (folder / "paragraph.wav").string();
    const std::string dictation = (folder / "dictation.wav").string();
    ASSERT_TRUE(testsupport::fliteSpeech(
        "The weather is nice today and we will go for a walk in the park. After lunch we read the news, answer a few "
        "letters and plan the trip for next week. Please send the report before Friday.",
        paragraph));
    // The paragraph with a pause after it, over and over, cut at four minutes.
    ASSERT_EQ(std::system(("sox -R '" + paragraph + "' '" + dictation + "' pad 0 0.6 repeat 40 trim 0 240").c_str()),
              0);
    std::ifstream in(dictation, std::ios::binary);
    const std::vector<std::uint8_t> wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    ASSERT_DOUBLE_EQ(EngineClient::recordingSeconds(wav), 240.0);

    const char* previous = std::getenv("ORVEL_SPEECH_BACKEND");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("ORVEL_SPEECH_BACKEND", "pocketsphinx", 1);
    testsupport::LogCapture logs;
    RunningLoop app;
    auto engine = EngineSupervision::make(app.loop, ORVEL_TEST_BUNDLE, settings(), sharedSuite(), transport(),
                                          {testsupport::freePort()}, runtime::WorkerThreads::processRunner(), nullptr,
                                          quickSearchPath());
    const bool started = engine.lifecycle->ensureRunningAndWait();
    if (saved)
        ::setenv("ORVEL_SPEECH_BACKEND", saved->c_str(), 1);
    else
        ::unsetenv("ORVEL_SPEECH_BACKEND");
    ASSERT_TRUE(started);
    const auto pid = app.onMain([&] { return engine.lifecycle->enginePID(); });

    const auto text = engine.selfHealing->transcribe(wav, std::nullopt);
    ASSERT_TRUE(text) << static_cast<int>(text.error().kind);
    std::istringstream words(text.value());
    const auto heard = std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
    EXPECT_GT(heard, 400) << text.value();  // about 470 words were spoken
    EXPECT_NE(text.value().find("Friday."), std::string::npos);
    EXPECT_EQ(app.onMain([&] { return engine.lifecycle->enginePID(); }), pid);
    for (const std::string& event : logs.events()) EXPECT_EQ(event.find("stall"), std::string::npos) << event;
    app.onMain([&] { engine.lifecycle->shutdown(); });
}

// The review command asked to transcribe a folder says so and ends cleanly, without an engine.
TEST(EngineEndToEnd, EnginectlRefusesToTranscribeAFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("orvel-enginectl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "recordings");
    const auto errors = folder / "stderr.txt";
    const std::string command = std::string("'") + ORVEL_ENGINECTL_TOOL + "' --bundle '" + ORVEL_TEST_BUNDLE +
                                "' --ports " + std::to_string(testsupport::freePort()) + " transcribe '" +
                                (folder / "recordings").string() + "' >/dev/null 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(errors);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 2) << said;
    EXPECT_NE(said.find("not a readable file"), std::string::npos) << said;
}

// The engine's pid as its health reply gives it on `port`, once it answers.
std::optional<pid_t> enginePidOn(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1s);
    client.set_read_timeout(2s);
    const auto res = client.Get("/healthz");
    if (!res || res->status != 200) return std::nullopt;
    const auto at = res->body.find("\"pid\":");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::atoi(res->body.c_str() + at + 6));
}

bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// `watch` supervises the engine until its session ends: an engine restarted under it after a crash
// is ended with it when the terminal goes away (SIGHUP), as on Ctrl-C.
TEST(EngineEndToEnd, EnginectlWatchEndsTheEngineRestartedUnderItWhenItsTerminalGoes) {
    const int port = testsupport::freePort();
    const auto said = std::filesystem::temp_directory_path() / ("orvel-enginectl-watch-" + std::to_string(::getpid()));
    const pid_t tool = ::fork();
    if (tool == 0) {
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        const std::string ports = std::to_string(port);
        ::execl(ORVEL_ENGINECTL_TOOL, ORVEL_ENGINECTL_TOOL, "--bundle", ORVEL_TEST_BUNDLE, "--ports", ports.c_str(),
                "watch", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto output = [&] {
        std::ifstream in(said);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::optional<pid_t> first, restarted;
    EXPECT_TRUE(eventually([&] { return output().find("supervising") != std::string::npos; }, 60s)) << output();
    EXPECT_TRUE(eventually([&] { return (first = enginePidOn(port)).has_value(); }, 60s));
    if (first) {
        ::kill(*first, SIGKILL);
        EXPECT_TRUE(eventually(
            [&] {
                restarted = enginePidOn(port);
                return restarted && *restarted != *first;
            },
            60s))
            << "the engine was not restarted";
    }
    ::kill(tool, SIGHUP);
    int status = 0;
    EXPECT_TRUE(eventually([&] { return ::waitpid(tool, &status, WNOHANG) == tool; }, 30s));
    if (restarted) {
        EXPECT_TRUE(eventually([&] { return processGone(*restarted); }, 15s))
            << "the restarted engine was left running";
        if (!processGone(*restarted)) ::kill(*restarted, SIGKILL);
    }
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, WNOHANG);
    std::filesystem::remove(said);
}

// An engine ends with the command that started it, however that command ends: killed, it leaves no
// engine holding the port and its memory.
TEST(EngineEndToEnd, AnEngineEndsWithTheKilledCommandThatStartedIt) {
    const int port = testsupport::freePort();
    const auto said = std::filesystem::temp_directory_path() / ("orvel-enginectl-killed-" + std::to_string(::getpid()));
    const pid_t tool = ::fork();
    if (tool == 0) {
        const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        const std::string ports = std::to_string(port);
        ::execl(ORVEL_ENGINECTL_TOOL, ORVEL_ENGINECTL_TOOL, "--bundle", ORVEL_TEST_BUNDLE, "--ports", ports.c_str(),
                "watch", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto output = [&] {
        std::ifstream in(said);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::optional<pid_t> engine;
    EXPECT_TRUE(eventually([&] { return output().find("supervising") != std::string::npos; }, 60s)) << output();
    EXPECT_TRUE(eventually([&] { return (engine = enginePidOn(port)).has_value(); }, 60s));
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    if (engine) {
        // Told at once (its parent's death signal), it ends what it was doing first: on a busy machine
        // that takes seconds.
        EXPECT_TRUE(eventually([&] { return processGone(*engine); }, 20s)) << "the engine outlived its command";
        if (!processGone(*engine)) ::kill(*engine, SIGKILL);
    }
    std::filesystem::remove(said);
}

// Holds back every spawned engine's exit waiter until opened: the lifecycle hears of a killed engine
// only then, as on a busy machine where the waiter's thread runs late.
class HeldExitWaiters {
public:
    runtime::BackgroundRunner runner() const {
        return [gate = gate_](std::function<void()> job) {
            runtime::WorkerThreads::processRunner()([gate, job = std::move(job)] {
                {
                    std::unique_lock lock(gate->mutex);
                    gate->changed.wait(lock, [&] { return gate->open; });
                }
                job();
            });
        };
    }
    void open() const {
        std::lock_guard lock(gate_->mutex);
        gate_->open = true;
        gate_->changed.notify_all();
    }
    ~HeldExitWaiters() { open(); }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The real transport, with the next `cuts` transcription requests cut off before they reach the engine.
class CuttingTransport final : public HttpTransport {
public:
    HttpResponse perform(const HttpRequest& request) override {
        if (request.url.find("/v1/audio/transcriptions") != std::string::npos && cuts.fetch_sub(1) > 0) {
            HttpResponse cut;
            cut.transportError = "Server returned nothing (no headers, no data)";
            return cut;
        }
        return real_.perform(request);
    }
    std::atomic<int> cuts{0};

private:
    CurlHttpTransport real_;
};

// A request that met an engine loss goes once more, to an engine seen alive since: the same one
// when only the connection was cut; after a kill, the engine started in its place, even while the
// killed one still reads as running because its exit has not been seen. That exit is let through
// once the lifecycle waits for it (or once the client has answered without waiting), so the order
// of the two is shown without a race.
TEST(EngineEndToEnd, ALostRequestGoesOnceMoreToTheSameEngineOrToTheOneStartedInItsPlace) {
    testsupport::LogCapture logs;
    const auto cutting = std::make_shared<CuttingTransport>();
    const HeldExitWaiters held;
    const int port = testsupport::freePort();
    const auto logsFolder = std::filesystem::temp_directory_path() / ("orvel-held-exit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(logsFolder);
    RunningLoop app;
    auto engine = EngineSupervision::make(
        app.loop, ORVEL_TEST_BUNDLE, settings(), sharedSuite(), cutting, {port},
        runtime::WorkerThreads::processRunner(),
        std::make_shared<EngineProcessSpawner>(app.loop, ORVEL_TEST_BUNDLE, logsFolder, held.runner()),
        quickSearchPath());
    ASSERT_TRUE(engine.lifecycle->ensureRunningAndWait());
    const auto pid = app.onMain([&] { return engine.lifecycle->enginePID(); });
    ASSERT_TRUE(pid.has_value());

    cutting->cuts = 1;
    const auto cut = engine.selfHealing->transcribe(testsupport::silentWav(0.5), {});
    ASSERT_FALSE(cut);
    // The engine's own answer to half a second of silence: the request reached a live engine.
    EXPECT_EQ(cut.error(), EngineFailure::emptyAudio()) << cut.error().description();
    EXPECT_EQ(app.onMain([&] { return engine.lifecycle->enginePID(); }), pid)
        << "an engine still answering was replaced";

    ::kill(*pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return processGone(*pid); }, 10s)) << "the engine outlived SIGKILL";
    auto answer =
        std::async(std::launch::async, [&] { return engine.selfHealing->transcribe(testsupport::silentWav(0.5), {}); });
    const std::string waiting = "Engine on port " + std::to_string(port) + " no longer answers after a lost request";
    const auto lifecycleWaits = [&] {
        for (const auto& line : logs.lines())
            if (line.rfind(waiting, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return lifecycleWaits() || answer.wait_for(0s) == std::future_status::ready; }, 30s));
    held.open();
    const auto result = answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineFailure::emptyAudio()) << result.error().description();
    const auto restarted = app.onMain([&] { return engine.lifecycle->enginePID(); });
    EXPECT_TRUE(restarted.has_value() && *restarted != *pid);
    app.onMain([&] { engine.lifecycle->shutdown(); });
    std::filesystem::remove_all(logsFolder);
}

// `seconds` of a 440 Hz tone as a 16 kHz mono 16-bit WAV: audio the engine does not refuse as empty.
std::vector<std::uint8_t> toneWav(double seconds) {
    const auto samples = static_cast<std::uint32_t>(seconds * 16000);
    std::string pcm;
    for (std::uint32_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        pcm.push_back(static_cast<char>(v & 0xff));
        pcm.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    const std::string wav = testsupport::wavFile(pcm);
    return std::vector<std::uint8_t>(wav.begin(), wav.end());
}

// A dictation against a transcription server that never answers, right after the engine's start-up
// warm-up: it ends inside the application's own wait for a transcription, in a message naming the
// setting, and the engine that served it is never restarted. The engine's wait is shortened to 3 s
// (its usual one stays inside the application's, as the server model's tests show), so the test does
// not sit out half a minute.
TEST(EngineEndToEnd, ASpeechServerThatNeverAnswersEndsTheDictationInAMessageNamingItsSetting) {
    const testsupport::SilentListener server;  // a transcription server that never answers
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // Set for the whole test: an engine restarted meanwhile is started the same way.
    struct Environment {
        std::optional<std::string> backend, address, wait;
        ~Environment() {
            const auto restore = [](const char* name, const std::optional<std::string>& value) {
                if (value)
                    ::setenv(name, value->c_str(), 1);
                else
                    ::unsetenv(name);
            };
            restore("ORVEL_SPEECH_BACKEND", backend);
            restore("ORVEL_SPEECH_SERVER_URL", address);
            restore("ORVEL_SPEECH_SERVER_WAIT_S", wait);
        }
    } environment{saved("ORVEL_SPEECH_BACKEND"), saved("ORVEL_SPEECH_SERVER_URL"), saved("ORVEL_SPEECH_SERVER_WAIT_S")};
    ::setenv("ORVEL_SPEECH_BACKEND", "server", 1);
    ::setenv("ORVEL_SPEECH_SERVER_URL", server.url().c_str(), 1);
    ::setenv("ORVEL_SPEECH_SERVER_WAIT_S", "3", 1);
    testsupport::LogCapture logs;
    RunningLoop app;
    auto engine = EngineSupervision::make(app.loop, ORVEL_TEST_BUNDLE, settings(), sharedSuite(), transport(),
                                          {testsupport::freePort()}, runtime::WorkerThreads::processRunner(), nullptr,
                                          quickSearchPath());
    ASSERT_TRUE(engine.lifecycle->ensureRunningAndWait());
    const auto pid = app.onMain([&] { return engine.lifecycle->enginePID(); });

    const auto began = std::chrono::steady_clock::now();
    const auto text = engine.selfHealing->transcribe(toneWav(2.0), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(text) << text.value();
    const std::string message = text.error().description();
    EXPECT_NE(message.find("ORVEL_SPEECH_SERVER_URL"), std::string::npos) << message;
    EXPECT_LT(took, 45s) << message;  // the application's wait for a short recording
    EXPECT_EQ(app.onMain([&] { return engine.lifecycle->enginePID(); }), pid);
    for (const std::string& event : logs.events()) EXPECT_EQ(event.find("stall"), std::string::npos) << event;
    app.onMain([&] { engine.lifecycle->shutdown(); });
}

#endif

}  // namespace
}  // namespace orvel::engineclient
