// The compute runtime the models run on, reduced to what the engine asks of it: a cap on memory kept
// for reuse, giving that memory back, forcing a model's parameters into existence, in-place 8-bit
// quantisation of selected layers, and memory figures for the health reply and the memory line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvel::engine::decoding {

// One layer of a model module, as the runtime sees it.
struct ModelLayer {
    std::string path;   // e.g. "layers.3.self_attn.q_proj"
    std::string kind;   // the layer class, e.g. "Linear", "Embedding", "LayerNorm"
    int bits = 16;      // storage width of its weights
    int groupSize = 0;  // quantisation group size, 0 while not quantised
    bool evaluated = false;
};

struct ModelModule {
    std::string name;
    std::vector<ModelLayer> layers;
};

using LayerPredicate = std::function<bool(const std::string& path, const ModelLayer& layer)>;

class ModelRuntime {
public:
    virtual ~ModelRuntime() = default;
    virtual void set_cache_limit(std::int64_t bytes) = 0;
    virtual void clear_cache() = 0;
    virtual void eval(const std::vector<ModelModule*>& modules) = 0;
    virtual void quantize(ModelModule& module, int groupSize, int bits, const LayerPredicate& predicate) = 0;
    virtual std::int64_t get_active_memory() = 0;
    virtual std::int64_t get_cache_memory() = 0;
    virtual std::int64_t get_peak_memory() = 0;
};

// The CPU runtime of this build: the C heap stands for the runtime's buffers. Freed memory the
// allocator keeps is the "cache"; clear_cache hands it back to the system.
class HeapModelRuntime final : public ModelRuntime {
public:
    void set_cache_limit(std::int64_t bytes) override;
    void clear_cache() override;
    void eval(const std::vector<ModelModule*>& modules) override;
    void quantize(ModelModule& module, int groupSize, int bits, const LayerPredicate& predicate) override;
    std::int64_t get_active_memory() override;
    std::int64_t get_cache_memory() override;
    std::int64_t get_peak_memory() override;

private:
    std::atomic<std::int64_t> peak_{0};  // read from the health threads too
};

// The layer class the speech-model load quantises.
inline constexpr const char* kLinearLayerKind = "Linear";

}  // namespace orvel::engine::decoding
