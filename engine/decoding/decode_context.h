// What the decoders need from the engine service: the speech model (loaded on demand and marked
// used), the runtime cache trim after model work, and the decode counters of the health reply.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoding/model_result.h"
#include "engine/decoding/speech_model.h"

namespace orvel::engine {

struct DecodeRecord {
    std::size_t prompt_chars = 0;  // code points of the bias prompt, 0 without one
    bool biased = false;
    // Routes the routing adapter picked, one per decoded piece; set only by whole-file decodes.
    std::optional<std::vector<std::string>> routes;
};

class DecodeContext {
public:
    virtual ~DecodeContext() = default;
    virtual ModelResult<std::shared_ptr<SpeechModel>> load_asr() = 0;
    virtual void trim_mlx_cache() = 0;
    virtual void record_decode(const DecodeRecord& record) = 0;
};

}  // namespace orvel::engine
