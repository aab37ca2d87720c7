/*
 * Talks HTTP to the engine on the loopback address: it finds the candidate port where the engine
 * answers, posts recordings and chat messages there, and turns replies into results or typed
 * failures. Recordings, warm-ups and availability checks go through locate, which probes the
 * health route and remembers the port; chat tries the remembered port first. The client's mutex_
 * guards that port, the recogniser flag and the seconds of recordings in flight, and is not held
 * while a request runs. Calls block their thread, except those handed to the background runner.
 */
#include "app/engineclient/engine_client.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "app/runtime/port_base.h"
#include "app/runtime/random_id.h"
#include "app/text/unicode_text.h"

namespace orvel::engineclient {

// Six consecutive ports in the order they are tried: 8765 to 8770 unless the environment gives
// another base.
std::vector<int> enginePortCandidates() {
    const int first = runtime::portBaseFromEnvironment().value_or(8765);
    std::vector<int> ports;
    for (int k = 0; k < 6; ++k) ports.push_back(first + k);
    return ports;
}

namespace {

using Json = nlohmann::json;

// None means that the text is not JSON. A valid reply may still be null, a list or a number, so
// callers test is_object before they look up members.
std::optional<Json> parseJson(const std::string& body) {
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

EngineFailure transportFailure(const HttpResponse& response) {
    return EngineFailure::transport(response.transportError, response.timedOut);
}

}  // namespace

EngineClient::EngineClient(std::shared_ptr<HttpTransport> transport,
                           std::shared_ptr<const EnginePeerVerifying> verifier, Options options)
    : transport_(std::move(transport)), verifier_(std::move(verifier)), options_(std::move(options)) {}

// The client has to be owned by a shared_ptr, because the background work calls shared_from_this
// to keep it alive until that work ends.
std::shared_ptr<EngineClient> EngineClient::make(std::shared_ptr<HttpTransport> transport,
                                                 std::shared_ptr<const EnginePeerVerifying> verifier, Options options) {
    return std::shared_ptr<EngineClient>(
        new EngineClient(std::move(transport), std::move(verifier), std::move(options)));
}

std::string EngineClient::url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::optional<int> EngineClient::lastGoodPort() const {
    std::lock_guard lock(mutex_);
    return lastGoodPort_;
}

// Asks the port's health route who is there. None means no 200 reply, or a verifier that refused
// the port. A 200 reply whose body is not a JSON object still goes on to the verifier, with an
// identity that has neither build nor pid.
std::optional<EngineIdentity> EngineClient::identity(int port) {
    HttpRequest request;
    request.url = url(port, "/healthz");
    request.timeout = kHealthTimeout;
    const HttpResponse response = transport_->perform(request);
    if (!response.ok() || response.status != 200) return std::nullopt;
    EngineIdentity identity;
    std::string recogniser;
    if (const auto parsed = parseJson(response.body); parsed && parsed->is_object()) {
        const auto build = parsed->find("build");
        // An empty build string counts as no build at all.
        if (build != parsed->end() && build->is_string() && !build->get<std::string>().empty()) {
            identity.build = build->get<std::string>();
        }
        const auto pid = parsed->find("pid");
        if (pid != parsed->end() && pid->is_number()) {
            // A number outside the 32-bit range names no process.
            const double value = pid->get<double>();
            // The range is tested before the cast, because converting a double that does not fit
            // the integer type is undefined behaviour. A fraction is cut off.
            if (value >= INT32_MIN && value <= INT32_MAX) identity.pid = static_cast<std::int32_t>(value);
        }
        if (const auto who = parsed->find("recogniser"); who != parsed->end() && who->is_string()) {
            recogniser = who->get<std::string>();
        }
    }
    if (verifier_) {
        // Comes before the recogniser flag is stored, so a refused port leaves that flag
        // untouched.
        const PeerVerdict verdict = verifier_->verify(port, identity.pid);
        if (!verdict.trusted) {
            logger_.notice("port " + std::to_string(port) +
                           " answers the health route but is not this bundle's engine: " + verdict.reason);
            return std::nullopt;
        }
    }
    // The engine's recogniser is the same for its whole run: until a transcription reply speaks, its
    // health reply says who will write the text.
    if (recogniser == "english" || recogniser == "server") {
        // A missing or different value leaves the flag as it was, whereas a transcription reply
        // without a known value clears it.
        std::lock_guard lock(mutex_);
        englishRecogniserWrote_ = recogniser == "english";
    }
    return identity;
}

// Runs done on whatever thread the background runner uses, so the callback must do its own hop if
// it needs another one.
void EngineClient::identity(int port, std::function<void(std::optional<EngineIdentity>)> done) {
    options_.background([self = shared_from_this(), port, done = std::move(done)] { done(self->identity(port)); });
}

// Probes the candidates one after another and stops at the first that is accepted. At worst this
// waits kHealthTimeout for each candidate, so it does not belong on a thread that must stay
// responsive.
std::optional<int> EngineClient::locate() {
    std::vector<int> order = options_.portCandidates;
    if (const auto remembered = lastGoodPort(); remembered) {
        const auto it = std::find(order.begin(), order.end(), *remembered);
        // Moves the remembered port to the front and keeps the others in order: with 8767
        // remembered, 8765 to 8770 becomes 8767, 8765, 8766, 8768, 8769, 8770. A remembered port
        // outside the candidates is not tried.
        if (it != order.end()) std::rotate(order.begin(), it, it + 1);
    }
    for (const int port : order) {
        // identity may take mutex_ itself, so the lock is taken after it returns and not around
        // the loop.
        if (identity(port)) {
            std::lock_guard lock(mutex_);
            lastGoodPort_ = port;
            return port;
        }
    }
    // Nobody answered: the port is forgotten, so the next complete searches again instead of
    // posting to it first.
    std::lock_guard lock(mutex_);
    lastGoodPort_.reset();
    return std::nullopt;
}

bool EngineClient::isAvailable() { return locate().has_value(); }

// Asks the health route a second time after locate, because the identity does not carry
// polish_available. No engine, a failed request and a missing or non-boolean member all read as
// false.
bool EngineClient::polishBackendConfigured() {
    const auto port = locate();
    if (!port) return false;
    HttpRequest request;
    request.url = url(*port, "/healthz");
    request.timeout = kHealthTimeout;
    const HttpResponse response = transport_->perform(request);
    if (!response.ok() || response.status != 200) return false;
    const auto parsed = parseJson(response.body);
    if (!parsed || !parsed->is_object()) return false;
    const auto available = parsed->find("polish_available");
    return available != parsed->end() && available->is_boolean() && available->get<bool>();
}

// Absent until a reply has named a known recogniser, and again after a transcription reply that
// names none.
std::optional<bool> EngineClient::englishRecogniserWrote() const {
    std::lock_guard lock(mutex_);
    return englishRecogniserWrote_;
}

// Queues the model load in the background and returns at once; the outcome goes to the log alone.
// The count is raised before the work is handed over, so a waitForWarmUps that follows directly
// already sees it.
void EngineClient::warmUp() {
    {
        std::lock_guard lock(warmUps_->mutex);
        ++warmUps_->running;
    }
    // The warm-up counts as ended when its work is released: after it ran, or unrun when the runner
    // refused it at quit.
    std::shared_ptr<void> ticket(nullptr, [count = warmUps_](void*) {
        // This deleter runs although the pointer is null: a shared_ptr built with a deleter calls
        // it when its last copy goes. One copy is local to warmUp, the other travels with the
        // work.
        std::lock_guard lock(count->mutex);
        --count->running;
        count->ended.notify_all();
    });
    // The work does not use ticket by name; holding it is what keeps the count raised until the
    // work is released.
    options_.background([self = shared_from_this(), ticket] {
        const auto port = self->locate();
        if (!port) {
            self->logger_.error("warmup: engine not located — skipped");
            return;
        }
        HttpRequest request;
        request.method = "POST";
        request.url = url(*port, "/v1/warmup");
        request.timeout = kWarmUpTimeout;
        self->logger_.notice("warmup: /v1/warmup posted (timeout 300s) — the ASR load is queued");
        // A fresh transport of its own, so a slow warm-up shares nothing with dictation requests.
        CurlHttpTransport own;
        const HttpResponse response = own.perform(request);
        // Only an answer means the model is warm; a failure or time-out says so instead.
        if (response.ok() && response.status == 200) {
            self->logger_.notice("warmup: returned — ASR model warm");
        } else if (response.ok()) {
            self->logger_.error("warmup: failed — the engine returned " + std::to_string(response.status));
        } else {
            self->logger_.error("warmup: failed — " + response.transportError);
        }
    });
}

// Has no time limit of its own and relies on the time-outs of the running warm-ups. Called from
// inside warm-up work, it would wait for itself.
void EngineClient::waitForWarmUps() {
    std::unique_lock lock(warmUps_->mutex);
    warmUps_->ended.wait(lock, [this] { return warmUps_->running == 0; });
}

// Random for each request, so that the separator does not turn up by chance among the bytes of a
// recording.
std::string EngineClient::newBoundary() { return "orvel-" + runtime::Uuid::random().string(); }

// Gives the form's text before and after the recording, so the recording itself need not be
// copied. The head ends with the blank line that opens the file's content; the tail closes that
// part, adds the fields and ends the form with the boundary followed by two hyphens.
std::pair<std::string, std::string> EngineClient::multipartAround(const std::string& boundary,
                                                                  const std::optional<std::string>& prompt,
                                                                  const std::optional<std::string>& streamSession) {
    const std::string crlf = "\r\n";
    std::string head = "--" + boundary + crlf;
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"" + crlf;
    head += "Content-Type: audio/wav" + crlf + crlf;
    // This line break belongs to the separator that follows, not to the recording; without it the
    // next boundary would not be recognised.
    std::string tail = crlf;
    const auto field = [&](const std::string& name, const std::string& value) {
        tail += "--" + boundary + crlf;
        tail += "Content-Disposition: form-data; name=\"" + name + "\"" + crlf + crlf;
        tail += value + crlf;
    };
    field("model", kTranscriptionModel);
    field("response_format", "json");
    // A prompt of nothing but white space sends no field; any other prompt is sent untrimmed.
    if (prompt && !text::trim(*prompt).empty()) field("prompt", *prompt);
    if (streamSession) field("stream_session", *streamSession);
    tail += "--" + boundary + "--" + crlf;
    return {std::move(head), std::move(tail)};
}

// Joins the pieces into one string, which holds a second copy of the recording. It passes no
// stream session, so the form has no such field.
std::string EngineClient::buildMultipartBody(const std::string& boundary, const std::vector<std::uint8_t>& wav,
                                             const std::optional<std::string>& prompt) {
    const auto [head, tail] = multipartAround(boundary, prompt);
    std::string body;
    body.reserve(head.size() + wav.size() + tail.size());
    body += head;
    body.append(reinterpret_cast<const char*>(wav.data()), wav.size());
    body += tail;
    return body;
}

// Reads a refusal of the form {"detail": {"code": "empty_audio"}}. None when a level is missing or
// has another type, which includes a detail given as plain text; failureDetail reads that form.
std::optional<std::string> EngineClient::rejectionCode(const std::string& body) {
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto detail = parsed->find("detail");
    if (detail == parsed->end() || !detail->is_object()) return std::nullopt;
    const auto code = detail->find("code");
    if (code == detail->end() || !code->is_string()) return std::nullopt;
    return code->get<std::string>();
}

std::string EngineClient::rejectionMessage(const std::string& body) {
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return {};
    const auto detail = parsed->find("detail");
    if (detail == parsed->end() || !detail->is_object()) return {};
    const auto message = detail->find("message");
    return message != detail->end() && message->is_string() ? message->get<std::string>() : std::string();
}

// Only a status of 500 or above has its text read and logged; a 404 becomes a failure with the
// status and an empty detail. A 503 with {"detail": "no model"} logs "transcribe: the engine
// returned 503: no model".
EngineFailure EngineClient::engineFailure(const char* request, const HttpResponse& response) const {
    const std::string detail = response.status >= 500 ? failureDetail(response.body) : std::string();
    if (!detail.empty())
        logger_.error(std::string(request) + ": the engine returned " + std::to_string(response.status) + ": " +
                      detail);
    return EngineFailure::badResponse(response.status, detail);
}

// Takes a detail given as plain text and trims it. The limit counts code points, not bytes, so the
// cut does not split a UTF-8 sequence: 300 stay whole, while 301 become the first 300 and an
// ellipsis.
std::string EngineClient::failureDetail(const std::string& body) {
    constexpr std::size_t kMaxCodePoints = 300;
    const auto parsed = parseJson(body);
    if (!parsed || !parsed->is_object()) return {};
    const auto detail = parsed->find("detail");
    if (detail == parsed->end() || !detail->is_string()) return {};
    const std::string text = text::trim(detail->get<std::string>());
    if (text::codePointCount(text) <= kMaxCodePoints) return text;
    return text::substrCodePoints(text, 0, kMaxCodePoints) + "…";
}

// Walks the WAV chunks and divides the audio bytes by the byte rate: 96000 bytes at 32000 per
// second give 3.0. Returns 0 for data that is not WAV, has no data chunk, or has no usable format
// chunk before it; the caller then grants no extra time for length.
double EngineClient::recordingSeconds(const std::vector<std::uint8_t>& wav) {
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(wav[at]) | static_cast<std::uint32_t>(wav[at + 1]) << 8 |
               static_cast<std::uint32_t>(wav[at + 2]) << 16 | static_cast<std::uint32_t>(wav[at + 3]) << 24;
    };
    auto tag = [&](std::size_t at, const char* name) {
        return std::equal(name, name + 4, wav.begin() + static_cast<long>(at));
    };
    if (wav.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE")) return 0;
    std::uint32_t bytesPerSecond = 0;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        // Held in 64 bits, so that adding the 8 header bytes to a size near the 32-bit limit does
        // not wrap and send the walk backwards.
        const std::uint64_t size = u32(at + 4);
        // The byte rate lies 8 bytes into the chunk's content, hence at + 16. The bound makes sure
        // that the 16 bytes of basic format fields are present.
        if (tag(at, "fmt ") && size >= 16 && at + 24 <= wav.size()) bytesPerSecond = u32(at + 16);
        if (tag(at, "data")) {
            if (bytesPerSecond == 0) return 0;
            // A header may claim more than was written (a recorder that stopped before fixing it up).
            const std::uint64_t held = std::min<std::uint64_t>(size, wav.size() - (at + 8));
            return static_cast<double>(held) / bytesPerSecond;
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: size 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return 0;
}

// Runs the request on the calling thread while a second thread asks the health route whether the
// engine's worker is stuck. When the policy reports a stall, the flag passed to the request is
// raised, so the request must pass it to its transport for the watch to have an effect. The prober
// is joined before this returns.
EngineResult<HttpResponse> EngineClient::withWorkerStallWatch(
    int port, const std::function<HttpResponse(const std::atomic<bool>&)>& request, double workSeconds) {
    // The mutex guards requestEnded and stall. The two abort flags are atomic because a transport
    // reads them in mid-transfer without that lock.
    struct Watch {
        std::mutex mutex;
        std::condition_variable wake;
        bool requestEnded = false;
        std::optional<EngineWorkerStallPolicy::Stall> stall;
        std::atomic<bool> abortRequest{false};
        std::atomic<bool> abortProbe{false};
    };
    auto watch = std::make_shared<Watch>();
    const auto transport = transport_;
    const Options options = options_;
    std::thread prober([watch, transport, options, port, workSeconds] {
        // True means that the request has ended and the prober should leave; false means that the
        // time passed. The predicate also catches an end signalled before the wait began.
        const auto sleepUntilEnded = [&](runtime::Seconds duration) {
            std::unique_lock lock(watch->mutex);
            return watch->wake.wait_for(lock, duration, [&] { return watch->requestEnded; });
        };
        // A request that ends within the first delay causes no probe.
        if (sleepUntilEnded(options.stallProbeDelay)) return;
        while (true) {
            HttpRequest probe;
            probe.url = url(port, "/healthz");
            probe.timeout = kHealthTimeout;
            probe.abort = &watch->abortProbe;
            const HttpResponse reply = transport->perform(probe);
            // A probe that fails or brings another status proves nothing about the worker, so the
            // loop waits and asks again.
            if (reply.ok() && reply.status == 200) {
                const auto parsed = parseJson(reply.body);
                if (parsed && parsed->is_object()) {
                    if (auto stall = EngineWorkerStallPolicy::stall(*parsed, workSeconds)) {
                        std::lock_guard lock(watch->mutex);
                        // Tested under the lock, so a request that ended while the probe was on
                        // its way is not marked as stalled.
                        if (!watch->requestEnded) {
                            watch->stall = std::move(stall);
                            watch->abortRequest = true;
                        }
                        return;
                    }
                }
            }
            if (sleepUntilEnded(options.stallProbeInterval)) return;
        }
    });
    // The request must not throw: leaving here before the join would destroy a running thread
    // object, which terminates the program.
    HttpResponse response = request(watch->abortRequest);
    {
        std::lock_guard lock(watch->mutex);
        // Set under the mutex, so it cannot slip in between the prober's test and its sleep, where
        // the wake-up would be lost.
        watch->requestEnded = true;
    }
    // Cuts short a probe in progress. The prober then finds requestEnded set and leaves at once,
    // so the join need not wait out the health time-out.
    watch->abortProbe = true;
    watch->wake.notify_all();
    // After the join no other thread can write stall, so it is read below without the lock.
    prober.join();
    // The request wins when it ended on its own; only an upload the watch abandoned is a stall.
    if (response.aborted && watch->stall) return EngineFailure::workerStall(watch->stall->fn, watch->stall->seconds);
    return response;
}

// Sends no stream session and drops the streamFinal member of the answer.
EngineResult<std::string> EngineClient::transcribe(const std::vector<std::uint8_t>& wav,
                                                   const std::optional<std::string>& prompt) {
    auto sent = sendRecording(wav, prompt, std::nullopt);
    if (!sent) return sent.error();
    return std::move(sent.value().text);
}

EngineResult<AfterStreamTranscript> EngineClient::transcribeAfterStream(const std::vector<std::uint8_t>& wav,
                                                                        const std::optional<std::string>& prompt,
                                                                        const std::string& streamSession) {
    return sendRecording(wav, prompt, streamSession);
}

// Locates the engine, posts the recording under the stall watch and reads the reply. Failures are
// sorted in order: no engine, a stall, a failed transfer, a status other than 200, then a reply of
// the wrong shape. There is no second attempt.
EngineResult<AfterStreamTranscript> EngineClient::sendRecording(const std::vector<std::uint8_t>& wav,
                                                                const std::optional<std::string>& prompt,
                                                                const std::optional<std::string>& streamSession) {
    const auto port = locate();
    if (!port) return EngineFailure::notRunning();
    const std::string boundary = newBoundary();
    HttpRequest request;
    request.method = "POST";
    request.url = url(*port, "/v1/audio/transcriptions");
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    // The recording is sent from where it lies: an import of hours is held once, not copied into a body.
    const auto [head, tail] = multipartAround(boundary, prompt, streamSession);
    // The pieces are views, so head, tail and wav must outlive the request; a temporary string
    // here would leave a dangling view.
    request.bodyParts = {head, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), tail};
    // A long recording may take as long as itself to decode before the stall rule would end it; the
    // upload's own time-out leaves that time on top of the usual one.
    const double seconds = recordingSeconds(wav);
    // The engine decodes one recording at a time: one sent while others are on their way (a
    // dictation during an import) waits for them, each for up to its own allowance, then for itself.
    const double allowance = std::max(EngineWorkerStallPolicy::kStallSeconds, seconds);
    double ahead = 0;
    {
        // Reading the sum and adding to it under one lock keeps two simultaneous senders from both
        // seeing nothing ahead of them.
        std::lock_guard lock(mutex_);
        ahead = transcriptionsInFlightSeconds_;
        transcriptionsInFlightSeconds_ += allowance;
    }
    // Gives the allowance back on each way out, including the early returns below. A share left
    // behind would lengthen the time-out of later recordings.
    struct LeaveFlight {
        EngineClient& client;
        double allowance;
        ~LeaveFlight() {
            std::lock_guard lock(client.mutex_);
            // The floor at 0 absorbs rounding left over from adding and subtracting doubles.
            client.transcriptionsInFlightSeconds_ = std::max(0.0, client.transcriptionsInFlightSeconds_ - allowance);
        }
    } leave{*this, allowance};
    // With a one-hour import on its way, whose allowance is at least 3600 seconds, a 10-second
    // dictation gets at least 3610 seconds on top of the usual time-out.
    request.timeout =
        kTranscriptionTimeout + std::chrono::milliseconds(static_cast<std::int64_t>((seconds + ahead) * 1000.0));
    auto watched = withWorkerStallWatch(
        *port,
        [&](const std::atomic<bool>& abort) {
            // The flag belongs to the watch and exists only during that call, so it is set here,
            // and the request is not sent again afterwards.
            request.abort = &abort;
            return transport_->perform(request);
        },
        seconds);
    if (!watched) return watched.error();
    const HttpResponse& response = watched.value();
    if (!response.ok()) return transportFailure(response);
    if (response.status != 200) {
        const auto code = rejectionCode(response.body);
        if (code == "empty_audio") return EngineFailure::emptyAudio();
        // A recording the engine cannot read, or one over its size limit, must reach the user as
        // what it is: the dictation stays in History either way.
        if (code == "bad_audio") return EngineFailure::badAudio();
        if (response.status == 413) return EngineFailure::tooLarge(rejectionMessage(response.body));
        // The engine's own failures (5xx) carry its plain-text account; it names what to fix.
        return engineFailure("transcribe", response);
    }
    const auto parsed = parseJson(response.body);
    if (!parsed || !parsed->is_object()) return EngineFailure::decoding("the transcription reply is not a JSON object");
    const auto textMember = parsed->find("text");
    if (textMember == parsed->end() || !textMember->is_string()) {
        return EngineFailure::decoding("the transcription reply has no text");
    }
    double duration = 0;
    // A missing or null duration counts as 0 and does not spoil the reply, but a value of another
    // type rejects it.
    if (const auto d = parsed->find("duration"); d != parsed->end() && !d->is_null()) {
        if (!d->is_number()) return EngineFailure::decoding("the transcription reply's duration is not a number");
        duration = d->get<double>();
    }
    std::optional<bool> english;
    if (const auto who = parsed->find("recogniser"); who != parsed->end() && who->is_string()) {
        if (*who == "english") english = true;
        if (*who == "server") english = false;
    }
    {
        // Stored even when empty: a reply that names no known recogniser clears what an earlier
        // one said.
        std::lock_guard lock(mutex_);
        englishRecogniserWrote_ = english;
    }
    AfterStreamTranscript answer{textMember->get<std::string>(), {}};
    if (const auto how = parsed->find("stream_final"); how != parsed->end() && how->is_string()) {
        answer.streamFinal = how->get<std::string>();
    }
    const std::string& transcript = answer.text;
    // Used for the log line, which records lengths and the duration but not the words. A blank
    // prompt counts as 0, matching the form, which leaves it out.
    const std::size_t promptChars = prompt && !text::trim(*prompt).empty() ? text::graphemeCount(*prompt) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "decoded %zu chars from %.2fs, prompt %zu chars", text::graphemeCount(transcript),
                  duration, promptChars);
    logger_.notice(line);
    return answer;
}

// Posts one chat request to the given port and neither searches for an engine nor changes the
// remembered port. The answer is the first choice's text.
EngineResult<std::string> EngineClient::send(const std::string& system, const std::string& userMessage, int port) {
    nlohmann::ordered_json body;
    body["model"] = kPolishModel;
    body["messages"] = nlohmann::ordered_json::array(
        {{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", userMessage}}});
    body["temperature"] = kPolishTemperature;
    HttpRequest request;
    request.method = "POST";
    request.url = url(port, "/v1/chat/completions");
    request.headers = {{"Content-Type", "application/json"}};
    // Invalid UTF-8 in a message is replaced rather than refused, so a polish request is always sent.
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    request.timeout = kChatTimeout;
    const HttpResponse response = transport_->perform(request);
    if (!response.ok()) return transportFailure(response);
    if (response.status != 200) return engineFailure("polish", response);
    const auto parsed = parseJson(response.body);
    if (!parsed || !parsed->is_object()) return EngineFailure::decoding("the chat reply is not a JSON object");
    const auto choices = parsed->find("choices");
    if (choices == parsed->end() || !choices->is_array())
        return EngineFailure::decoding("the chat reply has no choices");
    std::optional<std::string> first;
    // Goes through the whole list although the first text is the answer, so a malformed later
    // choice also rejects the reply.
    for (const auto& choice : *choices) {
        const auto message = choice.is_object() ? choice.find("message") : choice.end();
        if (!choice.is_object() || message == choice.end() || !message->is_object()) {
            return EngineFailure::decoding("a chat choice has no message");
        }
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string()) {
            return EngineFailure::decoding("a chat message has no content");
        }
        if (!first) first = content->get<std::string>();
    }
    // Reached with an empty list of choices: the status was 200, but there is no text to return.
    if (!first) return EngineFailure::badResponse(200);
    return *first;
}

// Posting straight to the remembered port spares the health probe. If that fails for whatever
// reason, a bad reply included, the port is forgotten, the candidates are searched and the message
// is sent once more. The engine may therefore receive the same message twice, and the caller sees
// the second outcome.
EngineResult<std::string> EngineClient::complete(const std::string& system, const std::string& userMessage) {
    if (const auto remembered = lastGoodPort(); remembered) {
        auto reply = send(system, userMessage, *remembered);
        if (reply) return reply;
        // The lock ends with this block, before locate, which takes the same mutex.
        std::lock_guard lock(mutex_);
        lastGoodPort_.reset();
    }
    const auto port = locate();
    if (!port) return EngineFailure::notRunning();
    return send(system, userMessage, *port);
}

}  // namespace orvel::engineclient
