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

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <regex>
#include <utility>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "testsupport/eventually.h"
#include "testsupport/flite_speech.h"
#include "testsupport/free_port.h"
#include "testsupport/loopback.h"
#include "testsupport/wav_file.h"
#include "testsupport/word_errors.h"
#include "engine/decoding/live_stream_decode.h"
#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/service/tests/engine_harness.h"
#include "orvel_build_paths.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::ordered_json;
using testing::EngineHarness;
using testing::transcriptionForm;
using testing::wavBytes;
using testsupport::wavFile;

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

TEST(TranscriptionDecoding, EmptyAndBadUploadsAreRefusedWithoutADecode) {
    EngineHarness h;
    h.start();
    std::vector<float> thirdBlock(2 * decoding::kSilenceBlockSamples + 100, 0.0f);
    thirdBlock[2 * decoding::kSilenceBlockSamples + 50] = 0.5f;
    struct Case {
        const char* what;
        std::string bytes;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"all zero", wavBytes(std::vector<float>(16000, 0.0f)), 400, R"({"detail":{"code":"empty_audio"}})"},
        {"no samples", wavBytes({}), 400, R"({"detail":{"code":"empty_audio"}})"},
        {"text file", "these are words, not a recording", 400, R"({"detail":{"code":"empty_audio"}})"},
        {"rate 0", wavFile(std::string(3200, '\x10'), 0, 1), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"1000 channels", wavFile(std::string(3200, '\x10'), 16000, 1000), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"header cut off", wavFile("", 16000, 1, 3200).substr(0, 28), 400, R"({"detail":{"code":"bad_audio"}})"},
        {"third block", wavBytes(thirdBlock), 200, ""},
    };
    for (const Case& c : cases) {
        auto res = h.client().Post("/v1/audio/transcriptions", transcriptionForm(c.bytes));
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body) << c.what;
        }
    }
    // Only the last upload reached the decode worker.
    EXPECT_EQ(h.getJson("/healthz")["bias"]["decodes"], 1);
    // A huge declared length is read for what the file holds.
    auto res = h.client().Post("/v1/audio/transcriptions",
                               transcriptionForm(wavFile(std::string(32000, '\x10'), 16000, 1, 0xFFFFFFF0u)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_DOUBLE_EQ(Json::parse(res->body)["duration"].get<double>(), 1.0);
}

TEST(TranscriptionDecoding, LostChineseOpeningAndClosingComeBackAndLeaksGo) {
    EngineHarness h;
    h.start();
    auto transcribe = [&](const std::vector<std::string>& words,
                          std::vector<std::pair<std::string, std::string>> fields = {}) {
        auto res = h.client().Post("/v1/audio/transcriptions",
                                   transcriptionForm(wavBytes(decoding::synthesizeTones(words)), fields));
        if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
        return Json::parse(res->body);
    };
    Json reply = transcribe(join({"你好", "世界"}, cycle(kLatin, 65)), {{"language", "en"}});
    EXPECT_TRUE(reply["text"].get<std::string>().starts_with("你好世界 hello world orvel test")) << reply["text"];
    EXPECT_EQ(reply["language"], "en");
    EXPECT_NEAR(reply["duration"].get<double>(), 20.2, 0.01);
    EXPECT_EQ(reply["recogniser"], "test-tones");
    EXPECT_EQ(h.getJson("/healthz")["zhde_last_routes"], Json::array({"plain"}));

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
    const std::string wav = wavBytes(decoding::synthesizeTones({"hello", "world", "one", "two"}));
    auto post = [&](const std::string& prefix) {
        auto res = h.client().Post("/v1/audio/transcriptions", transcriptionForm(wav, {{"stream_prefix", prefix}}));
        if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
        return Json::parse(res->body);
    };
    const Json free = post("");
    EXPECT_EQ(free["text"], "hello world one two");
    ASSERT_TRUE(free["tokens"].is_array());
    const std::vector<int> tokens = free["tokens"].get<std::vector<int>>();
    EXPECT_EQ(tokens.front(), decoding::kToneLanguageToken);
    EXPECT_EQ(tokens.back(), decoding::kToneEndToken);

    const Json forced = post(Json{{"tokens", tokens}, {"text", "hello world"}}.dump());
    EXPECT_EQ(forced["text"], "hello world one two");
    const std::vector<int> again = forced["tokens"].get<std::vector<int>>();
    EXPECT_EQ(again, tokens);  // the forced start and the free decode agree on this audio

    // A Chinese header forced through the prefix pins the language for the rest of the answer.
    std::vector<int> chinese = {decoding::kToneLanguageToken};
    for (unsigned char c : std::string(" Chinese")) chinese.push_back(decoding::kToneByteBase + c);
    chinese.push_back(decoding::kToneTextToken);
    const std::string hello = "hello world";
    for (unsigned char c : hello) chinese.push_back(decoding::kToneByteBase + c);
    const std::string pinyinWav = wavBytes(decoding::synthesizeTones({"hello", "world", "ni", "hao"}));
    auto res = h.client().Post(
        "/v1/audio/transcriptions",
        transcriptionForm(pinyinWav, {{"stream_prefix", Json{{"tokens", chinese}, {"text", hello}}.dump()}}));
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "hello world 你好");
    res = h.client().Post("/v1/audio/transcriptions",
                          transcriptionForm(pinyinWav, {{"stream_prefix", R"({"tokens":[],"text":"hello world"})"}}));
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
    EXPECT_EQ(post("/v1/stream/" + dropped + "/audio", "", "application/octet-stream")->status, 409);

    // Ten Han words, then twelve Chinese words the model writes in pinyin.
    const auto samples =
        decoding::synthesizeTones(join(cycle({"你好", "世界", "我们", "今天"}, 10), cycle(kPinyin, 12)));
    Json audio = Json::parse(
        post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(samples), "application/octet-stream")->body);
    EXPECT_EQ(audio["decoded"], true);
    EXPECT_EQ(Json::parse(post("/v1/stream/" + id + "/close", "")->body)["closed"], true);
    const std::vector<float> tailSilence(8000, 0.0f);
    audio = Json::parse(
        post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(tailSilence), "application/octet-stream")->body);
    EXPECT_EQ(audio["decoded"], false);  // after close the audio is only kept

    const Json end = Json::parse(post("/v1/stream/" + id + "/end", "")->body);
    EXPECT_EQ(end["finalized"], true);
    // The whole text: the re-decoded tail joins what was kept at its overlap, nothing said twice.
    EXPECT_EQ(end["committed"], "你好世界我们今天你好世界我们今天你好世界你好我们说很对你好我们说");

    const double seconds = static_cast<double>(samples.size() + tailSilence.size()) / 16000.0;
    char endLine[64];
    std::snprintf(endLine, sizeof endLine, "orvel-end: decoded=%.1fs seconds=0.00", seconds);
    EXPECT_EQ(h.log.count(endLine), 1) << ::testing::PrintToString(h.log.lines());
    // 115200 samples x 21/66, less one second.
    EXPECT_EQ(h.log.count("orvel-flip: tail_run=12 words at char 21/66 -> re-decoding tail from sample 20654/115200 "
                          "with language pinned"),
              1);
    EXPECT_EQ(h.log.count("orvel-flip: attempt zh came back Han-dominant on the diff segment (diff_han_chars=8, "
                          "diff_han_frac=1.000, whole_han_frac=1.000); tail replaced"),
              1);
    EXPECT_EQ(Json::parse(post("/v1/stream/" + id + "/end", "")->body),
              (Json{{"committed", ""}, {"finalized", false}}));
}

// --- A real engine process for a Chinese speaker --------------------------------------------------

struct EngineProcess {
    pid_t pid = -1;
    std::string stdoutPath;
    int port = 0;
};

using orvel::testsupport::freePort;

EngineProcess spawnEngine(const std::vector<std::string>& extraEnv, const std::string& backend = "test-tones") {
    EngineProcess p;
    p.port = freePort();
    p.stdoutPath =
        ::testing::TempDir() + "orvel-engine-" + std::to_string(getpid()) + "-" + std::to_string(p.port) + ".log";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "/tmp"),
                                    "ORVEL_SPEECH_BACKEND=" + backend, "ORVEL_ENGINE_PORT=" + std::to_string(p.port)};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ORVEL_ENGINE_EXECUTABLE;
    std::string launcher = "engine/orvel_engine.py";
    char* argv[] = {exe.data(), launcher.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, p.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, p.stdoutPath.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return p;
}

std::string readAll(const std::string& path) {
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

bool waitHealthy(httplib::Client& client) {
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
    EngineProcess engine = spawnEngine({"ORVEL_FIRST_SPOKEN_LANGUAGE=zh"});
    httplib::Client client("127.0.0.1", engine.port);
    const bool up = waitHealthy(client);
    if (!up) stop(engine.pid);
    ASSERT_TRUE(up) << readAll(engine.stdoutPath);
    auto start = client.Post("/v1/stream/start", R"({"context":null})", "application/json");
    ASSERT_TRUE(start);
    const std::string id = Json::parse(start->body)["session_id"];
    const auto samples = decoding::synthesizeTones(cycle(kPinyin, 21));  // 6.4 s of Chinese written as pinyin
    auto audio = client.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(samples), "application/octet-stream");
    ASSERT_TRUE(audio);
    const Json reply = Json::parse(audio->body);
    EXPECT_EQ(reply["decoded"], true);
    EXPECT_EQ((reply["committed"].get<std::string>() + reply["partial"].get<std::string>()).substr(0, 6), "你好")
        << reply;
    EXPECT_EQ(stop(engine.pid), 0);
    const std::string log = readAll(engine.stdoutPath);
    EXPECT_NE(
        log.find(
            " orvel-head: window=6.4s latin_chars=60 pinned_chars=21 pinned_han=1.000 -> Chinese, opening replaced\n"),
        std::string::npos)
        << log;
    std::remove(engine.stdoutPath.c_str());
}

using testsupport::plainWords;
using testsupport::wordErrorRate;

// An engine process with the real recogniser, stopped and its log removed when the test ends.
class RealRecogniserEngine {
public:
    RealRecogniserEngine() : engine_(spawnEngine({}, "pocketsphinx")), client_("127.0.0.1", engine_.port) {
        up_ = waitHealthy(client_);
        client_.set_read_timeout(std::chrono::seconds(300));
    }
    ~RealRecogniserEngine() {
        if (engine_.pid > 0) stop(engine_.pid);
        std::remove(engine_.stdoutPath.c_str());
    }
    bool up() const { return up_; }
    std::string log() const { return readAll(engine_.stdoutPath); }
    int stopEngine() { return stop(std::exchange(engine_.pid, -1)); }
    Json transcribe(const std::string& wavPath) { return transcribeBytes(readAll(wavPath)); }
    // On a connection of its own, so it may run beside a stream's requests.
    Json transcribeBytes(const std::string& wav,
                         std::vector<std::pair<std::string, std::string>> fields = {{"language", "en"}}) {
        httplib::Client client("127.0.0.1", engine_.port);
        client.set_read_timeout(std::chrono::seconds(300));
        auto res = client.Post("/v1/audio/transcriptions", transcriptionForm(wav, std::move(fields)));
        if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
        return Json::parse(res->body);
    }
    // Streams `samples` a tenth of a second per post, as the recorder hands them over, closes the
    // stream and ends it: the final text.
    std::string stream(const std::vector<float>& samples) { return end(feed(samples)); }
    // The stream's start and audio posts: its session id.
    std::string feed(const std::vector<float>& samples) {
        auto start = client_.Post("/v1/stream/start", "{}", "application/json");
        if (!start || start->status != 200) throw std::runtime_error("no stream");
        const std::string id = Json::parse(start->body)["session_id"];
        constexpr std::size_t kPost = 1600;
        for (std::size_t at = 0; at < samples.size(); at += kPost) {
            const std::vector<float> part(
                samples.begin() + static_cast<std::ptrdiff_t>(at),
                samples.begin() + static_cast<std::ptrdiff_t>(std::min(at + kPost, samples.size())));
            auto audio =
                client_.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(part), "application/octet-stream");
            if (!audio || audio->status != 200) throw std::runtime_error(audio ? audio->body : "no answer");
        }
        return id;
    }
    // The stream's close and end: its final text.
    std::string end(const std::string& id) {
        client_.Post("/v1/stream/" + id + "/close", "", "application/json");
        auto end = client_.Post("/v1/stream/" + id + "/end", "", "application/json");
        if (!end || end->status != 200) throw std::runtime_error(end ? end->body : "no answer");
        return Json::parse(end->body)["committed"];
    }
    int port() const { return engine_.port; }

private:
    EngineProcess engine_;
    httplib::Client client_;
    bool up_ = false;
};

// Debian's read speech (five LibriVox sentences with pauses between them) through the real
// recogniser: the same recording every run, judged by its word errors against the book's text.
TEST(TranscriptionDecodingProcess, RecognisesAnEnglishRecordingWithTheRealRecogniser) {
    const std::string folder = "/usr/share/pocketsphinx/test/data/librivox/";
    std::ifstream transcription(folder + "transcription");
    if (!decoding::PocketSphinxPackage::available() || !transcription)
        GTEST_SKIP() << "pocketsphinx-en-us and pocketsphinx-testdata are needed";
    std::vector<float> samples;
    std::vector<std::string> reference;
    for (std::string line; std::getline(transcription, line);) {
        const std::string id = line.substr(line.rfind('(') + 1, line.rfind(')') - line.rfind('(') - 1);
        auto clip = decoding::wav_io::readMono16k(folder + id + ".wav");
        ASSERT_TRUE(clip) << id;
        samples.insert(samples.end(), clip.value().begin(), clip.value().end());
        samples.insert(samples.end(), 12800, 0.0f);  // a 0.8 s pause between sentences
        for (const std::string& w : plainWords(line.substr(0, line.rfind('(')))) {
            if (w != "s") reference.push_back(w);  // the "<s>" and "</s>" markers
        }
    }
    ASSERT_EQ(reference.size(), 71u);
    decoding::TempWavFile speech;
    ASSERT_FALSE(testsupport::writeSamples(speech, samples, 16000));

    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const Json reply = engine.transcribe(speech.path());
    EXPECT_EQ(std::vector<std::string>({"text", "language", "duration"}),
              std::vector<std::string>(
                  {reply.begin().key(), std::next(reply.begin()).key(), std::next(reply.begin(), 2).key()}));
    EXPECT_EQ(reply["language"], "en");
    EXPECT_NEAR(reply["duration"].get<double>(), decoding::wav_io::info(speech.path()).info->duration, 1e-9);
    EXPECT_EQ(reply["recogniser"], "english");  // its text is English whatever the user speaks
    const std::string text = reply["text"];
    // Open-vocabulary read speech: about three words in ten come back wrong.
    const double errors = wordErrorRate(reference, plainWords(text));
    RecordProperty("word_error_rate", std::to_string(errors));
    std::cout << "word error rate: " << errors << "\n";
    EXPECT_LE(errors, 0.4) << text;
    EXPECT_EQ(engine.stopEngine(), 0);
}

// flite speech is heard almost word for word, so the written shape can be checked exactly.
TEST(TranscriptionDecodingProcess, TheRealRecogniserWritesSentencesWithCapitalsNamesAndFullStops) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    decoding::TempWavFile name, first, second, two;
    ASSERT_TRUE(testsupport::fliteSpeech("please send a report to michael jackson before friday and i will read it",
                                         name.path()));
    ASSERT_TRUE(testsupport::fliteSpeech("the weather is nice today", first.path()));
    ASSERT_TRUE(testsupport::fliteSpeech("we will go for a walk in the park", second.path()));
    std::vector<float> both = decoding::wav_io::readMono16k(first.path()).value();
    both.insert(both.end(), 16000, 0.0f);  // a one-second pause
    const std::vector<float> rest = decoding::wav_io::readMono16k(second.path()).value();
    both.insert(both.end(), rest.begin(), rest.end());
    ASSERT_FALSE(testsupport::writeSamples(two, both, 16000));

    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const std::string named = engine.transcribe(name.path())["text"];
    EXPECT_TRUE(named.starts_with("Please send a report to ")) << named;
    EXPECT_NE(named.find("Michael Jackson"), std::string::npos) << named;
    EXPECT_NE(named.find("Friday"), std::string::npos) << named;
    EXPECT_NE(named.find(" I will "), std::string::npos) << named;
    EXPECT_TRUE(named.ends_with(".")) << named;
    EXPECT_EQ(std::count(named.begin(), named.end(), '.'), 1) << named;

    const std::string sentences = engine.transcribe(two.path())["text"];
    EXPECT_TRUE(std::regex_match(sentences, std::regex("[A-Z][a-z ]+\\. [A-Z][a-z ]+\\."))) << sentences;
    EXPECT_EQ(plainWords(sentences), plainWords("the weather is nice today we will go for a walk in the park"))
        << sentences;
}

const std::vector<std::string> kEightSentences = {
    "please send a report to michael jackson before friday",
    "we need twenty five percent more time to finish the new design",
    "the weather is nice today",
    "we will go for a walk in the park",
    "let us meet again next week and talk about the budget",
    "the team in the north office finished the new warehouse two weeks ahead of time",
    "we still need to hire three more engineers before the end of the summer",
    "thank you all for your hard work and have a great week",
};

// The sentences spoken by flite one after another, flite's own quiet around each trimmed and
// `gapSamples` of quiet put between them, after half a second of quiet and with 0.2 s after the last
// word (the key goes up); `spoken` gets the words said.
std::vector<float> fliteSentences(const std::vector<std::string>& sentences, std::size_t gapSamples,
                                  std::string& spoken, const std::string& voice = "slt") {
    std::vector<float> speech(8000, 0.0f);
    for (const std::string& sentence : sentences) {
        decoding::TempWavFile wav;
        if (!testsupport::fliteSpeech(sentence, wav.path(), voice)) throw std::runtime_error("flite failed");
        const std::vector<float> said = decoding::wav_io::readMono16k(wav.path()).value();
        auto loud = [](float x) { return std::abs(x) > 0.01f; };
        const auto first = std::find_if(said.begin(), said.end(), loud);
        const auto last = std::find_if(said.rbegin(), said.rend(), loud).base();
        if (first >= last) throw std::runtime_error("flite said nothing");
        if (!spoken.empty()) speech.insert(speech.end(), gapSamples, 0.0f);
        speech.insert(speech.end(), first, last);
        spoken += sentence + " ";
    }
    speech.insert(speech.end(), 3200, 0.0f);
    return speech;
}

// A word said again after the speaker's pause ends one clause and opens the next: the recogniser's
// word times put the comma the pause means, whole file and live alike; said again without a pause
// the words stay bare. (flite's awb voice is the one heard word for word here.)
TEST(TranscriptionDecodingProcess, AWordSaidAgainAfterAPauseIsWrittenWithTheCommaThePauseMeans) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    // flite's own quiet after the first half and before the second (about a quarter of a second) is
    // a clause's pause, far shorter than one that ends a speech segment.
    const auto said = [](const std::vector<std::string>& parts) {
        std::vector<float> speech;
        for (const std::string& part : parts) {
            decoding::TempWavFile wav;
            if (!testsupport::fliteSpeech(part, wav.path(), "awb")) throw std::runtime_error("flite failed");
            const std::vector<float> samples = decoding::wav_io::readMono16k(wav.path()).value();
            speech.insert(speech.end(), samples.begin(), samples.end());
        }
        speech.insert(speech.end(), 3200, 0.0f);
        return speech;
    };
    const std::vector<float> paused = said({"whatever you do", "do not press the red button"});
    const std::vector<float> straight = said({"whatever you do do not press the red button"});
    ASSERT_EQ(decoding::segmentation::segmentSamples(paused).size(), 1u);
    decoding::TempWavFile pausedWav, straightWav;
    ASSERT_FALSE(testsupport::writeSamples(pausedWav, paused, 16000));
    ASSERT_FALSE(testsupport::writeSamples(straightWav, straight, 16000));
    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    EXPECT_EQ(engine.transcribe(pausedWav.path())["text"], "Whatever you do, do not press the red button.");
    EXPECT_EQ(engine.stream(paused), "Whatever you do, do not press the red button.");
    EXPECT_EQ(engine.transcribe(straightWav.path())["text"], "Whatever you do do not press the red button.");
    // Digits read out in groups are one number, whatever the pause between the groups.
    std::string spoken;
    const std::vector<float> digits =
        fliteSentences({"my number is five five five", "five one two three"}, 4000, spoken, "awb");
    ASSERT_EQ(decoding::segmentation::segmentSamples(digits).size(), 1u);
    decoding::TempWavFile digitsWav;
    ASSERT_FALSE(testsupport::writeSamples(digitsWav, digits, 16000));
    EXPECT_EQ(engine.transcribe(digitsWav.path())["text"], "My number is five five five five one two three.");
    EXPECT_EQ(engine.stopEngine(), 0);
}

// Speech without a pause is one long stretch that a window decode would decode again each time; the
// live stream hears it as it arrives, in utterances cut at gaps between words once they run long (its
// opening seconds are decoded whole only while it is still short), so its end only finishes the last
// utterance, and every utterance's words land in the final text.
// (bench/streaming compares its word errors with the whole-file decode's on longer recordings.)
TEST(StreamDecodingProcess, ContinuousSpeechEndsByFinishingItsLastUtteranceWithEveryUtterancesWords) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    // A breath between sentences, far shorter than a pause that ends a speech segment: about 25 s of
    // one stretch of speech.
    std::string spoken;
    const std::vector<float> speech = fliteSentences(kEightSentences, 1920, spoken);
    ASSERT_EQ(decoding::segmentation::segmentSamples(speech).size(), 1u);
    ASSERT_GT(speech.size(), decoding::LiveStreamDecode::kLongUtteranceSamples + 5 * 16000);
    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const std::string streamed = engine.stream(speech);
    EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(streamed)), 0.1) << streamed;
    EXPECT_TRUE(streamed.starts_with("Please send a report to Michael Jackson")) << streamed;
    EXPECT_TRUE(streamed.ends_with("have a great week.")) << streamed;
    EXPECT_EQ(engine.stopEngine(), 0);
    const std::string log = engine.log();
    // The end finishes the live utterance and decodes nothing again.
    const auto finalLine = log.find(" open=0 final\n");
    ASSERT_NE(finalLine, std::string::npos) << log;
    const auto endLine = log.find("orvel-end:", finalLine);
    ASSERT_NE(endLine, std::string::npos) << log;
    // Between the two only the final text's own lines (its script and commit round), no decode.
    EXPECT_EQ(log.substr(finalLine, endLine - finalLine).find("orvel-segments:"), std::string::npos) << log;
}

// A few seconds of speech without a pause are read from the live decoder as they arrive, like long
// speech: no window decodes the open stretch again and the end only finishes its utterance, and the
// text makes no more word errors than the whole-file decode of the same recording.
TEST(StreamDecodingProcess, ShortContinuousSpeechIsReadLiveWithNoMoreWordErrorsThanTheWholeFileDecode) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    std::string spoken;
    const std::vector<float> speech = fliteSentences(
        {"we need twenty five percent more time to finish the new design", "the weather is nice today"}, 1920, spoken);
    ASSERT_EQ(decoding::segmentation::segmentSamples(speech).size(), 1u);
    decoding::TempWavFile wav;
    ASSERT_FALSE(testsupport::writeSamples(wav, speech, 16000));
    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const std::string whole = engine.transcribe(wav.path())["text"];
    const std::string streamed = engine.stream(speech);
    EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(streamed)),
              wordErrorRate(plainWords(spoken), plainWords(whole)))
        << "streamed: " << streamed << "\nwhole file: " << whole;
    EXPECT_EQ(engine.stopEngine(), 0);
    const std::string log = engine.log();
    EXPECT_NE(log.find(" open=0 final\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("orvel-segments:"), std::string::npos) << log;
}

// A 16-bit mono 16 kHz WAV of `samples` with the very values the stream posts carry (pcm16Bytes).
std::string wavOfStreamSamples(const std::vector<float>& samples) {
    return testsupport::wavFile(testing::pcm16Bytes(samples));
}

// A short dictation that typed nothing sends its whole recording at the release, naming its stream,
// while the stream's last audio and its end are still on their way: the engine waits for the end and
// answers with the stream's final instead of decoding the same audio again, once. Nothing else is
// answered so: a plain transcription of the very recording just streamed (a retranscription) decodes
// again, as does a recording naming the stream with one sample changed, with a tail the stream never
// received, asked a second time, or of a stream that a newer stream replaced.
TEST(StreamDecodingProcess, TheDictationsOwnRequestIsAnsweredWithItsStreamsFinalAndNothingElseIs) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    std::string spoken;
    const std::vector<float> speech = fliteSentences({"please call me back when you have a moment"}, 1920, spoken);
    std::vector<float> changed = speech;
    changed[changed.size() / 2] += 0.25f;
    std::vector<float> longer = speech;
    longer.insert(longer.end(), 1600, 0.0f);
    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const auto count = [&](const std::string& what) {
        const std::string log = engine.log();
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    const auto answered = [&] { return count("answered from its stream's final"); };
    // The application's own request: the recording, the bias prompt and the stream, no language.
    const auto own = [&](const std::vector<float>& sent, const std::string& id) {
        return engine.transcribeBytes(wavOfStreamSamples(sent), {{"prompt", "Orvel, Michael"}, {"stream_session", id}});
    };

    const std::string id = engine.feed(speech);
    std::future<Json> request = std::async(std::launch::async, [&] { return own(speech, id); });
    ASSERT_TRUE(testsupport::eventually([&] { return count("recording waits for its stream's end") == 1; }))
        << engine.log();
    const std::string final_text = engine.end(id);
    ASSERT_FALSE(final_text.empty());
    const Json reply = request.get();
    EXPECT_EQ(reply["text"], final_text);
    EXPECT_EQ(reply["stream_final"], "answered");
    EXPECT_EQ(answered(), 1u);

    {
        SCOPED_TRACE("a plain transcription of the recording just streamed");
        engine.stream(speech);
        const Json plain = engine.transcribeBytes(wavOfStreamSamples(speech), {{"prompt", "Orvel, Michael"}});
        EXPECT_FALSE(plain.contains("stream_final"));
        EXPECT_EQ(answered(), 1u);
        EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(plain["text"])), 0.5) << plain["text"];
    }
    struct Case {
        const char* what;
        const std::vector<float>& sent;
        bool newerStream;
    };
    for (const Case& c :
         {Case{"one sample differs", changed, false}, Case{"a tail the stream never received", longer, false},
          Case{"a newer stream started", speech, true}}) {
        SCOPED_TRACE(c.what);
        const std::string streamed = engine.feed(speech);
        engine.end(streamed);
        if (c.newerStream) engine.stream(changed);
        const Json decoded = own(c.sent, streamed);
        EXPECT_TRUE(decoded["stream_final"].get<std::string>().starts_with("decoded: ")) << decoded;
        EXPECT_EQ(answered(), 1u);
        EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(decoded["text"])), 0.5) << decoded["text"];
    }
    SCOPED_TRACE("asked a second time");
    const std::string streamed = engine.feed(speech);
    engine.end(streamed);
    own(speech, streamed);
    EXPECT_EQ(answered(), 2u);
    own(speech, streamed);
    EXPECT_EQ(answered(), 2u);
    EXPECT_EQ(engine.stopEngine(), 0);
}

// A stream's final is kept only for that stream, as the very recogniser instance its live decoder was
// made from heard it: an end whose final decode waited behind other work while a new stream started,
// or a stream during which the model was unloaded and loaded again, keeps nothing, and the recording
// of that stream is decoded. (In this process, with the real recogniser.)
TEST(StreamDecoding, AnEndOvertakenByANewStreamOrAModelLoadedAgainKeepsNoFinal) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    std::string spoken;
    const std::vector<float> speech = fliteSentences({"please call me back when you have a moment"}, 1920, spoken);
    EngineHarness h(testing::testSettings(), std::make_unique<decoding::PocketSphinxPackage>(
                                                 decoding::PocketSphinxPackage::defaultModelDir(), 1));
    h.start();
    httplib::Client c = h.client();
    for (const bool newStream : {true, false}) {
        SCOPED_TRACE(newStream ? "a new stream began during the end" : "the model was loaded again");
        auto start = c.Post("/v1/stream/start", "{}", "application/json");
        ASSERT_TRUE(start && start->status == 200);
        const std::string id = Json::parse(start->body)["session_id"];
        for (std::size_t at = 0; at < speech.size(); at += 1600) {
            const std::vector<float> part(
                speech.begin() + static_cast<std::ptrdiff_t>(at),
                speech.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, speech.size())));
            auto audio = c.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(part), "application/octet-stream");
            ASSERT_TRUE(audio && audio->status == 200);
        }
        if (!newStream) {
            h.clock.advance(3600.0);
            h.speech.evictAsrIfIdle(60.0);  // the final decode loads the model again
        }
        std::latch release(1);
        auto holding = h.core.worker.submit("_hold", [&] { release.wait(); });  // the end's decode waits behind it
        c.Post("/v1/stream/" + id + "/close", "", "application/json");
        std::future<Json> ended = std::async(std::launch::async, [&] {
            auto end = h.client().Post("/v1/stream/" + id + "/end", "", "application/json");
            return end ? Json::parse(end->body) : Json();
        });
        ASSERT_TRUE(testsupport::eventually([&] { return h.core.gate.inFlight() == 1; })) << "the end never arrived";
        if (newStream) {
            ASSERT_EQ(c.Post("/v1/stream/start", "{}", "application/json")->status, 200);
        }
        release.count_down();
        holding.get();
        const Json end = ended.get();
        ASSERT_EQ(end["finalized"], true) << end;
        auto reply = c.Post("/v1/audio/transcriptions",
                            testing::transcriptionForm(wavOfStreamSamples(speech), {{"stream_session", id}}));
        ASSERT_TRUE(reply && reply->status == 200);
        const Json answer = Json::parse(reply->body);
        EXPECT_TRUE(answer["stream_final"].get<std::string>().starts_with("decoded: ")) << answer;
        EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(answer["text"])), 0.5) << answer;
    }
}

// On a busy machine the microphone's audio can come slower than it was spoken, and the stream's
// windows then hear all of it before its end, which has nothing left to decode: the final they made is
// still the stream's final, and the dictation's request is answered from it, not decoded again.
TEST(StreamDecoding, AStreamWhoseWindowsHeardAllItsAudioBeforeItsEndKeepsItsFinal) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    std::string spoken;
    std::vector<float> sent = fliteSentences({"please call me back tomorrow morning"}, 1920, spoken);
    EngineHarness h(testing::testSettings(), std::make_unique<decoding::PocketSphinxPackage>(
                                                 decoding::PocketSphinxPackage::defaultModelDir(), 1));
    h.start();
    httplib::Client c = h.client();
    auto start = c.Post("/v1/stream/start", "{}", "application/json");
    ASSERT_TRUE(start && start->status == 200);
    const std::string id = Json::parse(start->body)["session_id"];
    const auto post = [&](const std::vector<float>& part) {
        auto audio = c.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(part), "application/octet-stream");
        return audio && audio->status == 200 ? Json::parse(audio->body) : Json();
    };
    for (std::size_t at = 0; at < sent.size(); at += 1600) {
        ASSERT_FALSE(
            post(std::vector<float>(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                    sent.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, sent.size()))))
                .is_null());
    }
    // Silence a tenth of a second at a time until a post's own window has heard everything so far.
    const std::vector<float> quiet(1600, 0.0f);
    bool heardAll = false;
    for (int i = 0; i < 100 && !heardAll; ++i) {
        const Json reply = post(quiet);
        ASSERT_FALSE(reply.is_null());
        sent.insert(sent.end(), quiet.begin(), quiet.end());
        heardAll = reply.value("decoded", false);
    }
    ASSERT_TRUE(heardAll) << "no window was cut in 10 s of silence";
    c.Post("/v1/stream/" + id + "/close", "", "application/json");
    auto end = c.Post("/v1/stream/" + id + "/end", "", "application/json");
    ASSERT_TRUE(end && end->status == 200);
    const std::string final_text = Json::parse(end->body)["committed"];
    ASSERT_FALSE(final_text.empty());
    auto reply = c.Post("/v1/audio/transcriptions",
                        testing::transcriptionForm(wavOfStreamSamples(sent), {{"stream_session", id}}));
    ASSERT_TRUE(reply && reply->status == 200);
    const Json answer = Json::parse(reply->body);
    std::string log;
    for (const std::string& line : h.log.lines()) log += line + "\n";
    EXPECT_EQ(answer["stream_final"], "answered") << answer << "\n" << log;
    EXPECT_EQ(answer["text"], final_text);
    // The log says the end decoded nothing, so a reader of it knows where the final came from.
    EXPECT_NE(log.find("orvel-end: no final decode; the windows heard the whole stream"), std::string::npos) << log;
    EXPECT_EQ(log.find("orvel-end: decoded="), std::string::npos) << log;
}

// A dictation's own request waits for its stream's end only while that end may still keep a final for
// it: for a stream no live decoder hears, one that lost a chunk, or a recording longer than a kept
// stream, it is decoded at once (the engine's clock here never moves, so a wait would last until the
// stream's end).
TEST(StreamDecoding, ADictationsRequestThatNoFinalCanAnswerIsDecodedAtOnce) {
    struct Case {
        const char* what;
        bool heardLive;
        bool losesAChunk;
        double recordingSeconds;
        const char* why;
    } cases[] = {
        {"no live decoder hears the stream", false, false, 2.0, "its stream was not heard live"},
        {"the stream lost a chunk", true, true, 2.0, "its stream lost audio or a window"},
        {"a recording longer than a kept stream", true, false, 61.0, "its stream was too long to keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.heardLive && !decoding::PocketSphinxPackage::available()) {
            std::cout << "[  SKIPPED ] " << c.what << ": pocketsphinx-en-us is needed\n";
            continue;
        }
        auto h = c.heardLive ? std::make_unique<EngineHarness>(testing::testSettings(),
                                                               std::make_unique<decoding::PocketSphinxPackage>(
                                                                   decoding::PocketSphinxPackage::defaultModelDir(), 1))
                             : std::make_unique<EngineHarness>();
        h->start();
        httplib::Client client = h->client();
        auto start = client.Post("/v1/stream/start", "{}", "application/json");
        ASSERT_TRUE(start && start->status == 200);
        const std::string id = Json::parse(start->body)["session_id"];
        // A second of words streamed; the recording goes on in quiet to its length.
        std::vector<float> recording = decoding::synthesizeTones(cycle(kLatin, 4));
        recording.resize(std::max(recording.size(), static_cast<std::size_t>(c.recordingSeconds * 16000)), 0.0f);
        const std::vector<float> streamed(recording.begin(), recording.begin() + 16000);
        auto audio =
            client.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(streamed), "application/octet-stream");
        ASSERT_TRUE(audio && audio->status == 200);
        if (c.losesAChunk) {
            const int fd = testsupport::connectLoopback(h->server.port());
            ASSERT_GE(fd, 0);
            const std::string post = "POST /v1/stream/" + id +
                                     "/audio HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h->server.port()) +
                                     "\r\nContent-Length: 32000\r\n\r\n0123456789";
            ASSERT_EQ(write(fd, post.data(), post.size()), static_cast<ssize_t>(post.size()));
            shutdown(fd, SHUT_WR);
            ASSERT_TRUE(h->log.wait_for("client disconnected session=" + id.substr(0, 8)));
            close(fd);
        }
        std::future<Json> own = std::async(std::launch::async, [&] {
            auto reply =
                h->client().Post("/v1/audio/transcriptions",
                                 testing::transcriptionForm(wavOfStreamSamples(recording), {{"stream_session", id}}));
            return reply ? Json::parse(reply->body) : Json();
        });
        const bool answered = own.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        client.Post("/v1/stream/" + id + "/end", "", "application/json");
        EXPECT_TRUE(answered) << "the request waited for its stream's end";
        EXPECT_EQ(own.get()["stream_final"], std::string("decoded: ") + c.why);
    }
}

// A dictation's request that no final can answer is decoded ahead of its stream's own end, which was
// queued before it: the dictation never waits for a decode whose text it does not use. The end still
// comes, decoded after it.
TEST(StreamDecoding, ADictationsRequestThatNoFinalCanAnswerGoesBeforeItsStreamsEnd) {
    EngineHarness h;
    h.start();
    httplib::Client c = h.client();
    auto start = c.Post("/v1/stream/start", "{}", "application/json");
    ASSERT_TRUE(start && start->status == 200);
    const std::string id = Json::parse(start->body)["session_id"];
    // Its last tenth of a second comes too late for a window: the end has audio to decode.
    const std::vector<float> recording = decoding::synthesizeTones(cycle(kLatin, 4));
    const auto tail = recording.end() - 1600;
    for (const std::vector<float>& part :
         {std::vector<float>(recording.begin(), tail), std::vector<float>(tail, recording.end())}) {
        auto audio = c.Post("/v1/stream/" + id + "/audio", testing::pcm16Bytes(part), "application/octet-stream");
        ASSERT_TRUE(audio && audio->status == 200);
    }

    std::latch release(1);
    auto holding = h.core.worker.submit("_hold", [&] { release.wait(); });  // both queue behind it
    struct Unhold {
        std::latch& release;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) release.count_down();
        }
        ~Unhold() { now(); }
    } unhold{release};
    std::future<Json> ended = std::async(std::launch::async, [&] {
        auto end = h.client().Post("/v1/stream/" + id + "/end", "", "application/json");
        return end ? Json::parse(end->body) : Json();
    });
    ASSERT_TRUE(testsupport::eventually([&] { return h.core.gate.inFlight() == 1; })) << "the end never arrived";
    std::future<Json> own = std::async(std::launch::async, [&] {
        auto reply =
            h.client().Post("/v1/audio/transcriptions",
                            testing::transcriptionForm(wavOfStreamSamples(recording), {{"stream_session", id}}));
        return reply ? Json::parse(reply->body) : Json();
    });
    ASSERT_TRUE(h.log.wait_for("recording goes before its stream's own decodes"))
        << "the request was not put before its stream's decodes";

    // The first decode after the hold is held in turn: the request's job logs its decode before it
    // starts, the end's job logs nothing before its own.
    testing::StageHold firstDecode("transcribe");
    h.tones->onStage = firstDecode.hook();
    unhold.now();
    holding.get();
    ASSERT_TRUE(firstDecode.waitEntered());
    EXPECT_EQ(h.log.count("recording decoded: its stream was not heard live"), 1)
        << "the request waited behind its stream's end";
    firstDecode.release();
    const Json answer = own.get();
    EXPECT_EQ(answer["text"], "hello world orvel test") << answer;
    EXPECT_EQ(answer["stream_final"], "decoded: its stream was not heard live");
    EXPECT_EQ(ended.get()["finalized"], true);
}

// Sentences with pauses between them: the streamed text makes no more word errors than the whole-file
// text of the same recording (each sentence is heard against its own opening, not against the sound
// of earlier ones).
TEST(StreamDecodingProcess, SentencesWithPausesMakeNoMoreWordErrorsThanTheWholeFileDecode) {
    if (!decoding::PocketSphinxPackage::available() || !testsupport::fliteAvailable())
        GTEST_SKIP() << "pocketsphinx-en-us, flite and sox are needed";
    std::string spoken;
    const std::vector<float> speech = fliteSentences(kEightSentences, 12800, spoken);
    ASSERT_EQ(decoding::segmentation::segmentSamples(speech).size(), kEightSentences.size());
    decoding::TempWavFile wav;
    ASSERT_FALSE(testsupport::writeSamples(wav, speech, 16000));
    RealRecogniserEngine engine;
    ASSERT_TRUE(engine.up()) << engine.log();
    const std::string whole = engine.transcribe(wav.path())["text"];
    const std::string streamed = engine.stream(speech);
    EXPECT_LE(wordErrorRate(plainWords(spoken), plainWords(streamed)),
              wordErrorRate(plainWords(spoken), plainWords(whole)))
        << "streamed: " << streamed << "\nwhole file: " << whole;
    EXPECT_EQ(engine.stopEngine(), 0);
}

// A tuning value only a developer sets stops the start; the stored values the application passes
// (agreement count, commit lag) fall back to their defaults instead (see the stream settings tests).
TEST(StreamDecodingProcess, ABadStreamSettingStopsTheEngineFromStarting) {
    EngineProcess engine = spawnEngine({"ORVEL_STREAM_WINDOW_SECONDS=thirty"});
    int status = 0;
    for (int i = 0; i < 500 && waitpid(engine.pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the engine kept running";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(readAll(engine.stdoutPath).find("ORVEL_STREAM_WINDOW_SECONDS"), std::string::npos);
    std::remove(engine.stdoutPath.c_str());
}

}  // namespace
}  // namespace orvel::engine::service

namespace orvel::engine::service {
namespace {

// The WAV files under `folder`, in any folder below it.
std::vector<std::string> wavFilesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".wav") found.push_back(it->path().string());
    }
    return found;
}

// An engine killed mid-decode leaves the clips of the user's speech it had on disk in its own private
// folder; the next engine removes them as it starts, and nothing of them is left in the temporary folder.
TEST(EngineScratch, AnEngineKilledMidDecodeLeavesNoSpeechOnceAnotherStarts) {
    if (!testsupport::fliteAvailable()) GTEST_SKIP() << "flite is not installed";
    char pattern[] = "/tmp/orvel-scratch-test-XXXXXX";
    const std::filesystem::path tmp = mkdtemp(pattern);
    // Whatever way the test ends, no engine of its own stays and its folder goes.
    std::vector<pid_t> engines;
    struct Cleanup {
        const std::filesystem::path& tmp;
        std::vector<pid_t>& engines;
        ~Cleanup() {
            for (pid_t pid : engines) {
                if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
            }
            std::error_code ec;
            std::filesystem::remove_all(tmp, ec);
        }
    } cleanup{tmp, engines};
    const std::string sentence = tmp / "sentence.wav";
    ASSERT_TRUE(testsupport::fliteSpeech("please send the invoice to the accounting office by friday", sentence));
    auto said = decoding::wav_io::readMono16k(sentence);
    ASSERT_TRUE(said) << said.error().message;
    std::filesystem::remove(sentence);
    std::vector<float> speech;
    for (int i = 0; i < 40; ++i) {  // about two minutes of speech: the decode is under way for a while
        speech.insert(speech.end(), said.value().begin(), said.value().end());
        speech.insert(speech.end(), 12800, 0.0f);
    }
    const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};

    EngineProcess first = spawnEngine(env, "pocketsphinx");
    engines.push_back(first.pid);
    httplib::Client client("127.0.0.1", first.port);
    ASSERT_TRUE(waitHealthy(client)) << readAll(first.stdoutPath);
    auto answer = std::async(std::launch::async, [&] {
        httplib::Client poster("127.0.0.1", first.port);
        poster.set_read_timeout(std::chrono::seconds(300));
        return poster.Post("/v1/audio/transcriptions", transcriptionForm(wavBytes(speech)));
    });
    // The fault made for real: the engine dies mid-decode with the user's speech (the uploaded
    // recording) on disk.
    const bool onDisk = testsupport::eventually(
        [&] {
            if (wavFilesUnder(tmp).empty()) return false;
            auto health = client.Get("/healthz");
            return health && health->body.find("\"fn\":\"_decode\"") != std::string::npos;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    kill(first.pid, SIGKILL);
    waitpid(first.pid, nullptr, 0);
    answer.wait();
    ASSERT_TRUE(onDisk) << "the decode never had its clips on disk: nothing was proved";
    ASSERT_FALSE(wavFilesUnder(tmp).empty());

    EngineProcess second = spawnEngine(env, "pocketsphinx");
    engines = {second.pid};
    httplib::Client next("127.0.0.1", second.port);
    ASSERT_TRUE(waitHealthy(next)) << readAll(second.stdoutPath);
    EXPECT_EQ(wavFilesUnder(tmp), std::vector<std::string>{});
    EXPECT_NE(readAll(second.stdoutPath).find("orvel-engine: removed the scratch folders of 1 engine(s) gone"),
              std::string::npos)
        << readAll(second.stdoutPath);
    EXPECT_EQ(stop(second.pid), 0);
    engines.clear();
    std::remove(first.stdoutPath.c_str());
    std::remove(second.stdoutPath.c_str());
}

// The engine folders (locked by a running engine) directly under `folder` and one level below.
std::vector<std::string> engineFoldersUnder(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() == "engine.lock") found.push_back(it->path().parent_path().string());
    }
    return found;
}

// Whoever made the shared root first, whole-file transcription works: the engine keeps its uploads
// in the folder the application hands it, and with no usable root in a folder of its own that
// nobody could make beforehand, which the next engine clears when this one was killed.
TEST(EngineScratch, ARootTakenBeforeTheEngineNeverStopsTranscriptions) {
    const std::string sharedRoot = "orvel-engine-" + std::to_string(getuid());
    struct Case {
        const char* what;
        std::function<bool(const std::filesystem::path& root)> take;  // false: cannot be made here
    };
    const std::vector<Case> cases = {
        {"made by another account",
         [](const std::filesystem::path& root) {
             std::filesystem::create_directory(root);
             std::filesystem::permissions(root, std::filesystem::perms::all);
             return chown(root.c_str(), 65534, 65534) == 0 && getuid() != 65534;
         }},
        {"a link to a folder of the user's",
         [](const std::filesystem::path& root) {
             std::filesystem::create_directory(root.parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(root.parent_path() / "elsewhere", root);
             return true;
         }},
        {"a file", [](const std::filesystem::path& root) { return static_cast<bool>(std::ofstream(root) << "x"); }},
    };
    const std::string wav = wavBytes(decoding::synthesizeTones({"hello", "world", "one", "two"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char pattern[] = "/tmp/orvel-taken-root-XXXXXX";
        const std::filesystem::path tmp = mkdtemp(pattern);
        struct Cleanup {
            std::filesystem::path tmp;
            std::vector<pid_t> engines;
            ~Cleanup() {
                for (pid_t pid : engines)
                    if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
                std::error_code ec;
                std::filesystem::remove_all(tmp, ec);
            }
        } cleanup{tmp, {}};
        if (!c.take(tmp / sharedRoot)) {
            std::cout << "skipped (" << c.what << "): needs the right to give a folder away\n";
            continue;
        }
        const std::vector<std::string> env = {"TMPDIR=" + tmp.string()};
        EngineProcess first = spawnEngine(env);
        cleanup.engines.push_back(first.pid);
        httplib::Client client("127.0.0.1", first.port);
        ASSERT_TRUE(waitHealthy(client)) << readAll(first.stdoutPath);
        auto res = client.Post("/v1/audio/transcriptions", transcriptionForm(wav));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(Json::parse(res->body).value("text", ""), "hello world one two") << res->body;
        const std::vector<std::string> own = engineFoldersUnder(tmp);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_TRUE(std::filesystem::path(own[0]).filename().string().starts_with(sharedRoot + "-")) << own[0];
        EXPECT_EQ(std::filesystem::status(own[0]).permissions() & std::filesystem::perms::mask,
                  std::filesystem::perms::owner_all);
        // Killed, it leaves its folder; the next engine removes it and makes one of its own.
        kill(first.pid, SIGKILL);
        waitpid(first.pid, nullptr, 0);
        EngineProcess second = spawnEngine(env);
        cleanup.engines = {second.pid};
        httplib::Client next("127.0.0.1", second.port);
        ASSERT_TRUE(waitHealthy(next)) << readAll(second.stdoutPath);
        EXPECT_FALSE(std::filesystem::exists(own[0]));
        EXPECT_NE(readAll(second.stdoutPath).find("orvel-engine: removed the scratch folders of 1 engine(s) gone"),
                  std::string::npos)
            << readAll(second.stdoutPath);
        res = next.Post("/v1/audio/transcriptions", transcriptionForm(wav));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        EXPECT_EQ(stop(second.pid), 0);
        cleanup.engines.clear();
        EXPECT_EQ(engineFoldersUnder(tmp), std::vector<std::string>{});  // an engine ending in order takes its own
        std::remove(first.stdoutPath.c_str());
        std::remove(second.stdoutPath.c_str());
    }
}

// The folder the application hands over is used first, and nothing goes to the shared temporary one.
TEST(EngineScratch, UploadsGoToTheFolderTheApplicationHandsOver) {
    char pattern[] = "/tmp/orvel-handed-root-XXXXXX";
    const std::filesystem::path tmp = mkdtemp(pattern);
    const std::filesystem::path runtimeFolder = tmp / "run";
    std::filesystem::create_directory(runtimeFolder);
    std::filesystem::permissions(runtimeFolder, std::filesystem::perms::owner_all);
    EngineProcess engine = spawnEngine({"TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR=" + runtimeFolder.string(),
                                        "ORVEL_ENGINE_SCRATCH_ROOT=" + (runtimeFolder / "orvel-engine").string()});
    httplib::Client client("127.0.0.1", engine.port);
    const bool up = waitHealthy(client);
    const std::vector<std::string> folders = engineFoldersUnder(tmp);
    const int code = stop(engine.pid);
    ASSERT_TRUE(up) << readAll(engine.stdoutPath);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(std::filesystem::path(folders[0]).parent_path(), runtimeFolder / "orvel-engine");
    EXPECT_FALSE(std::filesystem::exists(tmp / ("orvel-engine-" + std::to_string(getuid()))));
    EXPECT_EQ(code, 0);
    std::remove(engine.stdoutPath.c_str());
    std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace orvel::engine::service
