// The English recogniser's road whole: flite speech with a pause between a word and its copy, heard
// by the real engine on loopback, which writes the comma the pause means, then delivered by the review
// command. A speaker who starts the same clause again leaves one copy; a pair the speaker means keeps
// its comma.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/polish/tests/delivered_text.h"
#include "testsupport/engine_process.h"
#include "testsupport/flite_speech.h"

namespace orvel::polish {
namespace {

namespace fs = std::filesystem;

#ifdef ORVEL_TEST_ENGINE

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/orvel-recogniser-road-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

class RecogniserRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "pocketsphinx-en-us is needed";
        if (!testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed";
        engine = std::make_unique<testsupport::EngineProcess>(
            ORVEL_TEST_ENGINE,
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()});
        ASSERT_TRUE(engine->ready());
    }

    // What the engine writes for the recording.
    std::string heard(const std::string& wav) {
        httplib::Client client("127.0.0.1", engine->port());
        client.set_read_timeout(std::chrono::seconds(120));
        const httplib::MultipartFormDataItems form = {{"file", wav, "dictation.wav", "audio/wav"},
                                                      {"response_format", "json", "", ""},
                                                      {"language", "en", "", ""}};
        const auto reply = client.Post("/v1/audio/transcriptions", form);
        if (!reply || reply->status != 200) return "(no answer)";
        return nlohmann::json::parse(reply->body).value("text", "");
    }

    // The engine's text delivered to a speaker of English.
    static std::string delivered(const std::string& text) {
        return testing::deliveredLine(testing::commandOutput("printf '%s' " + testing::shellQuoted(text) +
                                                             " | " ORVEL_POLISH_TOOL
                                                             " --no-polish-backend --recogniser english --setting "
                                                             "SpokenLanguages=en 2>/dev/null"));
    }

    Scratch scratch;
    std::unique_ptr<testsupport::EngineProcess> engine;
};

TEST_F(RecogniserRoad, ARestartAfterAPauseGoesAndAMeantPairKeepsItsComma) {
    struct Case {
        const char* voice;
        const char* first;
        const char* second;
        const char* delivered;
    };
    // The voices and words the recogniser hears word for word.
    for (const Case& c : std::vector<Case>{
             {"awb", "we", "we need more time", "We need more time."},
             {"rms", "we", "we need more time", "We need more time."},
             {"kal", "we", "we need more time", "We need more time."},
             {"awb", "can you", "you send me the report", "Can you send me the report?"},
             {"awb", "my", "my phone is dead", "My phone is dead."},
             {"rms", "my", "my phone is dead", "My phone is dead."},
             {"awb", "i think it", "it is broken", "I think it is broken."},
             // Meant: a clause closed before the pause, an intensifier.
             {"rms", "if it helps you", "you should rest", "If it helps you, you should rest."},
             {"slt", "if it helps you", "you should rest", "If it helps you, you should rest."},
             {"awb", "that was very", "very good", "That was very, very good."},
             {"rms", "that was very", "very good", "That was very, very good."},
         }) {
        SCOPED_TRACE(std::string(c.voice) + ": " + c.first + " ‖ " + c.second);
        const fs::path wav = scratch.path / "said.wav";
        ASSERT_TRUE(testsupport::fliteSpeechWithAPause(c.first, 0.25, c.second, wav.string(), c.voice))
            << "flite or sox failed";
        std::ifstream in(wav, std::ios::binary);
        const std::string text = heard(std::string(std::istreambuf_iterator<char>(in), {}));
        // The pause is the comma's.
        ASSERT_NE(text.find(", "), std::string::npos) << text;
        EXPECT_EQ(delivered(text), c.delivered) << "the engine wrote: " << text;
    }
}

// From a longer pause on the engine closes a sentence after the first copy; the restart still goes,
// whichever mark the engine wrote, at every pause a speaker makes: what is delivered is what the
// second saying alone delivers. (The words after the restart are the recogniser's to hear.)
TEST_F(RecogniserRoad, ARestartGoesWhateverThePauseBeforeIt) {
    struct Case {
        double pause;
        const char* voice;
        const char* first;
        const char* second;
    };
    for (const Case& c : std::vector<Case>{
             {0.3, "awb", "we", "we need more time"},
             {0.3, "rms", "did you", "did you see it"},
             {0.3, "awb", "it is", "it is late"},
             {0.45, "awb", "we", "we need more time"},
             {0.45, "rms", "did you", "did you see it"},
             {0.45, "awb", "it is", "it is late"},
             {0.6, "awb", "we", "we need more time"},
             {0.6, "rms", "did you", "did you see it"},
             {0.6, "awb", "it is", "it is late"},
             {0.8, "awb", "we", "we need more time"},
             {0.8, "rms", "did you", "did you see it"},
             {0.8, "slt", "it is", "it is late"},
         }) {
        SCOPED_TRACE(std::string(c.voice) + " " + std::to_string(c.pause) + " s: " + c.first + " ‖ " + c.second);
        const fs::path wav = scratch.path / "said.wav";
        ASSERT_TRUE(testsupport::fliteSpeechWithAPause(c.first, c.pause, c.second, wav.string(), c.voice))
            << "flite or sox failed";
        std::ifstream in(wav, std::ios::binary);
        const std::string text = heard(std::string(std::istreambuf_iterator<char>(in), {}));
        std::string lower = text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Both copies heard: the first at the start, the second after the pause's mark.
        ASSERT_EQ(lower.rfind(c.first, 0), 0u) << text;
        const std::size_t again = lower.find(std::string(" ") + c.first + " ", 1);
        ASSERT_NE(again, std::string::npos) << text;
        std::string secondSaying = text.substr(again + 1);
        secondSaying[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(secondSaying[0])));
        const std::string result = delivered(text);
        EXPECT_EQ(result, delivered(secondSaying)) << "the engine wrote: " << text;
        std::string said = result;
        for (char& ch : said) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(said.rfind(std::string(c.first) + " ", 0), 0u) << "the engine wrote: " << text;
        EXPECT_EQ(said.find(std::string(" ") + c.first + " "), std::string::npos) << "the engine wrote: " << text;
    }
}

#endif

}  // namespace
}  // namespace orvel::polish
