/*
 * Splits a server URL with one regular expression and completes its path so that it ends in the
 * endpoint.
 */
#include "engine/decoding/openai_server_address.h"

#include <regex>

namespace orvel::engine::decoding {

namespace {
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::optional<OpenAiServerAddress> parseOpenaiServerUrl(const std::string& url, const std::string& endpoint) {
    static const std::regex pattern(
        R"(^(https?://[A-Za-z0-9.\-]+|https?://\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/[^?#]*)?$)");
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) return std::nullopt;
    // A URL without a path leaves this group unmatched, which reads as an empty string.
    std::string path = match[3].str();
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (endsWith(path, "/v1")) {
        path += endpoint;
    } else if (!endsWith(path, endpoint)) {
        // With endpoint "/chat/completions", the path "/api/" has become "/api" and ends as
        // "/api/v1/chat/completions"; "/v1/" takes the branch above.
        path += "/v1" + endpoint;
    }
    return OpenAiServerAddress{match[1].str() + match[2].str(), path};
}

}  // namespace orvel::engine::decoding
