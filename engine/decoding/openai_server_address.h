// The address of an OpenAI-compatible server the user runs (polish chat, speech transcription): the
// scheme, host and port to connect to and the path of one endpoint.
#pragma once

#include <optional>
#include <string>

namespace orvel::engine::decoding {

struct OpenAiServerAddress {
    std::string schemeHostPort;  // "http://127.0.0.1:8080"
    std::string endpointPath;    // "/v1/chat/completions"
};

// nullopt for a URL that is not http(s)://host[:port][/path]. The path may be the server's base, its
// "/v1" base, or already the endpoint ("/v1/audio/transcriptions"); `endpoint` is the part after "/v1".
std::optional<OpenAiServerAddress> parseOpenaiServerUrl(const std::string& url, const std::string& endpoint);

}  // namespace orvel::engine::decoding
