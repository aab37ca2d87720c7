/*
 * Answers the memory calls from glibc's heap figures, while eval and quantize change only the
 * fields that describe a layer.
 */
#include "engine/decoding/model_runtime.h"

#include <malloc.h>

#include <algorithm>

namespace orvel::engine::decoding {

// A negative limit changes nothing; the cap of 1 << 30 keeps the value within mallopt's int.
void HeapModelRuntime::set_cache_limit(std::int64_t bytes) {
    // Above this much free memory at the top of the heap, glibc gives it back to the system.
    if (bytes >= 0) mallopt(M_TRIM_THRESHOLD, static_cast<int>(std::min<std::int64_t>(bytes, 1 << 30)));
}

void HeapModelRuntime::clear_cache() { malloc_trim(0); }

void HeapModelRuntime::eval(const std::vector<ModelModule*>& modules) {
    for (ModelModule* module : modules) {
        for (ModelLayer& layer : module->layers) layer.evaluated = true;
    }
}

void HeapModelRuntime::quantize(ModelModule& module, int groupSize, int bits, const LayerPredicate& predicate) {
    for (ModelLayer& layer : module.layers) {
        if (predicate(layer.path, layer)) {
            layer.bits = bits;
            layer.groupSize = groupSize;
        }
    }
}

std::int64_t HeapModelRuntime::get_active_memory() {
    const struct mallinfo2 info = mallinfo2();
    // Blocks that glibc maps on their own are counted in hblkhd, not in uordblks.
    const auto active = static_cast<std::int64_t>(info.uordblks + info.hblkhd);
    std::int64_t seen = peak_.load();
    // A failed exchange reloads seen, so a higher peak stored by another thread ends the loop and
    // stays.
    while (active > seen && !peak_.compare_exchange_weak(seen, active)) {}
    return active;
}

std::int64_t HeapModelRuntime::get_cache_memory() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.fordblks);
}

std::int64_t HeapModelRuntime::get_peak_memory() {
    // Measures first, since the peak rises only when memory is measured.
    get_active_memory();
    return peak_.load();
}

}  // namespace orvel::engine::decoding
