/*
 * Builds a layer list of names and kinds only: an embedding, eight entries per block and a closing
 * norm.
 */
#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

// Two blocks give 1 + 2 * 8 + 1 = 18 layers; zero or fewer leave just the embedding and the norm.
ModelModule makeStandardModule(const std::string& name, int blocks) {
    ModelModule module{name, {}};
    module.layers.push_back({"embed_tokens", "Embedding"});
    for (int b = 0; b < blocks; ++b) {
        const std::string prefix = "layers." + std::to_string(b) + ".";
        for (const char* proj : {"self_attn.q_proj", "self_attn.k_proj", "self_attn.v_proj", "self_attn.o_proj",
                                 "mlp.gate_proj", "mlp.up_proj", "mlp.down_proj"}) {
            module.layers.push_back({prefix + proj, kLinearLayerKind});
        }
        module.layers.push_back({prefix + "input_layernorm", "RMSNorm"});
    }
    module.layers.push_back({"norm", "RMSNorm"});
    return module;
}

}  // namespace orvel::engine::decoding
