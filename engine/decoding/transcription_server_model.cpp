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

namespace orvel::engine {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<const char*, const char*>, 12> kLanguages{{
    {"chinese", "zh"}, {"english", "en"}, {"german", "de"}, {"french", "fr"}, {"spanish", "es"},
    {"italian", "it"}, {"portuguese", "pt"}, {"russian", "ru"}, {"japanese", "ja"}, {"korean", "ko"},
    {"cantonese", "yue"}, {"dutch", "nl"},
}};

class TranscriptionServerModel final : public SpeechModel {
public:
    TranscriptionServerModel(OpenAiServerAddress address, std::optional<std::string> model_name,
                             TranscriptionServerLimits limits)
        : address_(std::move(address)), model_name_(std::move(model_name)), limits_(limits),
          decoder_(make_standard_module("decoder", 1)), encoder_(make_standard_module("encoder", 1)) {}

    ModelResult<Transcript> transcribe(const std::string& path, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return ModelError{"speech server: cannot read the recording " + path};
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string audio = bytes.str();
        const auto wav = wav_io::info(path);
        const double deadline = limits_.deadline_seconds(wav.info ? wav.info->duration : 0.0);

        const std::string where = "speech server ORVEL_SPEECH_SERVER_URL=" + address_.scheme_host_port;
        std::vector<OpenAiFormField> form{{"file", audio, "audio.wav", "audio/wav"}, {"response_format", "json"}};
        if (model_name_) form.push_back({"model", *model_name_});
        const bool pinned = language && !text::trim(*language).empty();
        const std::string language_code = pinned ? transcription_language_code(*language) : "";
        if (pinned) form.push_back({"language", language_code});
        if (context && !context->empty()) form.push_back({"prompt", *context});

        auto response = post_form_to_openai_server(address_, form, {deadline, limits_.max_reply_bytes}, where);
        if (!response) return ModelError{response.error()};
        if (response.value().status != 200) return ModelError{where + " answered " + std::to_string(response.value().status)};
        const Json reply = Json::parse(response.value().body, nullptr, false);
        if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
            return ModelError{where + " replied without a text"};
        }
        Transcript transcript{text::trim(reply["text"].get<std::string>()), ""};
        if (reply.contains("language") && reply["language"].is_string()) {
            transcript.language = transcription_language_name(reply["language"].get<std::string>());
        }
        return transcript;
    }

    bool warmed_by_a_silent_decode() const override { return false; }
    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }

private:
    OpenAiServerAddress address_;
    std::optional<std::string> model_name_;
    TranscriptionServerLimits limits_;
    ModelModule decoder_;
    ModelModule encoder_;
};

}  // namespace

std::string transcription_language_code(const std::string& language) {
    const std::string wanted = text::toLower(text::trim(language));
    for (const auto& [name, code] : kLanguages) {
        if (wanted == name) return code;
    }
    // "zh-Hans", "de_DE": the language part.
    const auto cut = wanted.find_first_of("-_");
    return cut == std::string::npos ? wanted : wanted.substr(0, cut);
}

std::string transcription_language_name(const std::string& code) {
    const std::string wanted = text::toLower(text::trim(code));
    for (const auto& [name, known] : kLanguages) {
        if (wanted == known || wanted == name) {
            std::string proper = name;
            proper[0] = static_cast<char>(proper[0] - 'a' + 'A');
            return proper;
        }
    }
    return code;
}

TranscriptionServerPackage::TranscriptionServerPackage(std::optional<std::string> server_url,
                                                       std::optional<std::string> model_name,
                                                       TranscriptionServerLimits limits)
    : server_url_(std::move(server_url)), model_name_(std::move(model_name)), limits_(limits) {}

ModelResult<std::shared_ptr<SpeechModel>> TranscriptionServerPackage::load(const std::string&) {
    if (!server_url_) {
        return ModelError{"ORVEL_SPEECH_BACKEND=server needs ORVEL_SPEECH_SERVER_URL, the address of an "
                          "OpenAI-compatible transcription server"};
    }
    auto address = parse_openai_server_url(*server_url_, "/audio/transcriptions");
    if (!address) return ModelError{"ORVEL_SPEECH_SERVER_URL is not an http(s) URL: " + *server_url_};
    return std::shared_ptr<SpeechModel>(std::make_shared<TranscriptionServerModel>(*address, model_name_, limits_));
}

}  // namespace orvel::engine
