// The address of an OpenAI-compatible server the user runs (polish chat, speech transcription): the
// scheme, host and port to connect to and the path of one endpoint.
#pragma once

#include <optional>
#include <string>

namespace orvel::engine {

struct OpenAiServerAddress {
    std::string scheme_host_port;  // "http://127.0.0.1:8080"
    std::string endpoint_path;     // "/v1/chat/completions"
};

// nullopt for a URL that is not http(s)://host[:port][/path]. The path may be the server's base, its
// "/v1" base, or already the endpoint ("/v1/audio/transcriptions"); `endpoint` is the part after "/v1".
std::optional<OpenAiServerAddress> parse_openai_server_url(const std::string& url, const std::string& endpoint);

}  // namespace orvel::engine
