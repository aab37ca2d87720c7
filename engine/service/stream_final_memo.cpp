/*
 * Keeps a single record of the last stream under one mutex and moves it from live through ending
 * to settled. Starting a stream replaces the record; every later call names a session and leaves
 * the record alone when the name differs, so late calls of an older stream do no harm. Audio posts
 * feed the wait that a request's standing is judged by, settling stores either a final or the
 * reason for none, and taking hands the text out once. Each public method locks for itself and the
 * mutex is not recursive, so none may be called with the lock held.
 */
#include "engine/service/stream_final_memo.h"

#include <algorithm>
#include <cmath>

namespace orvel::engine::service {

void StreamFinalMemo::began(const std::string& session) {
    std::lock_guard lock(mutex_);
    last_ = Last{};
    last_->session = session;
}

void StreamFinalMemo::audioBegan(const std::string& session) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->session == session) ++last_->postsRunning;
}

void StreamFinalMemo::audioEnded(const std::string& session, double now) {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != session) return;
    // Starting the same session again resets the count to 0 while an old post may still run.
    // Without the floor that post's end would leave -1, and the next running post would then count
    // as none.
    last_->postsRunning = std::max(0, last_->postsRunning - 1);
    last_->lastPostEnded = now;
}

void StreamFinalMemo::ending(const std::string& session) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->session == session && !last_->settled) last_->ending = true;
}

void StreamFinalMemo::keepNothing(const std::string& session, std::string why) {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != session || last_->settled) return;  // a stream settles once
    last_->settled = true;
    last_->ending = false;
    last_->kept.reset();
    last_->notKept = std::move(why);
}

bool StreamFinalMemo::decodeBegan(const std::string& session, bool tooLong) {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != session) return false;  // no stream of its own is held back
    // While the stream is live or ending, a request of keepable length gets false, since the final
    // may still answer it. Once the text has been taken, a further request gets true.
    if (!tooLong && !(last_->settled && !last_->kept)) return false;
    ++last_->ownDecodes;
    return true;
}

void StreamFinalMemo::decodeEnded(const std::string& session) {
    std::lock_guard lock(mutex_);
    if (last_ && last_->session == session) last_->ownDecodes = std::max(0, last_->ownDecodes - 1);
}

bool StreamFinalMemo::ownDecodeWaits(const std::string& session) const {
    std::lock_guard lock(mutex_);
    return last_ && last_->session == session && last_->ownDecodes > 0;
}

// Samples are checked and copied before the lock is taken, so up to 960000 of them hold up no
// other call. The session can therefore change meanwhile and is compared only afterwards.
void StreamFinalMemo::remember(const std::string& session, const Stream& stream) {
    if (!stream.model) return keepNothing(session, "its stream was not heard live");
    if (stream.samples.size() > kMaxSamples) return keepNothing(session, "its stream was too long to keep");
    Kept k;
    k.pcm.reserve(stream.samples.size());
    for (const float x : stream.samples) {
        // The stream route takes 16-bit samples as value / 32768: anything else is not kept.
        const float scaled = x * 32768.0f;
        // The range test is negated so that NaN, which fails both comparisons, is refused too. 0.5
        // scales to 16384 and is kept; 1.0 scales to 32768, which would not fit the cast.
        if (!(scaled >= -32768.0f && scaled <= 32767.0f) || std::nearbyint(scaled) != scaled) {
            return keepNothing(session, "its stream's samples were not 16-bit values");
        }
        k.pcm.push_back(static_cast<std::int16_t>(scaled));
    }
    k.model = stream.model;
    k.modelHearsContext = stream.model->hearsContext();
    k.context = stream.context;
    k.final_text = stream.final_text;
    k.endedAt = stream.endedAt;
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != session) return;  // a newer stream started while this one ended
    last_->settled = true;
    last_->ending = false;
    last_->kept = std::move(k);
}

StreamFinalMemo::Standing StreamFinalMemo::standing(const std::string& session, double arrivedAt, double now) const {
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != session || last_->settled) return Standing::settled;
    if (last_->ending) return Standing::ending;
    if (last_->postsRunning > 0) return Standing::live;
    // The later of the two times counts: arrival at 10.0 with a last post ended at 10.5 waits
    // until 12.5, but with one ended at 8.0 until 12.0.
    const double waitFrom = std::max(arrivedAt, last_->lastPostEnded.value_or(arrivedAt));
    return now - waitFrom >= kEndWaitSeconds ? Standing::waitedOut : Standing::live;
}

std::optional<std::string> StreamFinalMemo::take(const Request& request, std::string* why) {
    auto miss = [why](std::string reason) -> std::optional<std::string> {
        if (why != nullptr) *why = std::move(reason);
        return std::nullopt;
    };
    std::lock_guard lock(mutex_);
    if (!last_ || last_->session != request.session) return miss("its stream is not the last one");
    if (!last_->settled) return miss("its stream's end did not come in time");
    if (!last_->kept) return miss(last_->notKept.empty() ? "its stream's final was already taken" : last_->notKept);
    Kept& kept = *last_->kept;
    if (request.now < kept.endedAt || request.now - kept.endedAt > kKeepSeconds) {
        last_->kept.reset();
        return miss("the stream ended too long ago");
    }
    // The weak reference lets an evicted model be freed. Its lock then gives null, so a new model
    // at the same address cannot pass for the old one.
    const std::shared_ptr<decoding::SpeechModel> model = kept.model.lock();
    if (!model || model.get() != request.model) return miss("another recogniser instance");
    if (kept.modelHearsContext && (request.prompt != kept.context || request.language.has_value())) {
        return miss("another context or language");
    }
    if (request.frames >= 0 && request.frames != static_cast<long long>(kept.pcm.size())) return miss("other samples");
    std::size_t at = 0;
    bool same = true;
    // This runs with the mutex held, so the reader must not call back into the memo.
    request.read([&](std::span<const float> block) {
        for (const float x : block) {
            // A 16-bit value divided by 32768 is exact in a float, so plain equality is enough.
            // The bound catches a longer recording, the count after the read a shorter one.
            if (at >= kept.pcm.size() || x != static_cast<float>(kept.pcm[at]) / 32768.0f) {
                same = false;
                return false;
            }
            ++at;
        }
        return true;
    });
    if (!same || at != kept.pcm.size()) return miss("other samples");
    std::string text = std::move(kept.final_text);
    last_->kept.reset();
    last_->notKept = "its stream's final was already taken";
    return text;
}

}  // namespace orvel::engine::service
