/*
 * Turns 16 kHz samples into text by posting them to a speech server. Loading the package checks
 * the address setting and builds a model with its own copies of address, model name and limits. A
 * transcribe call then encodes the samples as WAV, posts the form and reads the JSON reply,
 * changing nothing in the model. One language table serves both ways: names become codes in the
 * request, and codes become names in the transcript.
 */
#include "engine/decoding/transcription_server_model.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {
namespace {

using Json = nlohmann::json;

// Names stay in lower case: both lookups compare lower-cased text, and the capital is made by
// arithmetic on the first letter. The size must match the rows, since a spare slot would hold null
// pointers that the lookups compare with a string.
constexpr std::array<std::pair<const char*, const char*>, 12> kLanguages{{
    {"chinese", "zh"},
    {"english", "en"},
    {"german", "de"},
    {"french", "fr"},
    {"spanish", "es"},
    {"italian", "it"},
    {"portuguese", "pt"},
    {"russian", "ru"},
    {"japanese", "ja"},
    {"korean", "ko"},
    {"cantonese", "yue"},
    {"dutch", "nl"},
}};

class TranscriptionServerModel final : public SpeechModel {
public:
    TranscriptionServerModel(OpenAiServerAddress address, std::optional<std::string> modelName,
                             TranscriptionServerLimits limits)
        : address_(std::move(address)),
          modelName_(std::move(modelName)),
          limits_(limits),
          decoder_(makeStandardModule("decoder", 1)),
          encoder_(makeStandardModule("encoder", 1)) {}

    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        // The body is made in memory: the recording never goes to disk on its way to the server.
        const std::string audio = wav_io::encode(samples, 16000);
        // 480000 samples are 30 s, so the floor of 33.75 s applies; 960000 samples are 60 s and
        // get 45 s. A configured cap can only shorten this.
        const double deadline = limits_.deadlineSeconds(static_cast<double>(samples.size()) / 16000.0);

        const std::string where = "speech server ORVEL_SPEECH_SERVER_URL=" + address_.schemeHostPort;
        std::vector<OpenAiFormField> form{{"file", audio, "audio.wav", "audio/wav"}, {"response_format", "json"}};
        if (modelName_) form.push_back({"model", *modelName_});
        // A language of blanks counts as not pinned, so no language field is sent.
        const bool pinned = language && !text::trim(*language).empty();
        const std::string languageCode = pinned ? transcriptionLanguageCode(*language) : "";
        if (pinned) form.push_back({"language", languageCode});
        if (context && !context->empty()) form.push_back({"prompt", *context});

        auto response = postFormToOpenaiServer(address_, form, {deadline, limits_.maxReplyBytes}, where);
        if (!response) return ModelError{response.error()};
        if (response.value().status != 200)
            return ModelError{where + " answered " + std::to_string(response.value().status)};
        // With exceptions off, malformed JSON gives a discarded value, which is not an object and
        // so fails the check below. That check must test for the key before indexing, because
        // reading a missing key of a const object is undefined.
        const Json reply = Json::parse(response.value().body, nullptr, false);
        if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
            return ModelError{where + " replied without a text"};
        }
        // An empty text is still a success. A pinned language is not copied in here: only the
        // reply's own language is reported.
        Transcript transcript{text::trim(reply["text"].get<std::string>()), ""};
        if (reply.contains("language") && reply["language"].is_string()) {
            transcript.language = transcriptionLanguageName(reply["language"].get<std::string>());
        }
        return transcript;
    }

    bool warmedByASilentDecode() const override { return false; }
    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }

private:
    OpenAiServerAddress address_;
    std::optional<std::string> modelName_;
    TranscriptionServerLimits limits_;
    ModelModule decoder_;
    ModelModule encoder_;
};

}  // namespace

std::string transcriptionLanguageCode(const std::string& language) {
    const std::string wanted = text::toLower(text::trim(language));
    for (const auto& [name, code] : kLanguages) {
        if (wanted == name) return code;
    }
    // "zh-Hans", "de_DE": the language part.
    const auto cut = wanted.find_first_of("-_");
    // "de_DE" arrives here as "de_de" and leaves as "de"; a plain code such as "en", or a name
    // outside the table, passes through trimmed and in lower case.
    return cut == std::string::npos ? wanted : wanted.substr(0, cut);
}

std::string transcriptionLanguageName(const std::string& code) {
    const std::string wanted = text::toLower(text::trim(code));
    for (const auto& [name, known] : kLanguages) {
        if (wanted == known || wanted == name) {
            std::string proper = name;
            proper[0] = static_cast<char>(proper[0] - 'a' + 'A');
            return proper;
        }
    }
    // A code outside the table comes back exactly as given, without the trimming and lower-casing
    // used for the lookup.
    return code;
}

TranscriptionServerPackage::TranscriptionServerPackage(std::optional<std::string> serverUrl,
                                                       std::optional<std::string> modelName,
                                                       TranscriptionServerLimits limits)
    : serverUrl_(std::move(serverUrl)), modelName_(std::move(modelName)), limits_(limits) {}

ModelResult<std::shared_ptr<SpeechModel>> TranscriptionServerPackage::load(const std::string&) {
    if (!serverUrl_) {
        return ModelError{
            "ORVEL_SPEECH_BACKEND=server needs ORVEL_SPEECH_SERVER_URL, the address of an "
            "OpenAI-compatible transcription server"};
    }
    auto address = parseOpenaiServerUrl(*serverUrl_, "/audio/transcriptions");
    if (!address) return ModelError{"ORVEL_SPEECH_SERVER_URL is not an http(s) URL: " + *serverUrl_};
    // The explicit base pointer type lets the result wrap it with a single conversion.
    return std::shared_ptr<SpeechModel>(std::make_shared<TranscriptionServerModel>(*address, modelName_, limits_));
}

}  // namespace orvel::engine::decoding
