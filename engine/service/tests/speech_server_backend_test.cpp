// The speech backend that forwards to a transcription server the user runs: a real OrvelEngine
// process with ORVEL_SPEECH_BACKEND=server against a scripted OpenAI-style server on loopback. The
// engine's own rules (head verdict, commit rule) run on the server's text; a dead server is a
// decode failure naming the setting, never a silent fallback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/transcription_server_model.h"
#include "engine/service/tests/engine_harness.h"
#include "testsupport/free_port.h"
#include "testsupport/loopback.h"
#include "testsupport/stub_transcription_server.h"
#include "orvel_build_paths.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::ordered_json;

using ScriptedTranscriptionServer = testsupport::StubTranscriptionServer;

// Runs the engine as a child process with its output in a log file. The constructor starts it and
// returns at once, so a test waits with healthy() before it sends requests. A pid of -1 means
// there is no child left to stop or wait for.
struct EngineProcess {
    pid_t pid = -1;
    int port = 0;
    std::string logPath;

    explicit EngineProcess(const std::vector<std::string>& extraEnv) : port(testsupport::freePort()) {
        // The test's pid and the engine's port in the name keep the logs of engines running side
        // by side apart.
        logPath = ::testing::TempDir() + "orvel-speech-server-" + std::to_string(getpid()) + "-" +
                  std::to_string(port) + ".log";
        // The environment is built from nothing, so settings in the shell that runs the tests
        // cannot reach the engine.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ORVEL_SPEECH_BACKEND=server",
                                        "ORVEL_ENGINE_PORT=" + std::to_string(port)};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // envp points into the strings of env, so it is filled after the last insert; growing env
        // later could move them.
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = ORVEL_ENGINE_EXECUTABLE, launcher = "engine/orvel_engine.py";
        char* argv[] = {exe.data(), launcher.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in this order: opening stdout creates and empties the file, so stderr
        // can open the existing file without O_CREAT.
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_APPEND, 0);
        posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~EngineProcess() {
        // The check matters because kill with a pid of -1 would signal every process the user may
        // signal.
        if (pid > 0) stop();
        std::remove(logPath.c_str());
    }
    // Asks the engine to end with SIGTERM and waits for it without a limit. Returns its exit code,
    // or -1 if a signal ended it, so a result of 0 means that the engine handled the request and
    // shut down in order. Call it only while pid holds a child.
    int stop() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child has been waited for and its pid may be given to another process, so the
        // destructor must not use it again.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const {
        std::ifstream in(logPath);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Makes a new client for each request, so no connection is carried from one to the next. The
    // read limit of 30 s is longer than the waits the tests expect from the engine.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(std::chrono::seconds(1));
        c.set_read_timeout(std::chrono::seconds(30));
        return c;
    }
    // Asks up to 500 times with 10 ms between tries, so an engine that fails to start gives false
    // after 5 s or somewhat more, and the test can show its log.
    bool healthy() const {
        for (int i = 0; i < 500; ++i) {
            auto res = client().Get("/healthz");
            if (res && res->status == 200) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Counts 0.3 s for a word and adds words until the length is reached: for 2.0 s six words make
// 1.8, so a seventh is added. The words alternate, beginning with "world".
std::vector<float> speechSeconds(double seconds) {
    std::vector<std::string> words;
    while (static_cast<double>(words.size()) * 0.3 < seconds) words.push_back(words.size() % 2 ? "hello" : "world");
    return decoding::synthesizeTones(words);
}

TEST(SpeechServerBackend, AWholeFileTranscriptionIsTheServersTextWithTheBiasPromptAndPin) {
    // The first text is the answer without a language pin, the second the one with it. They are
    // equal here, so the pin is checked on the recorded request instead.
    ScriptedTranscriptionServer server("我们今天用Kubernetes部署新版本。", "我们今天用Kubernetes部署新版本。");
    // This address ends in /v1 and those of the other tests do not; both forms have to work.
    EngineProcess engine({"ORVEL_SPEECH_SERVER_URL=" + server.url() + "/v1", "ORVEL_SPEECH_SERVER_MODEL=whisper-zh"});
    ASSERT_TRUE(engine.healthy()) << engine.log();
    auto res = engine.client().Post("/v1/audio/transcriptions",
                                    testing::transcriptionForm(testing::wavBytes(speechSeconds(3.0)),
                                                               {{"language", "Chinese"}, {"prompt", "Kubernetes"}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json::parse(res->body)["text"], "我们今天用Kubernetes部署新版本。");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The form's language name must reach the server as a code.
    EXPECT_EQ(requests.front().at("language"), "zh");
    EXPECT_EQ(requests.front().at("model"), "whisper-zh");
    // Looks for the word inside the prompt, since the engine may put other text around it.
    EXPECT_NE(requests.front().at("prompt").find("Kubernetes"), std::string::npos);
    EXPECT_NE(requests.front().at("file"), "0");
    // The engine is stopped before its log is read, so the file is complete.
    EXPECT_EQ(engine.stop(), 0);
    EXPECT_NE(engine.log().find("speech=server"), std::string::npos) << engine.log();
}

TEST(SpeechServerBackend, AChineseSpeakersLatinStreamOpeningIsReDecodedPinnedToChinese) {
    // Unpinned, the server hears the Chinese opening as pinyin; pinned to Chinese it writes Han.
    ScriptedTranscriptionServer server("ni hao wo men jin tian qu gong yuan san bu ba hao ma ni hao wo men",
                                       "你好我们今天去公园散步吧好吗你好我们");
    // The speaker's first language is what lets the engine doubt an opening in Latin letters and
    // decode it again with the pin.
    EngineProcess engine({"ORVEL_SPEECH_SERVER_URL=" + server.url(), "ORVEL_FIRST_SPOKEN_LANGUAGE=zh"});
    ASSERT_TRUE(engine.healthy()) << engine.log();
    auto start = engine.client().Post("/v1/stream/start", R"({"context":null})", "application/json");
    ASSERT_TRUE(start);
    const std::string id = Json::parse(start->body)["session_id"];
    auto audio = engine.client().Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(speechSeconds(6.0)),
                                      "application/octet-stream");
    ASSERT_TRUE(audio);
    const Json reply = Json::parse(audio->body);
    EXPECT_EQ(reply["decoded"], true) << reply;
    // How much of the opening is committed by now is left open, so the two parts are joined before
    // the check.
    EXPECT_TRUE((reply["committed"].get<std::string>() + reply["partial"].get<std::string>()).starts_with("你好我们"))
        << reply;
    ASSERT_TRUE(engine.client().Post("/v1/stream/" + id + "/close", "", "application/json"));
    auto end = engine.client().Post("/v1/stream/" + id + "/end", "", "application/json");
    ASSERT_TRUE(end);
    const Json ended = Json::parse(end->body);
    EXPECT_EQ(ended["finalized"], true);
    // The text committed at the end must not bring the unpinned pinyin back.
    EXPECT_EQ(ended["committed"].get<std::string>().find("ni hao"), std::string::npos) << ended;
    EXPECT_EQ(engine.stop(), 0);
    EXPECT_NE(engine.log().find("-> Chinese, opening replaced"), std::string::npos) << engine.log();
}

TEST(SpeechServerBackend, ADeadServerIsADecodeFailureNamingTheSetting) {
    // A port found free, on which the test starts no server.
    const int dead = testsupport::freePort();
    EngineProcess engine({"ORVEL_SPEECH_SERVER_URL=http://127.0.0.1:" + std::to_string(dead)});
    // The engine has to come up although its speech server cannot be reached; the failure belongs
    // to the request.
    ASSERT_TRUE(engine.healthy()) << engine.log();
    auto res = engine.client().Post("/v1/audio/transcriptions",
                                    testing::transcriptionForm(testing::wavBytes(speechSeconds(2.0))));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_NE(res->body.find("ORVEL_SPEECH_SERVER_URL"), std::string::npos) << res->body;
}

// A shortened wait (what a test hands its engine so it need not wait out the usual limit) ends a call
// to a server that never answers in that time, with the same failure naming the setting.
TEST(SpeechServerBackend, AShortenedWaitEndsACallToAServerThatNeverAnswersInThatTime) {
    // Declared before the engine, so it outlives it and the address stays occupied for the whole
    // test.
    const testsupport::SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    EngineProcess engine({"ORVEL_SPEECH_SERVER_URL=" + silent.url(), "ORVEL_SPEECH_SERVER_WAIT_S=2"});
    ASSERT_TRUE(engine.healthy()) << engine.log();
    const auto began = std::chrono::steady_clock::now();
    auto res = engine.client().Post("/v1/audio/transcriptions",
                                    testing::transcriptionForm(testing::wavBytes(speechSeconds(2.0))));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // The message must carry the shortened limit as well as the setting and its address.
    EXPECT_NE(res->body.find("ORVEL_SPEECH_SERVER_URL=" + silent.url() + " did not answer within 2 s"),
              std::string::npos)
        << res->body;
    // The lower bound sits 100 ms under the 2 s limit to allow for timer differences; it rules out
    // a call that failed at once. The upper bound rules out a longer wait than the one set.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// A short dictation's own request, sent while its stream's end is already posting to the server, gives
// that post up at once and is answered as soon as its own post is: no slower than the plain request of
// the same recording. (The server answers the dictation's posts at once and holds the end's.)
TEST(SpeechServerBackend, ADictationsRequestDuringItsStreamsEndPostIsNoSlowerThanItsPlainRequest) {
    ScriptedTranscriptionServer server("hello world", "hello world");
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int held = 0;
    // Runs for each post that reaches the server. A post counts as the dictation's if its prompt
    // contains "dictation", which timed() adds below; while holding is set, the others wait here.
    server.answerWith([&](httplib::Response& res) {
        std::unique_lock lock(mutex);
        const auto requests = server.requests();
        const bool dictation =
            requests.back().count("prompt") > 0 && requests.back().at("prompt").find("dictation") != std::string::npos;
        if (holding && !dictation) {
            ++held;
            changed.notify_all();
            // Waiting gives the mutex up, so the dictation's posts can pass through this function
            // meanwhile. The 10 s cap keeps a failed test from hanging.
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return !holding; });
        }
        res.set_content(Json{{"text", "hello world"}}.dump(), "application/json");
    });
    // Ends the holding on every way out of the test, including an ASSERT that returns early. It is
    // declared after the server, the mutex and the condition, so it is destroyed before them,
    // while a waiting answer can still be woken.
    struct Unhold {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& holding;
        ~Unhold() {
            std::lock_guard lock(mutex);
            holding = false;
            changed.notify_all();
        }
    } unhold{mutex, changed, holding};
    EngineProcess engine({"ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(engine.healthy()) << engine.log();
    const std::vector<float> recording = speechSeconds(2.0);
    auto start = engine.client().Post("/v1/stream/start", R"({"context":null})", "application/json");
    ASSERT_TRUE(start && start->status == 200);
    const std::string id = Json::parse(start->body)["session_id"];
    // Its last tenth of a second comes too late for a window: the end has audio to decode.
    const auto tail = recording.end() - 1600;
    // The recording goes in as two parts, everything but the last 1600 samples and then those.
    // Holding is still off, so posts made for these parts are answered at once.
    for (const std::vector<float>& part :
         {std::vector<float>(recording.begin(), tail), std::vector<float>(tail, recording.end())}) {
        auto audio =
            engine.client().Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(part), "application/octet-stream");
        ASSERT_TRUE(audio && audio->status == 200) << (audio ? audio->body : "no reply");
    }

    {
        std::lock_guard lock(mutex);
        // Switched on only now, so that the first post to be held is the one made for the stream's
        // end.
        holding = true;
    }
    // Ending the stream blocks until the engine replies, and the engine is waiting for the held
    // post, so the call runs on its own thread.
    std::future<void> ended = std::async(
        std::launch::async, [&] { engine.client().Post("/v1/stream/" + id + "/end", "", "application/json"); });
    {
        std::unique_lock lock(mutex);
        // The dictation may start only once the end's post has reached the server, or there would
        // be nothing to give up. Checking held also covers a post that arrived before this wait
        // began.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; }))
            << "the stream's end posted nothing\n"
            << engine.log();
    }
    // Sends the whole recording with the marked prompt and returns the seconds it took. A failed
    // reply is reported, but the time is still returned.
    auto timed = [&](std::vector<std::pair<std::string, std::string>> fields) {
        fields.emplace_back("prompt", "a dictation");
        const auto began = std::chrono::steady_clock::now();
        auto reply = engine.client().Post("/v1/audio/transcriptions",
                                          testing::transcriptionForm(testing::wavBytes(recording), fields));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
        return seconds;
    };
    // Naming the session ties the request to the stream whose end is being held. The second call
    // sends the same audio without that tie and sets the time to compare with.
    const double named = timed({{"stream_session", id}});
    const double plain = timed({});
    // The 0.1 s allows for ordinary variation. Waiting for the held post could cost up to 10 s and
    // would go far past it.
    EXPECT_LE(named, plain + 0.1) << "the dictation's request waited for its stream's end post to be given up";
    {
        std::lock_guard lock(mutex);
        holding = false;
        // The held answer must be let go before ended.get(), which otherwise could wait until the
        // cap runs out.
        changed.notify_all();
    }
    ended.get();
    EXPECT_EQ(engine.stop(), 0);
}

TEST(SpeechServerBackend, AMissingOrMalformedSettingStopsTheStart) {
    // A well-formed address, so that in the rows using it the wait is the one setting to be
    // refused.
    const std::string address = "ORVEL_SPEECH_SERVER_URL=http://127.0.0.1:9";
    const struct Case {
        std::vector<std::string> env;
        const char* named;
    } cases[] = {
        {{}, "ORVEL_SPEECH_SERVER_URL"},
        {{"ORVEL_SPEECH_SERVER_URL=ftp://host/x"}, "ORVEL_SPEECH_SERVER_URL"},
        {{address, "ORVEL_SPEECH_SERVER_WAIT_S=soon"}, "ORVEL_SPEECH_SERVER_WAIT_S"},
        {{address, "ORVEL_SPEECH_SERVER_WAIT_S=0"}, "ORVEL_SPEECH_SERVER_WAIT_S"},
        {{address, "ORVEL_SPEECH_SERVER_WAIT_S=-3"}, "ORVEL_SPEECH_SERVER_WAIT_S"},
    };
    for (const Case& c : cases) {
        // Names the row by its last setting, which is the faulty one wherever a setting is given.
        SCOPED_TRACE(c.env.empty() ? std::string("no address") : c.env.back());
        EngineProcess engine(c.env);
        int status = 0;
        bool ended = false;
        // Polls for up to about 5 s without blocking, because a plain wait would hang if the
        // engine accepted the setting and kept running. waitpid returns the pid once the child has
        // ended and 0 until then.
        for (int i = 0; i < 500 && !(ended = waitpid(engine.pid, &status, WNOHANG) == engine.pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(ended && WIFEXITED(status)) << "the engine kept running\n" << engine.log();
        // The loop has already collected the child, so the destructor must not signal its pid. If
        // the engine is still running, the ASSERT above returns first and the destructor stops it.
        engine.pid = -1;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        // The log must name the setting at fault, so a refused wait may not be reported as an
        // address problem.
        EXPECT_NE(engine.log().find(c.named), std::string::npos) << engine.log();
    }
}

TEST(SpeechServerBackend, LanguageNamesAndCodes) {
    // Names and codes are accepted alike, whatever the case or surrounding blanks, and a region or
    // script after "-" or "_" is dropped: "de_DE" gives "de".
    const std::pair<const char*, const char*> codes[] = {{"Chinese", "zh"}, {"zh", "zh"},    {"zh-Hans", "zh"},
                                                         {"German", "de"},  {"de_DE", "de"}, {" english ", "en"}};
    for (const auto& [name, code] : codes) EXPECT_EQ(decoding::transcriptionLanguageCode(name), code) << name;
    EXPECT_EQ(decoding::transcriptionLanguageName("zh"), "Chinese");
    EXPECT_EQ(decoding::transcriptionLanguageName("de"), "German");
    // A code without a known name comes back unchanged.
    EXPECT_EQ(decoding::transcriptionLanguageName("xx"), "xx");
}

}  // namespace
}  // namespace orvel::engine::service
