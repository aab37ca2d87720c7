// The engine's routes without the HTTP framing: health, warm-up, the whole-file transcription, the
// four stream routes and the chat completion.
#include "engine/service/engine_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/runtime/random_id.h"
#include "app/text/unicode_text.h"
#include "engine/decoding/context_leak.h"
#include "engine/decoding/live_stream_decode.h"
#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/service/engine_constants.h"
#include "engine/service/internal/replies.h"
#include "engine/service/library_log.h"
#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/pcm.h"

namespace orvel::engine::service {
namespace {

// One decimal, rounded half to even on the exact stored value (as printf does).
double round1(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return std::strtod(buffer, nullptr);
}

std::string newSessionId() {
    // A session id is all a caller needs to feed or end a stream, so it comes from the kernel's
    // random source, never from a seeded generator whose state could be guessed.
    return runtime::Uuid::random().compactString();
}

// Form booleans as the application's HTTP stack and common clients spell them.
std::optional<bool> parseFormBool(const std::string& raw) {
    const std::string value = text::toLower(text::trim(raw));
    if (value == "true" || value == "1" || value == "yes" || value == "on" || value == "t" || value == "y") return true;
    if (value == "false" || value == "0" || value == "no" || value == "off" || value == "f" || value == "n")
        return false;
    return std::nullopt;
}

std::optional<std::string> formField(const TranscriptionForm& form, const std::string& name) {
    const auto it = form.fields.find(name);
    if (it == form.fields.end()) return std::nullopt;
    return it->second;
}

// A JSON value that counts as false: absent, null, false, 0, "", [] or {}.
bool jsonFalsy(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
    return false;
}

decoding::RemoteCallScope::Clock::time_point secondsFromNow(double seconds) {
    return decoding::RemoteCallScope::Clock::now() +
           std::chrono::duration_cast<decoding::RemoteCallScope::Clock::duration>(
               std::chrono::duration<double>(seconds));
}

// The server calls of one decode job end before the application would count the job as stalled.
decoding::RemoteCallScope::Limits decodeJobLimits(double audioSeconds, ClientGone gone = {}) {
    const double wait = std::max(DECODE_WORKER_STALL_SECONDS, audioSeconds);
    return {secondsFromNow(kRemoteShareOfAppWait * wait), std::move(gone)};
}

struct ClientHasGone : std::runtime_error {
    ClientHasGone() : std::runtime_error("the requester has gone") {}
};

}  // namespace

Reply EngineServer::healthz() {
    Json reply;
    reply["status"] = "ok";
    reply["build"] = core_.settings.buildId;
    reply["pid"] = static_cast<long long>(getpid());
    const auto fields = core_.state.read([](const EngineStateFields& s) {
        struct Snapshot {
            bool asr_loaded, polish_loaded;
            std::optional<std::string> mel, zhde_adapter;
            std::optional<std::vector<std::string>> routes;
            long long last_prompt_chars, decodes, unbiased, disconnects, reuse;
            std::shared_ptr<LruPromptCache> cache;
        };
        return Snapshot{s.asr != nullptr,
                        s.polish != nullptr,
                        s.mel,
                        s.zhde_adapter,
                        s.zhde_last_routes,
                        s.last_prompt_chars,
                        s.decodes_since_start,
                        s.unbiased_decodes,
                        s.client_disconnects,
                        s.last_prompt_cache_reuse,
                        s.polish_prompt_cache};
    });
    reply["asr_loaded"] = fields.asr_loaded;
    const auto stuck = speech_.asrLoadStuckSeconds();
    reply["asr_load_stuck_s"] = stuck ? Json(round1(*stuck)) : Json(nullptr);
    const auto busy = core_.worker.worker_busy();
    reply["worker_busy"] =
        busy ? Json{{"fn", busy->fn}, {"s", round1(busy->seconds)}, {"audio_s", round1(busy->audioSeconds)}}
             : Json(nullptr);
    reply["mel"] = fields.mel.value_or("not-loaded");
    reply["zhde_adapter"] = fields.zhde_adapter.value_or("not-loaded");
    reply["zhde_last_routes"] = fields.routes.value_or(std::vector<std::string>{});
    reply["polish_loaded"] = fields.polish_loaded;
    reply["bind"] = std::string(BIND_HOST) + ":" + std::to_string(core_.settings.bindPort);
    reply["bias"] = Json{
        {"last_prompt_chars", fields.last_prompt_chars}, {"decodes", fields.decodes}, {"unbiased", fields.unbiased}};
    reply["client_disconnects"] = fields.disconnects;
    if (core_.mlxCacheLimitApplied()) {
        constexpr double kMiB = 1024.0 * 1024.0;
        reply["memory"] =
            Json{{"active_mb", round1(static_cast<double>(core_.runtime.get_active_memory()) / kMiB)},
                 {"cache_mb", round1(static_cast<double>(core_.runtime.get_cache_memory()) / kMiB)},
                 {"peak_mb", round1(static_cast<double>(core_.runtime.get_peak_memory()) / kMiB)},
                 {"cache_limit_mb", round1(static_cast<double>(core_.settings.mlxCacheLimitBytes) / kMiB)}};
    }
    reply["prompt_cache"] =
        Json{{"last_reuse_tokens", fields.reuse},
             {"entries", fields.cache ? static_cast<long long>(fields.cache->size()) : 0LL},
             {"mb", fields.cache ? round1(static_cast<double>(fields.cache->nbytes()) / 1024.0 / 1024.0) : 0.0}};
    // Whether a polish model can be had at all: on this build, whether a polish server is configured.
    reply["polish_available"] = polish_.available();
    // Which recogniser writes this engine's text, so that text prepared before any transcription
    // reply (a first dictation's streamed sentences) is judged as its transcriptions will be.
    reply["recogniser"] = speech_.recogniser();
    return {200, reply};
}

Reply EngineServer::warmup() {
    const auto [asr_loaded, polish_loaded] = core_.state.read(
        [](const EngineStateFields& s) { return std::make_pair(s.asr != nullptr, s.polish != nullptr); });
    core_.worker.submit("_warm_asr", [this] {
        if (auto failed = speech_.warmAsr()) core_.log("asr: warm-up failed: " + failed->message);
    });
    return {200, Json{{"warming", !asr_loaded},
                      {"asr_loaded", asr_loaded},
                      {"polish_warming", false},
                      {"polish_loaded", polish_loaded}}};
}

Reply EngineServer::transcriptions(const TranscriptionForm& form, ClientGone gone) {
    if (form.filePath.empty()) return validationError("file", "Field required");
    const std::optional<std::string> prompt = formField(form, "prompt");
    const std::optional<std::string> language = formField(form, "language");
    const std::optional<std::string> streamPrefix = formField(form, "stream_prefix");
    // The dictation's own request after its stream: the only one its stream's final may answer.
    const std::optional<std::string> streamSession = formField(form, "stream_session");
    bool background = false;
    if (const auto raw = formField(form, "background")) {
        const auto parsed = parseFormBool(*raw);
        if (!parsed) return validationError("background", "Input should be a valid boolean", "bool_parsing");
        background = *parsed;
    }
    const std::string path = form.filePath;

    // A WAV whose header cannot be read is the client's fault, not the engine's: 400 "bad_audio".
    const Json badAudio = Json{{"code", "bad_audio"}};
    const decoding::SilenceTest silence = decoding::recordingCarriesNoAudio(path);
    if (silence.error && silence.error->kind == decoding::wav_io::WavErrorKind::BadHeader)
        return detailReply(400, badAudio);
    if (silence.error && silence.error->kind != decoding::wav_io::WavErrorKind::NotAudio) {
        return detailReply(500, "cannot read the upload: " + silence.error->message);
    }
    if (silence.error || silence.empty) return detailReply(400, Json{{"code", "empty_audio"}});
    const decoding::wav_io::InfoResult described = decoding::wav_io::info(path);
    if (!described.info) return detailReply(400, badAudio);
    const double duration = described.info->duration;
    const Json languageJson = language ? Json(*language) : Json(nullptr);
    const decoding::wav_io::WavInfo wavInfo = *described.info;

    auto wholeFile = [this, path, prompt, language, duration, gone](JobFor forWhom) {
        return core_.worker.submit(
            "_decode",
            [this, path, prompt, language, duration, gone] {
                if (gone && gone()) throw ClientHasGone();
                return decodeWhole(path, prompt, language, duration, gone);
            },
            duration, forWhom);
    };

    try {
        if (streamPrefix) {
            const std::string raw = streamPrefix->empty() ? "{}" : *streamPrefix;
            const Json parsed = Json::parse(raw, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) {
                return detailReply(500, "stream_prefix is not a JSON object");
            }
            std::optional<decoding::StreamPrefix> prefix;
            if (parsed.contains("tokens") && !jsonFalsy(parsed["tokens"])) {
                if (!parsed["tokens"].is_array() || !parsed.contains("text")) {
                    return detailReply(500, "stream_prefix needs a token list and its text");
                }
                decoding::StreamPrefix p;
                for (const Json& t : parsed["tokens"]) {
                    if (!t.is_number_integer()) return detailReply(500, "stream_prefix tokens must be integers");
                    p.tokens.push_back(t.get<std::int32_t>());
                }
                p.text = parsed["text"].is_string() ? parsed["text"].get<std::string>() : parsed["text"].dump();
                prefix = std::move(p);
            }
            if (!core_.settings.forcedPrefixEnabled) {
                const std::string text = wholeFile(JobFor::user).get();
                return {200,
                        Json{{"text", text}, {"language", languageJson}, {"duration", duration}, {"tokens", nullptr}}};
            }
            auto window = core_.worker
                              .submit(
                                  "_decode_window_file",
                                  [this, path, prompt, prefix, duration, gone] {
                                      decoding::RemoteCallScope scope(decodeJobLimits(duration, gone));
                                      auto decoded = decoding::decodeWindowFile(speech_, path, prompt, prefix);
                                      if (!decoded) throw decoding::ModelFailure(decoded.error());
                                      return decoded.take();
                                  },
                                  duration, JobFor::user)
                              .get();
            return {200, Json{{"text", window.text},
                              {"language", languageJson},
                              {"duration", duration},
                              {"tokens", window.tokens ? Json(*window.tokens) : Json(nullptr)}}};
        }
        if (background) {
            const double deadline = core_.clock.monotonic() + BACKGROUND_YIELD_TIMEOUT_S;
            while (core_.gate.busy() && core_.clock.monotonic() < deadline) {
                if (!core_.clock.sleepFor(kBackgroundYieldPollS, stopping_.get_token())) break;
            }
            // A background request waits for its turn: it does not go before anyone.
            const std::string text = wholeFile(JobFor::upkeep).get();
            return {200, Json{{"text", text},
                              {"language", languageJson},
                              {"duration", duration},
                              {"recogniser", speech_.recogniser()}}};
        }
        std::string text;
        std::optional<std::string> streamFinal;
        {
            PriorityGate::Work foreground(core_.gate, duration);
            if (streamSession) {
                AfterStream answer = afterStream(*streamSession, path, wavInfo, prompt, language, gone).get();
                text = std::move(answer.text);
                streamFinal = std::move(answer.streamFinal);
            } else {
                text = wholeFile(JobFor::user).get();
            }
        }
        const bool rewarm =
            core_.state.read([](const EngineStateFields& s) { return s.last_polish_prompt.has_value(); });
        if (rewarm && !underMemoryPressure(probes_)) {
            polishLane_.submit("_warm_polish", [this] {
                decoding::RemoteCallScope scope({secondsFromNow(kPolishWarmRemoteSeconds), {}});
                if (auto failed = polish_.warmPolish()) core_.log("polish: warm-up failed: " + failed->message);
            });
        }
        // The reply says which recogniser wrote the text: the English recogniser's is English whatever
        // languages the user speaks.
        Json reply{
            {"text", text}, {"language", languageJson}, {"duration", duration}, {"recogniser", speech_.recogniser()}};
        if (streamFinal) reply["stream_final"] = *streamFinal;
        return {200, reply};
    } catch (const std::exception& error) {
        libraryLog("orvel_engine", "ERROR", std::string("transcription failed: ") + error.what());
        return detailReply(500, error.what());
    }
}

std::string EngineServer::decodeWhole(const std::string& path, const std::optional<std::string>& prompt,
                                      const std::optional<std::string>& language, double duration,
                                      const ClientGone& gone) {
    decoding::RemoteCallScope scope(decodeJobLimits(duration, gone));
    auto text = decode(speech_, path, prompt, language);
    if (!text) throw decoding::ModelFailure(text.error());
    return text.take();
}

std::future<EngineServer::AfterStream> EngineServer::afterStream(const std::string& session, const std::string& path,
                                                                 const decoding::wav_io::WavInfo& info,
                                                                 const std::optional<std::string>& prompt,
                                                                 const std::optional<std::string>& language,
                                                                 ClientGone gone) {
    const double arrived = core_.clock.monotonic();
    const bool tooLong = info.frames > static_cast<long long>(StreamFinalMemo::kMaxSamples);
    // A request no final can answer decodes ahead of its stream's own windows and end, which only
    // serve the stream's client (the application types nothing of a stream whose request it sent).
    struct OwnDecode {
        std::shared_ptr<StreamFinalMemo> memo;
        DecodeWorker* worker;
        std::string session;
        ~OwnDecode() {
            memo->decodeEnded(session);
            worker->wake();
        }
    };
    std::shared_ptr<OwnDecode> ownDecode;
    if (finalMemo_->decodeBegan(session, tooLong)) {
        ownDecode.reset(new OwnDecode{finalMemo_, &core_.worker, session});  // no copy ends it early
        char line[160];
        std::snprintf(line, sizeof line, "orvel-reuse: %.2fs recording goes before its stream's own decodes",
                      info.duration);
        core_.log(line);
    }
    // A recording longer than the memo keeps is never answered from its stream's final.
    if (tooLong) {
        return core_.worker.submit(
            "_decode",
            [this, path, info, prompt, language, gone, ownDecode]() mutable {
                const auto ends = std::move(ownDecode);
                if (gone && gone()) throw ClientHasGone();
                const std::string why = "its stream was too long to keep";
                char line[200];
                std::snprintf(line, sizeof line, "orvel-reuse: %.2fs recording decoded: %s", info.duration,
                              why.c_str());
                core_.log(line);
                return AfterStream{decodeWhole(path, prompt, language, info.duration, gone), "decoded: " + why};
            },
            info.duration, JobFor::user);
    }
    if (finalMemo_->standing(session, arrived, arrived) != StreamFinalMemo::Standing::settled) {
        char line[160];
        std::snprintf(line, sizeof line, "orvel-reuse: %.2fs recording waits for its stream's end", info.duration);
        core_.log(line);
    }
    // The request waits for its stream's end (which the application sends as the stream's last
    // audio has gone) unless a decode is sooner: at a break of a longer decode, where the decoder is
    // free only until its next piece, or once the stream's audio stopped coming for a while.
    JobReady ready = [memo = finalMemo_, clock = &core_.clock, session, arrived](bool atABreak) {
        switch (memo->standing(session, arrived, clock->monotonic())) {
            case StreamFinalMemo::Standing::settled:
            case StreamFinalMemo::Standing::waitedOut: return true;
            case StreamFinalMemo::Standing::ending: return false;
            case StreamFinalMemo::Standing::live: return atABreak;
        }
        return true;
    };
    return core_.worker.submit(
        "_decode",
        [this, session, path, info, prompt, language, gone, arrived, ownDecode]() mutable {
            const auto ends = std::move(ownDecode);
            if (gone && gone()) throw ClientHasGone();
            const double now = core_.clock.monotonic();
            std::string why;
            switch (finalMemo_->standing(session, arrived, now)) {
                case StreamFinalMemo::Standing::settled:
                    if (auto text = streamFinalFor(session, path, info, prompt, language, why)) {
                        return AfterStream{std::move(*text), "answered"};
                    }
                    break;
                case StreamFinalMemo::Standing::waitedOut:
                    why = "its stream's end did not come within " +
                          std::to_string(static_cast<int>(StreamFinalMemo::kEndWaitSeconds)) + " s";
                    break;
                case StreamFinalMemo::Standing::ending:
                case StreamFinalMemo::Standing::live: why = "beside a longer decode, before its stream's end"; break;
            }
            char line[200];
            std::snprintf(line, sizeof line, "orvel-reuse: %.2fs recording decoded: %s", info.duration, why.c_str());
            core_.log(line);
            return AfterStream{decodeWhole(path, prompt, language, info.duration, gone), "decoded: " + why};
        },
        info.duration, JobFor::user, std::move(ready));
}

std::optional<std::string> EngineServer::streamFinalFor(const std::string& session, const std::string& path,
                                                        const decoding::wav_io::WavInfo& info,
                                                        const std::optional<std::string>& prompt,
                                                        const std::optional<std::string>& language, std::string& why) {
    if (info.sampleRate != 16000 || info.channels != 1) {
        why = "other samples";
        return std::nullopt;
    }
    auto loaded = speech_.loadAsr();
    if (!loaded) {
        why = "the recogniser is not loaded";
        return std::nullopt;  // the decode reports it
    }
    StreamFinalMemo::Request request;
    request.session = session;
    request.read = [&path](const std::function<bool(std::span<const float>)>& block) {
        decoding::wav_io::read_blocks(path, 65536, block);
    };
    request.model = loaded.value().get();
    request.prompt = prompt;
    request.language = language;
    request.now = core_.clock.monotonic();
    request.frames = info.frames;
    auto text = finalMemo_->take(request, &why);
    if (!text) return std::nullopt;
    char line[160];
    std::snprintf(line, sizeof line, "orvel-reuse: %.2fs recording answered from its stream's final", info.duration);
    core_.log(line);
    decoding::DecodeRecord record;
    record.biased = prompt.has_value() && !prompt->empty();
    record.promptChars = record.biased ? text::codePointCount(*prompt) : 0;
    speech_.recordDecode(record);
    return decoding::strip_context_leak(*text, prompt);
}

JobReady EngineServer::behindOwnDecode(const std::string& sessionId) const {
    return [memo = finalMemo_, sessionId](bool) { return !memo->ownDecodeWaits(sessionId); };
}

std::shared_ptr<stream_session::StreamSession> EngineServer::findStream(const std::string& sessionId) {
    std::lock_guard lock(streamsMutex_);
    const auto it = streams_.find(sessionId);
    return it == streams_.end() ? nullptr : it->second;
}

bool EngineServer::wasTaken(const std::string& sessionId) {
    std::lock_guard lock(streamsMutex_);
    return std::find(takenStreams_.begin(), takenStreams_.end(), sessionId) != takenStreams_.end();
}

std::shared_ptr<decoding::LiveStreamDecode> EngineServer::findLiveDecode(const std::string& sessionId) {
    std::lock_guard lock(streamsMutex_);
    const auto it = liveDecodes_.find(sessionId);
    return it == liveDecodes_.end() ? nullptr : it->second;
}

Reply EngineServer::stream_start(const std::string& body) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return validationError("", "JSON decode error", "json_invalid");
    if (!parsed.is_object())
        return validationError("", "Input should be a valid dictionary or object", "model_attributes_type");
    std::optional<std::string> context;
    if (parsed.contains("context") && !parsed["context"].is_null()) {
        if (!parsed["context"].is_string())
            return validationError("context", "Input should be a valid string", "string_type");
        context = parsed["context"].get<std::string>();
    }
    const std::string id = newSessionId();
    stream_session::StreamSettings settings = stream_session::streamSettings();
    settings.decodeWhenAPauseClosesSpeech = speech_.streamWindowsBySegments();
    auto session = std::make_shared<stream_session::StreamSession>(context, settings);
    {
        std::lock_guard lock(streamsMutex_);
        for (const auto& entry : streams_) takenStreams_.push_back(entry.first);
        while (takenStreams_.size() > kTakenStreamsKept) takenStreams_.pop_front();
        streams_.clear();  // one live stream at a time; the dropped one is not closed
        liveDecodes_.clear();
        faultedStreams_.clear();
        finalMemo_->began(id);  // nothing of one dictation answers the next
        streams_[id] = session;
        if (speech_.streamWindowsBySegments()) {
            liveDecodes_[id] = std::make_shared<decoding::LiveStreamDecode>();
        } else {
            // Only a stream heard live keeps its final: the dictation's own request need not wait for its end.
            finalMemo_->keepNothing(id, "its stream was not heard live");
        }
    }
    core_.worker.wake();  // a request waiting for the earlier stream's end waits no more
    return {200, Json{{"session_id", id}}};
}

Reply EngineServer::stream_audio(const std::string& sessionId, const std::optional<std::string>& body) {
    std::shared_ptr<stream_session::StreamSession> session = findStream(sessionId);
    if (!session) {
        // A client whose stream another start displaced stops posting and takes its dictation elsewhere.
        if (wasTaken(sessionId)) return detailReply(409, "another stream took the engine");
        return detailReply(404, "unknown streaming session");
    }
    if (!body) {
        markFaulted(sessionId);
        core_.state.with([](EngineStateFields& s) { ++s.client_disconnects; });
        core_.log("orvel-stream: client disconnected session=" + sessionId.substr(0, 8) + " mid-chunk");
        return {200, Json{{"committed", session->committed()}, {"partial", session->partial()}, {"decoded", false}}};
    }
    // While the post runs, a request waiting for this stream's end waits on.
    finalMemo_->audioBegan(sessionId);
    struct PostEnds {
        EngineServer& server;
        const std::string& id;
        ~PostEnds() {
            server.finalMemo_->audioEnded(id, server.core_.clock.monotonic());
            server.core_.worker.wake();
        }
    } postEnds{*this, sessionId};
    const std::vector<float> samples = stream_session::pcm16_to_float32(*body);
    std::shared_ptr<decoding::LiveStreamDecode> live = findLiveDecode(sessionId);
    const JobReady windowReady = behindOwnDecode(sessionId);
    const stream_session::WindowDecode decode = [this, session, live, windowReady](std::vector<float> window,
                                                                                   std::size_t windowStart,
                                                                                   std::function<bool()> begin) {
        return core_.worker.submit(
            "_decode_window",
            [this, session, live, window = std::move(window), windowStart, begin, windowReady] {
                if (!begin()) return std::optional<std::string>();  // closed before its turn: its post has gone on
                // Given up, as if closed before its turn, once the dictation's own request decodes instead.
                const auto givenUp = [windowReady] { return !windowReady(false); };
                decoding::RemoteCallScope scope(decodeJobLimits(0.0, givenUp));
                // The window may have waited for a break of a longer decode: the words it reads are
                // those of all the audio received so far.
                if (live) live->catchUp(speech_, *session);
                auto text = decoding::decodeWindow(speech_, *session, window, windowStart == 0,
                                                   decoding::LiveWindow{live.get(), windowStart});
                if (!text && givenUp()) return std::optional<std::string>();
                if (!text) throw decoding::ModelFailure(text.error());
                return text.take();
            },
            0.0, JobFor::user, windowReady);
    };
    const double streamSeconds =
        session->total_seconds() + static_cast<double>(samples.size()) / stream_session::SAMPLE_RATE;
    const stream_session::AudioPostReply reply =
        session->postAudio(samples, core_.gate.holdsBackWindows(streamSeconds), decode);
    // The speech is decoded while the speaker talks, post by post, so the end has only the last to finish.
    if (live) live->catchUp(speech_, *session);
    if (reply.decodeFailed) {
        markFaulted(sessionId);
        return detailReply(500, reply.failure);
    }
    return {200, Json{{"committed", reply.committed}, {"partial", reply.partial}, {"decoded", reply.decoded}}};
}

Reply EngineServer::stream_close(const std::string& sessionId) {
    std::shared_ptr<stream_session::StreamSession> session = findStream(sessionId);
    if (!session) return {200, Json{{"closed", false}}};
    session->close();
    return {200, Json{{"closed", true}}};
}

Reply EngineServer::stream_end(const std::string& sessionId) {
    std::shared_ptr<stream_session::StreamSession> session;
    std::shared_ptr<decoding::LiveStreamDecode> live;
    bool faulted = false;
    {
        std::lock_guard lock(streamsMutex_);
        const auto it = streams_.find(sessionId);
        if (it != streams_.end()) {
            session = it->second;
            streams_.erase(it);
        }
        faulted = faultedStreams_.erase(sessionId) > 0;
        if (const auto found = liveDecodes_.find(sessionId); found != liveDecodes_.end()) {
            live = found->second;
            liveDecodes_.erase(found);
        }
    }
    if (!session) return {200, Json{{"committed", ""}, {"finalized", false}}};
    // From its arrival the end is what the dictation's whole-file request waits for; whatever way it
    // ends, that request learns whether the final is kept before this reply goes.
    finalMemo_->ending(sessionId);
    struct Settle {
        EngineServer& server;
        const std::string& id;
        std::string why = "its stream's end failed";
        ~Settle() {
            server.finalMemo_->keepNothing(id, why);  // no-op once the final was kept
            server.core_.worker.wake();
        }
    } settle{*this, sessionId};

    // The final decode and a tail re-decode answer one request: their server calls share its time.
    // Both are given up once the dictation's own request decodes the recording instead (only a stream
    // whose client types nothing of it sends one): the request need not wait for them.
    const decoding::RemoteCallScope::Limits endLimits =
        decodeJobLimits(0.0, [memo = finalMemo_, sessionId] { return memo->ownDecodeWaits(sessionId); });
    // Whether the final text is kept for the dictation's whole-file request: decided on the worker, in
    // the job that made the final text, so that request (queued behind it, perhaps at the same break
    // of a longer decode) finds the end settled as soon as that job is done. Only a stream its live
    // decoder heard to the end, with no audio lost, is kept, tied to the very recogniser instance that
    // decoder was made from.
    // A final that lost words its live decoder heard (a window slid past them uncommitted) is not
    // finished: the dictation then finishes from its whole recording.
    auto lostWords = std::make_shared<std::atomic<bool>>(false);
    auto keepFinal = [this, sessionId, session, live, faulted, lostWords](const std::string& final_text) {
        const std::shared_ptr<decoding::SpeechModel> heardBy = live ? live->heardBy() : nullptr;
        if (!heardBy) return finalMemo_->keepNothing(sessionId, "its stream was not heard live to its end");
        if (decoding::finalLostHeardWords(live->heardWords(), final_text)) {
            lostWords->store(true);
            core_.log("orvel-end: the final leaves out words the live decoder heard; not finalized");
            return finalMemo_->keepNothing(sessionId, "its final left out words its live decoder heard");
        }
        if (faulted) return finalMemo_->keepNothing(sessionId, "its stream lost audio or a window");
        if (session->total_samples() > StreamFinalMemo::kMaxSamples) {
            return finalMemo_->keepNothing(sessionId, "its stream was too long to keep");
        }
        finalMemo_->remember(
            sessionId, {session->audio_from(0), heardBy, session->context(), final_text, core_.clock.monotonic()});
    };
    struct Ended {
        std::optional<std::string> text;  // the last window's text; none when its decode failed
        std::string final_text;
        std::optional<decoding::FlipPlan> flip;
    };
    Ended ended;
    if (session->needsFinalDecode()) {
        std::size_t windowStart = 0;
        const std::vector<float> samples = session->window(windowStart);
        const double started = core_.clock.monotonic();
        {
            PriorityGate::Work foreground(core_.gate);
            ended = core_.worker
                        .submit(
                            "_decode_final",
                            [this, session, live, samples, windowStart, endLimits, keepFinal] {
                                decoding::RemoteCallScope scope(endLimits);
                                Ended e;
                                e.text = decoding::decodeFinal(speech_, *session, samples, windowStart == 0,
                                                               decoding::LiveWindow{live.get(), windowStart});
                                session->close();
                                if (!e.text) return e;
                                e.final_text = session->finalize(*e.text);
                                e.flip = decoding::plan_flip_recheck(e.final_text, *session);
                                if (!e.flip) keepFinal(e.final_text);
                                return e;
                            },
                            0.0, JobFor::user, behindOwnDecode(sessionId))
                        .get();
        }
        char line[160];
        std::snprintf(line, sizeof line, "orvel-end: decoded=%.1fs seconds=%.2f",
                      static_cast<double>(samples.size()) / stream_session::SAMPLE_RATE,
                      core_.clock.monotonic() - started);
        core_.log(line);
        if (!ended.text) {
            settle.why = "its stream's final decode failed";
            return {200, Json{{"committed", session->committed() + session->partial()}, {"finalized", false}}};
        }
    } else {
        // The windows heard all of the stream's audio before its end (on a busy machine the microphone's
        // audio comes slower than it was spoken): their text is the final, and is kept like one.
        session->close();
        core_.log("orvel-end: no final decode; the windows heard the whole stream");
        ended.final_text = session->committed() + session->partial();
        ended.flip = decoding::plan_flip_recheck(ended.final_text, *session);
        if (!ended.flip) keepFinal(ended.final_text);
    }
    std::string final_text = std::move(ended.final_text);

    if (const auto& plan = ended.flip) {
        core_.log("orvel-flip: tail_run=" + std::to_string(plan->runWords) + " words at char " +
                  std::to_string(plan->run_start) + "/" + std::to_string(text::codePointCount(final_text)) +
                  " -> re-decoding tail from sample " + std::to_string(plan->start_sample) + "/" +
                  std::to_string(session->total_samples()) + " with language pinned");
        try {
            PriorityGate::Work foreground(core_.gate);
            final_text = core_.worker
                             .submit(
                                 "_flip_redecode",
                                 [this, session, plan, final_text, endLimits, keepFinal] {
                                     decoding::RemoteCallScope scope(endLimits);
                                     auto repaired =
                                         decoding::flipRedecode(speech_, *session, plan->start_sample, final_text);
                                     if (!repaired) throw decoding::ModelFailure(repaired.error());
                                     keepFinal(repaired.value());
                                     return repaired.take();
                                 },
                                 0.0, JobFor::user, behindOwnDecode(sessionId))
                             .get();
        } catch (const std::exception& error) {
            return detailReply(500, error.what());
        }
    }
    return {200, Json{{"committed", final_text}, {"finalized", !lostWords->load()}}};
}

void EngineServer::markFaulted(const std::string& sessionId) {
    {
        std::lock_guard lock(streamsMutex_);
        if (!streams_.contains(sessionId)) return;
        faultedStreams_.insert(sessionId);
    }
    // A stream that lost audio or a window keeps no final, whether or not its end still comes: the
    // dictation's own request decodes at once.
    finalMemo_->keepNothing(sessionId, "its stream lost audio or a window");
    core_.worker.wake();
}

Reply EngineServer::chat_completions(const std::string& body, ClientGone gone) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return validationError("", "JSON decode error", "json_invalid");
    if (!parsed.is_object())
        return validationError("", "Input should be a valid dictionary or object", "model_attributes_type");
    if (!parsed.contains("model")) return validationError("model", "Field required");
    if (!parsed["model"].is_string()) return validationError("model", "Input should be a valid string", "string_type");
    if (!parsed.contains("messages")) return validationError("messages", "Field required");
    if (!parsed["messages"].is_array()) return validationError("messages", "Input should be a valid list", "list_type");
    std::vector<ChatMessage> messages;
    for (std::size_t i = 0; i < parsed["messages"].size(); ++i) {
        const Json& m = parsed["messages"][i];
        const std::string where = "messages." + std::to_string(i);
        if (!m.is_object()) return validationError(where, "Input should be a valid dictionary", "model_type");
        for (const char* key : {"role", "content"}) {
            if (!m.contains(key)) return validationError(where + "." + key, "Field required");
            if (!m[key].is_string())
                return validationError(where + "." + key, "Input should be a valid string", "string_type");
        }
        messages.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
    }
    double temperature = 0.3;
    if (parsed.contains("temperature")) {
        if (!parsed["temperature"].is_number())
            return validationError("temperature", "Input should be a valid number", "float_type");
        temperature = parsed["temperature"].get<double>();
    }
    if (parsed.contains("stream") && !parsed["stream"].is_boolean()) {
        return validationError("stream", "Input should be a valid boolean", "bool_type");
    }

    std::string text;
    try {
        // The application stops waiting for a reply after its chat wait, counted from the request:
        // time queued behind another polish counts too. A request whose client has gone is dropped.
        const decoding::RemoteCallScope::Limits limits{secondsFromNow(kRemoteShareOfAppWait * kAppChatWaitSeconds),
                                                       gone};
        text = polishLane_
                   .submit("_generate_polish",
                           [this, messages, temperature, limits] {
                               if (limits.abandoned && limits.abandoned()) throw ClientHasGone();
                               decoding::RemoteCallScope scope(limits);
                               auto generated = polish_.generatePolish(messages, temperature);
                               if (!generated) throw decoding::ModelFailure(generated.error());
                               return generated.take();
                           })
                   .get();
    } catch (const std::exception& error) {
        libraryLog("orvel_engine", "ERROR", std::string("chat completion failed: ") + error.what());
        return detailReply(500, error.what());
    }
    Json reply;
    reply["id"] = "chatcmpl-orvel-polish";
    reply["object"] = "chat.completion";
    reply["created"] = static_cast<long long>(core_.clock.unixTime());
    reply["model"] = parsed["model"];
    reply["choices"] = Json::array(
        {Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}});
    reply["usage"] = Json{{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}};
    return {200, reply};
}

}  // namespace orvel::engine::service
