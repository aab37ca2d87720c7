// The parts of a speech model that the engine's own greedy decoder drives: the audio front end and
// encoder, the prompt layout, the tokenizer, the decoder with its key-value cache, and the answer's
// marker tokens. An answer is laid out as the language marker, the tokens of a blank and the language
// name, the text marker, the text tokens and one end token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/decoding/model_result.h"

namespace orvel::engine::decoding {

using TokenIds = std::vector<std::int32_t>;
using Logits = std::vector<float>;

struct AnswerMarkers {
    std::int32_t languageTokenId = 0;
    std::int32_t asrTextTokenId = 0;
    TokenIds eosTokenIds;
};

// Encoded audio; its positions are what the prompt reserves for it.
class EncodedAudio {
public:
    virtual ~EncodedAudio() = default;
    virtual std::size_t positions() const = 0;
};

// The decoder over one answer with its growing key-value cache.
class AnswerDecoder {
public:
    virtual ~AnswerDecoder() = default;
    // Runs the decoder over the prompt ids followed by `answer`; the last position's logits.
    virtual Logits prefill(const TokenIds& promptIds, const TokenIds& answer) = 0;
    // Feeds one more token; the logits of the position after it.
    virtual Logits step(std::int32_t token) = 0;
    virtual std::size_t offset() const = 0;  // positions in the cache
};

class TokenLevelModel {
public:
    virtual ~TokenLevelModel() = default;
    virtual AnswerMarkers markers() const = 0;
    // Mel features and the encoder in one: encoded audio for the decoder.
    virtual std::unique_ptr<EncodedAudio> encodeAudio(std::span<const float> samples) = 0;
    // The prompt ids that precede the answer; `context` is the bias prompt.
    virtual TokenIds build_prompt(std::size_t audioPositions, const std::optional<std::string>& context) = 0;
    virtual TokenIds encode(std::string_view text) = 0;
    // (body text, language of the header) of an answer token list, head included.
    virtual std::pair<std::string, std::string> decodeTokens(const TokenIds& answer) = 0;
    virtual std::unique_ptr<AnswerDecoder> startAnswer(const EncodedAudio& audio) = 0;
    virtual std::mutex& lock() = 0;  // guards the model during one decode
};

}  // namespace orvel::engine::decoding
