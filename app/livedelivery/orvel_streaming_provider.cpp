/*
 * Talks to a transcription engine on the local machine over HTTP: one POST opens a session, one
 * per chunk carries audio, others close or end it. Requests go through the background runner,
 * where replies become JSON or an error; the answers are then handled on the main executor. The
 * members have no lock, so the public methods belong on that executor too. The session id steers
 * the rest: connect sets it, commit and disconnect clear it before they post, and audio, close and
 * end calls without one complete without a request.
 */
#include "app/livedelivery/orvel_streaming_provider.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace orvel::livedelivery {

using engineclient::HttpRequest;
using engineclient::HttpResponse;
using Json = nlohmann::json;

std::string StreamingTranscriptionError::description() const {
    switch (kind) {
        case Kind::connectionFailed: return "Streaming connection failed: " + payload;
        case Kind::serverError:
            // The engine's own account is added in parentheses only when there is one, as in
            // "engine returned HTTP 500 (out of memory)".
            return "Streaming server error: " + payload + (engineAccount.empty() ? "" : " (" + engineAccount + ")");
        case Kind::notConnected: return "Not connected to streaming transcription service";
        case Kind::streamTaken: return "Streaming session taken: " + payload;
        case Kind::workerStallConfirmed: {
            char line[200];
            // snprintf cuts the line to 199 characters, so a long function name is shortened
            // instead of overrunning the buffer.
            std::snprintf(line, sizeof line, "the engine's decode worker is stuck: %.1fs on %s", seconds, fn.c_str());
            return line;
        }
    }
    return payload;
}

namespace {

StreamingTranscriptionError unreadable(const std::string& detail) {
    return StreamingTranscriptionError::serverError("unreadable engine response: " + detail);
}

// The decoder's words for a missing or mistyped key.
std::optional<std::string> requireString(const Json& body, const char* key) {
    // The result is the problem, so nullopt means that the key holds a string.
    const auto it = body.find(key);
    if (it == body.end()) return std::string("key \"") + key + "\" not found";
    if (!it->is_string()) return std::string("expected a string for key \"") + key + "\"";
    return std::nullopt;
}

// Nothing is converted: 0, 1, "true" and null are all reported as mistyped.
std::optional<std::string> requireBool(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end()) return std::string("key \"") + key + "\" not found";
    if (!it->is_boolean()) return std::string("expected a boolean for key \"") + key + "\"";
    return std::nullopt;
}

}  // namespace

// Instances have to be owned by a shared_ptr, because the methods call shared_from_this() to stay
// alive until their answers arrive.
std::shared_ptr<OrvelStreamingProvider> OrvelStreamingProvider::make(
    runtime::Executor& mainExecutor, std::shared_ptr<engineclient::HttpTransport> transport, int port,
    Options options) {
    return std::shared_ptr<OrvelStreamingProvider>(
        new OrvelStreamingProvider(mainExecutor, std::move(transport), port, options));
}

OrvelStreamingProvider::OrvelStreamingProvider(runtime::Executor& mainExecutor,
                                               std::shared_ptr<engineclient::HttpTransport> transport, int port,
                                               Options options)
    : main_(mainExecutor), transport_(std::move(transport)), port_(port), options_(options) {
    baseURL_ = "http://127.0.0.1:" + std::to_string(port_) + "/v1/stream";
    engineclient::EngineClient::Options watch;
    watch.portCandidates = {port_};
    watch.stallProbeDelay = options_.stallProbeDelay;
    watch.stallProbeInterval = options_.stallProbeInterval;
    watch.background = options_.background;
    // The watch gets a client of its own, limited to this one port, so that its probes ask the
    // same engine the audio goes to.
    stallWatch_ = engineclient::EngineClient::make(transport_, nullptr, watch);
}

std::string OrvelStreamingProvider::startBody(const std::optional<std::string>& context) {
    Json body = Json::object();
    if (context) body["context"] = *context;
    // Without a context the body is {}. The replace handler swaps invalid UTF-8 for the
    // replacement character, where the default handler would throw.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The checks run from the outside in: transport failure, missing status, conflict, other non-2xx
// status, then the body. A 204 with an empty body therefore passes the status checks and fails as
// invalid JSON.
std::variant<Json, StreamingTranscriptionError> OrvelStreamingProvider::interpret(const HttpResponse& reply) {
    if (!reply.ok()) {
        return StreamingTranscriptionError::connectionFailed(reply.aborted ? "the request was cancelled"
                                                                           : reply.transportError);
    }
    if (reply.status < 0) return StreamingTranscriptionError::serverError("no HTTP response from the local engine");
    if (reply.status == 409) {
        // The engine's one stream went to a later start: nothing this client posts reaches it now.
        const std::string reason = engineclient::EngineClient::failureDetail(reply.body);
        return StreamingTranscriptionError::streamTaken(reason.empty() ? "another stream took the engine" : reason);
    }
    if (reply.status < 200 || reply.status > 299) {
        return StreamingTranscriptionError::serverError(
            "engine returned HTTP " + std::to_string(reply.status),
            reply.status >= 500 ? engineclient::EngineClient::failureDetail(reply.body) : std::string());
    }
    // With exceptions turned off, a parse failure comes back as a discarded value. The object
    // check after it lets the decoders look keys up directly.
    Json parsed = Json::parse(reply.body, nullptr, false);
    if (parsed.is_discarded()) return unreadable("the data is not valid JSON");
    if (!parsed.is_object()) return unreadable("expected a JSON object");
    return parsed;
}

std::variant<std::string, StreamingTranscriptionError> OrvelStreamingProvider::decodeStart(const Json& body) {
    if (auto problem = requireString(body, "session_id")) return unreadable(*problem);
    // The check has to come first: get<std::string>() throws on another type, and indexing a const
    // object by a missing key is undefined.
    return body["session_id"].get<std::string>();
}

// The first key that fails decides the error, and no partly filled response is returned.
std::variant<OrvelStreamingProvider::AudioResponse, StreamingTranscriptionError> OrvelStreamingProvider::decodeAudio(
    const Json& body) {
    if (auto problem = requireString(body, "committed")) return unreadable(*problem);
    if (auto problem = requireString(body, "partial")) return unreadable(*problem);
    if (auto problem = requireBool(body, "decoded")) return unreadable(*problem);
    return AudioResponse{body["committed"].get<std::string>(), body["partial"].get<std::string>(),
                         body["decoded"].get<bool>()};
}

// Only the key's presence and type are checked, so {"closed": false} passes as well.
std::optional<StreamingTranscriptionError> OrvelStreamingProvider::decodeClose(const Json& body) {
    if (auto problem = requireBool(body, "closed")) return unreadable(*problem);
    return std::nullopt;
}

std::variant<OrvelStreamingProvider::EndResponse, StreamingTranscriptionError> OrvelStreamingProvider::decodeEnd(
    const Json& body) {
    if (auto problem = requireString(body, "committed")) return unreadable(*problem);
    EndResponse end{body["committed"].get<std::string>(), std::nullopt};
    // finalized has three states: a missing or null key stays nullopt, a boolean is taken over,
    // and another type makes the whole answer unreadable. commit() reacts to an explicit false
    // only.
    if (const auto it = body.find("finalized"); it != body.end() && !it->is_null()) {
        if (!it->is_boolean()) return unreadable("expected a boolean for key \"finalized\"");
        end.finalized = it->get<bool>();
    }
    return end;
}

HttpRequest OrvelStreamingProvider::request(const std::string& path, std::string body, const char* contentType) const {
    HttpRequest r;
    r.method = "POST";
    r.url = baseURL_ + path;
    r.headers = {{"Content-Type", contentType}};
    r.body = std::move(body);
    r.timeout = options_.requestTimeout;
    return r;
}

// Runs work through the background runner and hands its reply to then on the main executor. The
// work may run on another thread, so callers give it copies of what it needs instead of letting it
// read members.
void OrvelStreamingProvider::offMain(std::function<Reply()> work, std::function<void(Reply)> then) {
    // Every answer needs the provider's state, so the work and its answer hold the provider; the
    // owner behind the runner is drained at quit, before the main executor goes.
    options_.background([self = shared_from_this(), work = std::move(work), then = std::move(then)]() mutable {
        Reply reply = work();
        self->main_.post(
            [self, then = std::move(then), reply = std::move(reply)]() mutable { then(std::move(reply)); });
    });
}

void OrvelStreamingProvider::post(const std::string& path, std::string body, const char* contentType,
                                  std::function<void(Reply)> then) {
    HttpRequest r = request(path, std::move(body), contentType);
    auto transport = transport_;
    offMain([transport, r] { return interpret(transport->perform(r)); }, std::move(then));
}

// Works like post(), but the request runs under the stall watch. If the watch reports a stuck
// worker in place of a response, that becomes a worker stall error with the function name and busy
// seconds; otherwise the response is interpreted as usual.
void OrvelStreamingProvider::postWithStallWatch(const std::string& path, std::string body,
                                                std::function<void(Reply)> then) {
    HttpRequest r = request(path, std::move(body), "application/octet-stream");
    auto transport = transport_;
    auto watch = stallWatch_;
    const int port = port_;
    offMain(
        [transport, watch, port, r]() -> Reply {
            auto raced = watch->withWorkerStallWatch(port, [&](const std::atomic<bool>& abort) {
                // The abort flag belongs to this call of the watch, so its address goes into a
                // copy and not into the captured request.
                HttpRequest attempt = r;
                attempt.abort = &abort;
                return transport->perform(attempt);
            });
            if (!raced) {
                const auto& failure = raced.error();
                return StreamingTranscriptionError::workerStall(failure.fn, failure.busySeconds);
            }
            return interpret(raced.value());
        },
        std::move(then));
}

// The posted task holds its own copy of the sink, so an event already queued still arrives after
// disconnect() clears sink_. Events yielded after that are dropped.
void OrvelStreamingProvider::yield(const StreamingTranscriptionEvent& event) {
    if (finished_ || !sink_) return;
    // Events reach the consumer on a later turn, in the order they were yielded.
    auto sink = sink_;
    main_.post([sink, event] { sink(event); });
}

void OrvelStreamingProvider::setEventSink(EventSink sink) { sink_ = std::move(sink); }

void OrvelStreamingProvider::connect(std::optional<std::string> /*language: the engine takes only the context*/,
                                     std::optional<std::string> dynamicContext, Completion done) {
    auto self = shared_from_this();
    post("/start", startBody(dynamicContext), "application/json", [self, done = std::move(done)](Reply reply) {
        // A failed start leaves the session id as it was and yields no event; the error reaches
        // the caller through done alone.
        if (auto* error = std::get_if<StreamingTranscriptionError>(&reply)) return done(*error);
        auto id = decodeStart(std::get<Json>(reply));
        if (auto* error = std::get_if<StreamingTranscriptionError>(&id)) return done(*error);
        self->sessionID_ = std::get<std::string>(id);
        // A new session starts with a fresh stall history and may report a stall of its own.
        self->stallDetector_ = StreamingStallDetector{};
        self->raceStallReported_ = false;
        // The event is posted for a later turn while done is called directly, so done runs before
        // the consumer sees the start.
        self->yield(StreamingTranscriptionEvent::sessionStarted());
        self->logger_.notice("Streaming session started");
        done(std::nullopt);
    });
}

// Without a session the chunk is dropped and reported as a success. Nothing here puts two chunks
// in flight in order, so a caller that needs them in order has to wait for done before sending the
// next.
void OrvelStreamingProvider::sendAudioChunk(std::string data, Completion done) {
    if (!sessionID_) return done(std::nullopt);
    auto self = shared_from_this();
    postWithStallWatch("/" + *sessionID_ + "/audio", std::move(data), [self, done = std::move(done)](Reply reply) {
        std::optional<StreamingTranscriptionError> error;
        std::optional<AudioResponse> audio;
        if (auto* e = std::get_if<StreamingTranscriptionError>(&reply)) {
            error = *e;
        } else {
            auto decoded = decodeAudio(std::get<Json>(reply));
            if (auto* e2 = std::get_if<StreamingTranscriptionError>(&decoded)) {
                error = *e2;
            } else {
                audio = std::get<AudioResponse>(decoded);
            }
        }
        if (error) {
            // A post overtaken by end or disconnect has nobody left to tell.
            if (!self->sessionID_) return done(std::nullopt);
            // The flag limits a session to one restart request from this path, even if several
            // chunks meet the same stuck worker. The error itself still goes to done each time.
            if (error->kind == StreamingTranscriptionError::Kind::workerStallConfirmed && !self->raceStallReported_) {
                self->raceStallReported_ = true;
                char line[240];
                // %.0f rounds, so 12.7 would print as 13; truncating first prints 12. A value that
                // isn't finite prints as 0, while the event carries the number unchanged.
                const double whole = std::isfinite(error->seconds) ? std::trunc(error->seconds) : 0;
                std::snprintf(line, sizeof line,
                              "Streaming stall: worker busy %.0fs on %s — requesting an engine restart", whole,
                              error->fn.c_str());
                self->logger_.error(line);
                self->yield(StreamingTranscriptionEvent::engineStalled(error->seconds));
            }
            return done(error);
        }
        const runtime::SteadyTime now = self->main_.clock().steadyNow();
        // A decoded chunk resets the detector's run and publishes the new text. An undecoded one
        // is only noted, until the detector returns a duration worth judging.
        if (audio->decoded) {
            self->stallDetector_.noteDecoded(now);
            self->yield(StreamingTranscriptionEvent::progress(audio->committed, audio->partial));
        } else if (const auto stalled = self->stallDetector_.noteUndecodedChunk(now)) {
            // The probe runs on its own; done below does not wait for its verdict.
            self->judgeUndecodedRun(*stalled);
        }
        done(std::nullopt);
    });
}

// Asks the engine's health endpoint before a long run without decodes is called a stall. Only an
// answer showing a job still within its own length excuses the wait; a failed or unreadable probe
// leaves health null and leads to the restart request.
void OrvelStreamingProvider::judgeUndecodedRun(double seconds) {
    // The engine holds a stream's windows back while it decodes a longer recording whole (an
    // import): that job's own length explains the wait, as it does for a dictation queued behind it.
    HttpRequest probe;
    probe.method = "GET";
    probe.url = "http://127.0.0.1:" + std::to_string(port_) + "/healthz";
    probe.timeout = engineclient::EngineClient::kHealthTimeout;
    auto transport = transport_;
    auto self = shared_from_this();
    offMain([transport, probe]() -> Reply { return interpret(transport->perform(probe)); },
            [self, seconds](Reply reply) {
                const auto* health = std::get_if<Json>(&reply);
                char line[240];
                if (health && engineclient::EngineWorkerStallPolicy::busyWithinItsLength(*health)) {
                    // get<double>() throws on a value that isn't a number, so the policy call
                    // above has to accept only a worker_busy whose audio_s and s are numeric.
                    const Json& busy = (*health)["worker_busy"];
                    std::snprintf(line, sizeof line,
                                  "Streaming: no decode for %.0fs while the engine decodes a %.0fs recording (%.0fs so "
                                  "far) — not a stall",
                                  seconds, busy["audio_s"].get<double>(), busy["s"].get<double>());
                    self->logger_.notice(line);
                    // The excuse counts from the time of this answer, not from when the probe was
                    // sent.
                    self->stallDetector_.excuse(self->main_.clock().steadyNow());
                    return;
                }
                std::snprintf(line, sizeof line,
                              "Streaming stall: no decode for %.0fs — engine reload stuck, requesting a restart",
                              seconds);
                self->logger_.error(line);
                self->yield(StreamingTranscriptionEvent::engineStalled(seconds));
            });
}

// Posts the close but keeps the session id, since commit() still needs it to fetch the final text.
// A failure is only logged, and done runs either way so that stopping can go on.
void OrvelStreamingProvider::prepareToStop(std::function<void()> done) {
    if (!sessionID_) return done();
    auto self = shared_from_this();
    post("/" + *sessionID_ + "/close", {}, "application/octet-stream", [self, done = std::move(done)](Reply reply) {
        std::optional<StreamingTranscriptionError> error;
        if (auto* e = std::get_if<StreamingTranscriptionError>(&reply)) {
            error = *e;
        } else {
            error = decodeClose(std::get<Json>(reply));
        }
        if (error) self->logger_.error("Streaming close failed: " + error->description());
        done();
    });
}

void OrvelStreamingProvider::commit(Completion done) {
    if (!sessionID_) {
        // A consumer waiting for the final text gets an empty one marked as not finalized, so it
        // is not left waiting when there is no session.
        yield(StreamingTranscriptionEvent::finalText({}, false));
        return done(std::nullopt);
    }
    const std::string id = *sessionID_;
    // Cleared before the post: later chunks are then dropped, a second commit takes the branch
    // above, and an audio error that arrives late is swallowed by sendAudioChunk().
    sessionID_.reset();
    auto self = shared_from_this();
    post("/" + id + "/end", {}, "application/octet-stream", [self, done = std::move(done)](Reply reply) {
        // On failure no final text event is yielded, so the caller has to act on the error passed
        // to done.
        if (auto* e = std::get_if<StreamingTranscriptionError>(&reply)) return done(*e);
        auto end = decodeEnd(std::get<Json>(reply));
        if (auto* e = std::get_if<StreamingTranscriptionError>(&end)) return done(*e);
        const auto& answer = std::get<EndResponse>(end);
        // Comparing the optional with false matches only an explicit false; an engine that left
        // the key out does not log a lost tail.
        if (answer.finalized == false) {
            self->logger_.error("Streaming close decode failed; the tail of this dictation was lost");
        }
        self->yield(StreamingTranscriptionEvent::finalText(answer.committed, answer.finalized));
        done(std::nullopt);
    });
}

// Closes the session if one is open, then shuts the event path. The sink stays in place until the
// close is answered, so events yielded in the meantime still go out.
void OrvelStreamingProvider::disconnect(std::function<void()> done) {
    auto self = shared_from_this();
    auto finish = [self, done = std::move(done)] {
        self->finished_ = true;
        self->sink_ = nullptr;
        done();
    };
    // With no session, as after commit(), there is nothing to close and the shutdown happens at
    // once.
    if (!sessionID_) return finish();
    const std::string id = *sessionID_;
    sessionID_.reset();
    post("/" + id + "/close", {}, "application/octet-stream", [self, finish](Reply reply) {
        std::optional<StreamingTranscriptionError> error;
        if (auto* e = std::get_if<StreamingTranscriptionError>(&reply)) {
            error = *e;
        } else {
            error = decodeClose(std::get<Json>(reply));
        }
        // A failed close is only logged; finish() runs regardless, so done is called even when the
        // engine cannot be reached.
        if (error) self->logger_.error("Streaming session close failed: " + error->description());
        finish();
    });
}

}  // namespace orvel::livedelivery
