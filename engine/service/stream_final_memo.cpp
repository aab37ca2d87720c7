#include "engine/service/stream_final_memo.h"

#include <algorithm>
#include <cmath>

namespace orvel::engine::service {

void StreamFinalMemo::remember(const Stream& stream) {
    std::optional<Kept> kept;
    if (stream.model && stream.samples.size() <= kMaxSamples) {
        Kept k;
        k.pcm.reserve(stream.samples.size());
        bool exact = true;
        for (const float x : stream.samples) {
            // The stream route takes 16-bit samples as value / 32768: anything else is not kept.
            const float scaled = x * 32768.0f;
            if (!(scaled >= -32768.0f && scaled <= 32767.0f) || std::nearbyint(scaled) != scaled) {
                exact = false;
                break;
            }
            k.pcm.push_back(static_cast<std::int16_t>(scaled));
        }
        if (exact) {
            k.model = stream.model;
            k.modelHearsContext = stream.model->hearsContext();
            k.context = stream.context;
            k.final_text = stream.final_text;
            k.endedAt = stream.endedAt;
            kept = std::move(k);
        }
    }
    std::lock_guard lock(mutex_);
    if (stream.generation != generation_) return;
    kept_ = std::move(kept);
}

void StreamFinalMemo::forget() {
    std::lock_guard lock(mutex_);
    kept_.reset();
    ++generation_;
}

std::uint64_t StreamFinalMemo::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool StreamFinalMemo::mayMatch(long long frames, int rate, int channels, double now) const {
    std::lock_guard lock(mutex_);
    return kept_ && rate == 16000 && channels == 1 && frames == static_cast<long long>(kept_->pcm.size()) &&
           now - kept_->endedAt <= kKeepSeconds && now >= kept_->endedAt;
}

std::optional<std::string> StreamFinalMemo::take(const Request& request, std::string* why) {
    auto miss = [why](const char* reason) -> std::optional<std::string> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    std::lock_guard lock(mutex_);
    if (!kept_) return miss("no stream kept");
    if (request.now < kept_->endedAt || request.now - kept_->endedAt > kKeepSeconds) {
        kept_.reset();
        return miss("the stream ended too long ago");
    }
    const std::shared_ptr<decoding::SpeechModel> model = kept_->model.lock();
    if (!model || model.get() != request.model) return miss("another recogniser instance");
    if (kept_->modelHearsContext && (request.prompt != kept_->context || request.language.has_value())) {
        return miss("another context or language");
    }
    std::size_t at = 0;
    bool same = true;
    request.read([&](std::span<const float> block) {
        for (const float x : block) {
            if (at >= kept_->pcm.size() || x != static_cast<float>(kept_->pcm[at]) / 32768.0f) {
                same = false;
                return false;
            }
            ++at;
        }
        return true;
    });
    if (!same || at != kept_->pcm.size()) return miss("other samples");
    std::string text = std::move(kept_->final_text);
    kept_.reset();
    return text;
}

}  // namespace orvel::engine::service
