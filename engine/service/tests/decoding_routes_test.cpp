// The decodes behind the transcription and stream routes, end to end over real HTTP on loopback with
// the tone test model: refused uploads, the Chinese re-checks and the leak strip, stream-window tokens
// with a forced prefix, a stream whose Chinese tail flipped to Latin, and the head verdict in a real
// engine process started for a Chinese speaker.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testsupport/free_port.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine {
namespace {

using Json = nlohmann::ordered_json;
using testing::EngineHarness;
using testing::transcription_form;
using testing::wav_bytes;

std::vector<std::string> cycle(const std::vector<std::string>& words, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(words[i % words.size()]);
    return out;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kLatin = {"hello", "world", "orvel", "test", "the", "quick", "brown", "fox"};
const std::vector<std::string> kPinyin = {"ni", "hao", "wo", "men", "shuo", "hen", "dui"};

std::string riff(std::uint32_t rate, std::uint16_t channels, std::uint32_t data_bytes, const std::string& data) {
    auto u32 = [](std::uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    return "RIFF" + u32(36 + data_bytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(channels) + u32(rate) +
           u32(rate * channels * 2) + u16(static_cast<std::uint16_t>(channels * 2)) + u16(16) + "data" + u32(data_bytes) + data;
}

TEST(TranscriptionDecoding, EmptyAndBadUploadsAreRefusedWithoutADecode) {
    EngineHarness h;
    h.start();
    std::vector<float> third_block(2 * kSilenceBlockSamples + 100, 0.0f);
    third_block[2 * kSilenceBlockSamples + 50] = 0.5f;
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"all zero", wav_bytes(std::vector<float>(16000, 0.0f)), 400, R"({"detail":{"code":"empty_audio"}})"},
        {"no samples", wav_bytes({}), 400, R"({"detail":{"code":"empty_audio"}})"},
        {"text file", "these are words, not a recording", 400, R"({"detail":{"code":"empty_audio"}})"},
        {"rate 0", riff(0, 1, 3200, std::string(3200, '\x10')), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"1000 channels", riff(16000, 1000, 3200, std::string(3200, '\x10')), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"header cut off", riff(16000, 1, 3200, "").substr(0, 28), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"third block", wav_bytes(third_block), 200, ""},
    };
    for (const Case& c : cases) {
        auto res = h.client().Post("/v1/audio/transcriptions", transcription_form(c.bytes));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body) << c.what;
        }
    }
    // Only the last upload reached the decode worker.
    EXPECT_EQ(h.get_json("/healthz")["bias"]["decodes"], 1);
    // A huge declared length is read for what the file holds.
    auto res = h.client().Post("/v1/audio/transcriptions",
                               transcription_form(riff(16000, 1, 0xFFFFFFF0u, std::string(32000, '\x10'))));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_DOUBLE_EQ(Json::parse(res->body)["duration"].get<double>(), 1.0);
}

TEST(TranscriptionDecoding, LostChineseOpeningAndClosingComeBackAndLeaksGo) {
    EngineHarness h;
    h.start();
    auto transcribe = [&](const std::vector<std::string>& words, std::vector<std::pair<std::string, std::string>> fields = {}) {
        auto res = h.client().Post("/v1/audio/transcriptions", transcription_form(wav_bytes(synthesize_tones(words)), fields));
        if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
        return Json::parse(res->body);
    };
    Json reply = transcribe(join({"你好", "世界"}, cycle(kLatin, 65)), {{"language", "en"}});
    EXPECT_TRUE(reply["text"].get<std::string>().starts_with("你好世界 hello world orvel test")) << reply["text"];
    EXPECT_EQ(reply["language"], "en");
    EXPECT_NEAR(reply["duration"].get<double>(), 20.2, 0.01);
    EXPECT_EQ(h.get_json("/healthz")["zhde_last_routes"], Json::array({"plain"}));

    reply = transcribe(join(cycle(kLatin, 40), cycle({"我们", "今天"}, 13)));
    EXPECT_TRUE(reply["text"].get<std::string>().starts_with("hello world")) << reply["text"];
    EXPECT_TRUE(reply["text"].get<std::string>().ends_with("今天我们今天我们")) << reply["text"];
    EXPECT_EQ(h.log.count("tail-han: probe window=4.0s han=26 share=1.00 -> appended the Chinese closing"), 1);

    reply = transcribe({"hello", "world", "echo"}, {{"prompt", "Orvel, Tesseract, PipeWire, Debian"}});
    EXPECT_EQ(reply["text"], "hello world");
    EXPECT_EQ(reply["language"], nullptr);
}

TEST(TranscriptionDecoding, StreamPrefixRepliesCarryTokensThatStartWithTheForcedOnes) {
    EngineHarness h;
    h.start();
    const std::string wav = wav_bytes(synthesize_tones({"hello", "world", "one", "two"}));
    auto post = [&](const std::string& prefix) {
        auto res = h.client().Post("/v1/audio/transcriptions", transcription_form(wav, {{"stream_prefix", prefix}}));
        if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
        return Json::parse(res->body);
    };
    const Json free = post("");
    EXPECT_EQ(free["text"], "hello world one two");
    ASSERT_TRUE(free["tokens"].is_array());
    const std::vector<int> tokens = free["tokens"].get<std::vector<int>>();
    EXPECT_EQ(tokens.front(), kToneLanguageToken);
    EXPECT_EQ(tokens.back(), kToneEndToken);

    const Json forced = post(Json{{"tokens", tokens}, {"text", "hello world"}}.dump());
    EXPECT_EQ(forced["text"], "hello world one two");
    const std::vector<int> again = forced["tokens"].get<std::vector<int>>();
    EXPECT_EQ(again, tokens);  // the forced start and the free decode agree on this audio

    // A Chinese header forced through the prefix pins the language for the rest of the answer.
    std::vector<int> chinese = {kToneLanguageToken};
    for (unsigned char c : std::string(" Chinese")) chinese.push_back(kToneByteBase + c);
    chinese.push_back(kToneTextToken);
    const std::string hello = "hello world";
    for (unsigned char c : hello) chinese.push_back(kToneByteBase + c);
    const std::string pinyin_wav = wav_bytes(synthesize_tones({"hello", "world", "ni", "hao"}));
    auto res = h.client().Post("/v1/audio/transcriptions",
                               transcription_form(pinyin_wav, {{"stream_prefix", Json{{"tokens", chinese}, {"text", hello}}.dump()}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "hello world 你好");
    res = h.client().Post("/v1/audio/transcriptions",
                          transcription_form(pinyin_wav, {{"stream_prefix", R"({"tokens":[],"text":"hello world"})"}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "hello world ni hao");  // an empty token list forces nothing
}

TEST(StreamDecoding, AChineseTailWrittenInLatinIsReDecodedAtTheEnd) {
    EngineHarness h;
    h.start();
    auto post = [&](const std::string& path, const std::string& body, const char* type = "application/json") {
        auto res = h.client().Post(path, body, type);
        if (!res) throw std::runtime_error("no answer from " + path);
        return res;
    };
    const std::string dropped = Json::parse(post("/v1/stream/start", "{}")->body)["session_id"];
    const std::string id = Json::parse(post("/v1/stream/start", "{}")->body)["session_id"];
    EXPECT_EQ(post("/v1/stream/" + dropped + "/audio", "", "application/octet-stream")->status, 404);

    // Ten Han words, then twelve Chinese words the model writes in pinyin.
    const auto samples = synthesize_tones(join(cycle({"你好", "世界", "我们", "今天"}, 10), cycle(kPinyin, 12)));
    Json audio = Json::parse(post("/v1/stream/" + id + "/audio", testing::pcm16_bytes(samples), "application/octet-stream")->body);
    EXPECT_EQ(audio["decoded"], true);
    EXPECT_EQ(Json::parse(post("/v1/stream/" + id + "/close", "")->body)["closed"], true);
    const std::vector<float> tail_silence(8000, 0.0f);
    audio = Json::parse(post("/v1/stream/" + id + "/audio", testing::pcm16_bytes(tail_silence), "application/octet-stream")->body);
    EXPECT_EQ(audio["decoded"], false);  // after close the audio is only kept

    const Json end = Json::parse(post("/v1/stream/" + id + "/end", "")->body);
    EXPECT_EQ(end["finalized"], true);
    const std::string committed = end["committed"];
    EXPECT_TRUE(committed.starts_with("你好世界我们今天")) << committed;
    EXPECT_TRUE(committed.ends_with("我们说很对你好我们说")) << committed;
    EXPECT_EQ(committed.find("ni hao"), std::string::npos) << committed;

    const double seconds = static_cast<double>(samples.size() + tail_silence.size()) / 16000.0;
    char end_line[64];
    std::snprintf(end_line, sizeof end_line, "orvel-end: decoded=%.1fs seconds=0.00", seconds);
    EXPECT_EQ(h.log.count(end_line), 1) << ::testing::PrintToString(h.log.lines());
    // 115200 samples x 21/66, less one second.
    EXPECT_EQ(h.log.count("orvel-flip: tail_run=12 words at char 21/66 -> re-decoding tail from sample 20654/115200 "
                          "with language pinned"),
              1);
    EXPECT_EQ(h.log.count("orvel-flip: attempt zh came back Han-dominant on the diff segment (diff_han_chars=8, "
                          "diff_han_frac=1.000, whole_han_frac=1.000); tail replaced"),
              1);
    EXPECT_EQ(Json::parse(post("/v1/stream/" + id + "/end", "")->body), (Json{{"committed", ""}, {"finalized", false}}));
}

// --- A real engine process for a Chinese speaker --------------------------------------------------

struct EngineProcess {
    pid_t pid = -1;
    std::string stdout_path;
    int port = 0;
};

using orvel::testsupport::free_port;

EngineProcess spawn_engine(const std::vector<std::string>& extra_env, const std::string& backend = "test-tones") {
    EngineProcess p;
    p.port = free_port();
    p.stdout_path = ::testing::TempDir() + "orvel-engine-" + std::to_string(getpid()) + "-" + std::to_string(p.port) + ".log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "/tmp"),
                                    "ORVEL_SPEECH_BACKEND=" + backend, "ORVEL_ENGINE_PORT=" + std::to_string(p.port)};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ORVEL_ENGINE_EXECUTABLE;
    std::string launcher = "engine/orvel_engine.py";
    char* argv[] = {exe.data(), launcher.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, p.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, p.stdout_path.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_healthy(httplib::Client& client) {
    client.set_connection_timeout(std::chrono::seconds(1));
    client.set_read_timeout(std::chrono::seconds(30));
    for (int i = 0; i < 500; ++i) {
        auto res = client.Get("/healthz");
        if (res && res->status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(StreamDecodingProcess, AChineseSpeakersLatinOpeningGetsTheHeadVerdict) {
    EngineProcess engine = spawn_engine({"ORVEL_FIRST_SPOKEN_LANGUAGE=zh"});
    httplib::Client client("127.0.0.1", engine.port);
    const bool up = wait_healthy(client);
    if (!up) stop(engine.pid);
    ASSERT_TRUE(up) << read_all(engine.stdout_path);
    auto start = client.Post("/v1/stream/start", R"({"context":null})", "application/json");
    ASSERT_TRUE(start);
    const std::string id = Json::parse(start->body)["session_id"];
    const auto samples = synthesize_tones(cycle(kPinyin, 21));  // 6.4 s of Chinese written as pinyin
    auto audio = client.Post("/v1/stream/" + id + "/audio", testing::pcm16_bytes(samples), "application/octet-stream");
    ASSERT_TRUE(audio);
    const Json reply = Json::parse(audio->body);
    EXPECT_EQ(reply["decoded"], true);
    EXPECT_EQ((reply["committed"].get<std::string>() + reply["partial"].get<std::string>()).substr(0, 6), "你好") << reply;
    EXPECT_EQ(stop(engine.pid), 0);
    const std::string log = read_all(engine.stdout_path);
    EXPECT_NE(log.find(" orvel-head: window=6.4s latin_chars=60 pinned_chars=21 pinned_han=1.000 -> Chinese, opening replaced\n"),
              std::string::npos)
        << log;
    std::remove(engine.stdout_path.c_str());
}

// espeak-ng speech through the real recogniser: the open vocabulary hears synthetic speech loosely, so
// the check is a word ceiling, not an exact text.
TEST(TranscriptionDecodingProcess, RecognisesAnEnglishRecordingWithTheRealRecogniser) {
    if (std::system("command -v espeak-ng >/dev/null && command -v sox >/dev/null") != 0) {
        GTEST_SKIP() << "espeak-ng and sox are needed";
    }
    TempWavFile raw, speech;
    const std::string make = "espeak-ng -v en-us -s 140 -w " + raw.path() +
                             " 'the weather is nice today and we will go for a walk in the park' && sox " + raw.path() + " -r 16000 -c 1 -b 16 " +
                             speech.path();
    ASSERT_EQ(std::system(make.c_str()), 0);
    EngineProcess engine = spawn_engine({}, "pocketsphinx");
    httplib::Client client("127.0.0.1", engine.port);
    const bool up = wait_healthy(client);
    if (!up) stop(engine.pid);
    ASSERT_TRUE(up) << read_all(engine.stdout_path);
    auto res = client.Post("/v1/audio/transcriptions", transcription_form(read_all(speech.path()), {{"language", "en"}}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = Json::parse(res->body);
    EXPECT_EQ(std::vector<std::string>({"text", "language", "duration"}),
              std::vector<std::string>({reply.begin().key(), std::next(reply.begin()).key(), std::next(reply.begin(), 2).key()}));
    EXPECT_EQ(reply["language"], "en");
    EXPECT_NEAR(reply["duration"].get<double>(), wav_io::info(speech.path()).info->duration, 1e-9);
    const std::string text = reply["text"];
    int heard = 0;
    for (const char* word : {"the", "weather", "is", "nice", "today", "and", "we", "will", "go", "for", "a", "walk",
                             "in", "park"}) {
        heard += (" " + text + " ").find(std::string(" ") + word + " ") != std::string::npos;
    }
    EXPECT_GE(heard, 7) << text;  // at least half of the fourteen words
    EXPECT_EQ(stop(engine.pid), 0);
    std::remove(engine.stdout_path.c_str());
}

TEST(StreamDecodingProcess, ABadStreamSettingStopsTheEngineFromStarting) {
    EngineProcess engine = spawn_engine({"ORVEL_STREAM_AGREEMENT_N=two"});
    int status = 0;
    for (int i = 0; i < 500 && waitpid(engine.pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the engine kept running";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_all(engine.stdout_path).find("ORVEL_STREAM_AGREEMENT_N"), std::string::npos);
    std::remove(engine.stdout_path.c_str());
}

}  // namespace
}  // namespace orvel::engine
