#include "engine/decoding/transcription_server_model.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "app/shared/unicode_text.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<const char*, const char*>, 12> kLanguages{{
    {"chinese", "zh"}, {"english", "en"}, {"german", "de"}, {"french", "fr"}, {"spanish", "es"},
    {"italian", "it"}, {"portuguese", "pt"}, {"russian", "ru"}, {"japanese", "ja"}, {"korean", "ko"},
    {"cantonese", "yue"}, {"dutch", "nl"},
}};

// Collects the reply up to its cap; past it the transfer is aborted.
struct ReplySink {
    std::string body;
    std::size_t cap = 0;
    bool over_cap = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->cap) {
        sink->over_cap = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

void add_part(curl_mime* form, const char* name, const std::string& value) {
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    curl_mime_data(part, value.data(), value.size());
}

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
        CURL* curl = curl_easy_init();
        if (!curl) return ModelError{where + " could not be asked (no HTTP client)"};
        curl_mime* form = curl_mime_init(curl);
        curl_mimepart* file = curl_mime_addpart(form);
        curl_mime_name(file, "file");
        curl_mime_data(file, audio.data(), audio.size());
        curl_mime_filename(file, "audio.wav");
        curl_mime_type(file, "audio/wav");
        add_part(form, "response_format", "json");
        if (model_name_) add_part(form, "model", *model_name_);
        if (language && !text::trim(*language).empty()) add_part(form, "language", transcription_language_code(*language));
        if (context && !context->empty()) add_part(form, "prompt", *context);

        ReplySink sink;
        sink.cap = limits_.max_reply_bytes;
        const std::string url = address_.scheme_host_port + address_.endpoint_path;
        const auto deadline_ms = static_cast<long>(deadline * 1000.0);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        // A whole request, however the server paces its reply, ends by the deadline.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline_ms);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(deadline_ms, 10000L));
        // Replies are taken as sent: a compressed one is not inflated, so it cannot grow past the cap.
        curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_mime_free(form);
        curl_easy_cleanup(curl);

        if (sink.over_cap) {
            return ModelError{where + " replied with more than " + std::to_string(limits_.max_reply_bytes) + " bytes"};
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            return ModelError{where + " did not answer within " + std::to_string(static_cast<int>(deadline)) + " s"};
        }
        if (code != CURLE_OK) return ModelError{where + " did not answer (" + curl_easy_strerror(code) + ")"};
        if (status != 200) return ModelError{where + " answered " + std::to_string(status)};
        const Json reply = Json::parse(sink.body, nullptr, false);
        if (!reply.is_object() || !reply.contains("text") || !reply["text"].is_string()) {
            return ModelError{where + " replied without a text"};
        }
        Transcript transcript{text::trim(reply["text"].get<std::string>()), ""};
        if (reply.contains("language") && reply["language"].is_string()) {
            transcript.language = transcription_language_name(reply["language"].get<std::string>());
        }
        return transcript;
    }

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
    // Requests run on several decode threads at once; the library's global set-up must precede them.
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (!server_url_) {
        return ModelError{"ORVEL_SPEECH_BACKEND=server needs ORVEL_SPEECH_SERVER_URL, the address of an "
                          "OpenAI-compatible transcription server"};
    }
    auto address = parse_openai_server_url(*server_url_, "/audio/transcriptions");
    if (!address) return ModelError{"ORVEL_SPEECH_SERVER_URL is not an http(s) URL: " + *server_url_};
    return std::shared_ptr<SpeechModel>(std::make_shared<TranscriptionServerModel>(*address, model_name_, limits_));
}

}  // namespace orvel::engine
