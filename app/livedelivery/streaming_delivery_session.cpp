/*
 * Runs a streamed dictation from the key press to the final report: audio goes to a transcription
 * stream, its committed text goes to a delivery that types it, and the release decides where the
 * rest comes from. That is the stream's final text, a transcription of the whole recording, or the
 * whole-file road when nothing was typed. prepare ends what the previous dictation left active and
 * binds the new one to the application in front. A generation number and weak handles let late
 * callbacks notice that their dictation is over. Released deliveries stay in a settling map until
 * their finish polish ends.
 */
#include "app/livedelivery/streaming_delivery_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/delivery/whole_dictation_paste.h"
#include "app/engineclient/engine_failure.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/livedelivery/whole_recording_tail.h"
#include "app/text/interface_text.h"

namespace orvel::livedelivery {

using delivery::LiveDeliveryOutcome;

namespace {

// A dictation with no field to type into: every step left out.
class NoField : public taileditor::LiveField {
public:
    bool offers(Step) const override { return false; }
    // Callbacks are answered at once with the result for nothing done, so a delivery waiting for
    // its continuation goes on instead of hanging.
    void paste(const std::string&, std::function<void()> done) override { done(); }
    void pasteByKeyPress(const std::string&, std::function<void(bool)> done) override { done(false); }
    void read(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void replaceTail(const std::string&, const std::string&, const std::string&,
                     std::function<void(bool)> done) override {
        done(false);
    }
    void restoreSalvage(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void reanchorCaret(const std::optional<std::string>& lastEid, std::size_t,
                       std::function<void(std::optional<std::string>)> done) override {
        done(lastEid);
    }
    void verify(const std::string&, bool, std::function<void(Landing)> done) override { done(Landing{}); }
    void confirmTail(const std::string&, bool, std::function<void(std::optional<bool>)> done) override {
        done(std::nullopt);
    }
    void probeLanding(const std::string&, bool, std::function<void(bool)> done) override { done(false); }
    std::optional<std::string> windowTitle() override { return std::nullopt; }
    void gate(std::function<void(delivery::DeliveryGate)> done) override { done(delivery::DeliveryGate::ready); }
    delivery::DictationSeparator::Context precedingContext() override { return {}; }
    bool isKnownBlind() override { return false; }
    bool isStillBlind() override { return false; }
    bool userActedSince(runtime::SteadyTime) override { return false; }
    std::shared_ptr<const taileditor::TailStandDownNote> standDownNote() const override { return nullptr; }
};

// The dictation's field with its pastes sent by key press to the application it is bound to.
class KeyPressPastes : public taileditor::LiveField {
public:
    using Paste = std::function<void(const std::string&, std::function<void()>)>;
    KeyPressPastes(std::shared_ptr<taileditor::LiveField> field, Paste paste)
        : f_(std::move(field)), paste_(std::move(paste)) {}

    // The paste step is offered whatever the wrapped field says, because paste_ carries it out;
    // other steps depend on the field.
    bool offers(Step step) const override { return step == Step::paste || f_->offers(step); }
    // paste_ may keep the chunk and done for as long as the application is away, and calls done
    // once the chunk's fate is settled.
    void paste(const std::string& text, std::function<void()> done) override { paste_(text, std::move(done)); }
    void pasteByKeyPress(const std::string& text, std::function<void(bool)> done) override {
        f_->pasteByKeyPress(text, std::move(done));
    }
    // The base class has a default for this one, as NoField shows by going without it. Leaving out
    // the forward would still compile and would answer for the wrapper instead of the field.
    bool lastPasteWentUnread() const override { return f_->lastPasteWentUnread(); }
    void read(std::function<void(std::optional<std::string>)> done) override { f_->read(std::move(done)); }
    void replaceTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                     std::function<void(bool)> done) override {
        f_->replaceTail(oldTail, newTail, ledger, std::move(done));
    }
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> done) override {
        f_->restoreSalvage(salvage, std::move(done));
    }
    void reanchorCaret(const std::optional<std::string>& lastEid, std::size_t delivered,
                       std::function<void(std::optional<std::string>)> done) override {
        f_->reanchorCaret(lastEid, delivered, std::move(done));
    }
    void verify(const std::string& chunk, bool entire, std::function<void(Landing)> done) override {
        f_->verify(chunk, entire, std::move(done));
    }
    void confirmTail(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)> done) override {
        f_->confirmTail(chunk, entire, std::move(done));
    }
    void probeLanding(const std::string& chunk, bool entire, std::function<void(bool)> done) override {
        f_->probeLanding(chunk, entire, std::move(done));
    }
    std::optional<std::string> windowTitle() override { return f_->windowTitle(); }
    void gate(std::function<void(delivery::DeliveryGate)> done) override { f_->gate(std::move(done)); }
    delivery::DictationSeparator::Context precedingContext() override { return f_->precedingContext(); }
    bool isKnownBlind() override { return f_->isKnownBlind(); }
    bool isStillBlind() override { return f_->isStillBlind(); }
    bool userActedSince(runtime::SteadyTime since) override { return f_->userActedSince(since); }
    std::shared_ptr<const taileditor::TailStandDownNote> standDownNote() const override { return f_->standDownNote(); }

private:
    std::shared_ptr<taileditor::LiveField> f_;
    Paste paste_;
};

}  // namespace

std::shared_ptr<StreamingDeliverySession> StreamingDeliverySession::make(runtime::Executor& mainExecutor,
                                                                         Operations operations) {
    // Callbacks take weak_from_this, which yields a usable handle only when a shared_ptr owns the
    // session.
    return std::shared_ptr<StreamingDeliverySession>(new StreamingDeliverySession(mainExecutor, std::move(operations)));
}

StreamingDeliverySession::StreamingDeliverySession(runtime::Executor& mainExecutor, Operations operations)
    : main_(mainExecutor), ops_(std::move(operations)) {
    // Operations that are called without a test get a neutral default here. The others, such as
    // returnDelivery, pasteWhole and isProcessRunning, may stay empty and are tested where they
    // are used.
    if (!ops_.makeProvider) ops_.makeProvider = [](auto done) { done(nullptr); };
    if (!ops_.liveDeliveryOpensAfter) ops_.liveDeliveryOpensAfter = [] { return 4.0; };
    if (!ops_.frontmostPID) ops_.frontmostPID = [] { return std::optional<std::int32_t>(); };
    if (!ops_.deliveryParts) ops_.deliveryParts = [](auto) { return DeliveryParts{}; };
    if (!ops_.normalize) ops_.normalize = [](const std::string& t) { return t; };
    if (!ops_.recordDelivery) ops_.recordDelivery = [](const std::string&) {};
    if (!ops_.deliveredTextChanged) ops_.deliveredTextChanged = [](const std::string&) {};
    if (!ops_.onEngineStall) ops_.onEngineStall = [](double) {};
    if (!ops_.applicationName) ops_.applicationName = [](std::int32_t) { return std::string(); };
}

// Gives the feeder for the recorded audio, or none when this dictation is not to stream. The
// clearing at the top runs in both cases, so a dictation that is refused here still ends the one
// before it.
std::optional<delivery::LiveDeliverySession::AudioFeeder> StreamingDeliverySession::prepare(BiasProvider bias) {
    // Raised before the cancels below, so a callback they set off already sees that its dictation
    // is no longer the current one.
    ++generation_;
    for (auto& [key, delivery] : settling_) {
        StreamingCursorDelivery::logDelivery("finish polish cancelled: a new dictation started (ticket 407)");
        delivery->cancel();
    }
    if (activeDelivery_) activeDelivery_->cancel();
    if (activeService_) activeService_->cancel();
    activeDelivery_.reset();
    activeHooks_.reset();
    activeService_.reset();
    activeCompose_ = nullptr;
    route_.reset();
    streamPrompt_.reset();
    restarting_ = false;
    restarts_ = 0;
    lastCommittedAt_.reset();
    lastCommitted_.clear();
    if (ops_.returnDelivery) ops_.returnDelivery->cancel("a new dictation started");

    if (!std::isfinite(ops_.liveDeliveryOpensAfter())) {
        // The whole-dictation input mode: the live gate would never open, and the stream's window
        // decodes would only hold the engine's one worker ahead of the whole-file decode.
        logger_.info("whole-dictation input mode: this dictation does not stream");
        return std::nullopt;
    }
    // An operation left empty raises no objection, here and in the password check below.
    if (ops_.reachesWindowInFront && !ops_.reachesWindowInFront()) {
        StreamingCursorDelivery::logDelivery(
            "streaming: no window in front that the keys reach — this dictation goes by the whole-file road");
        return std::nullopt;
    }
    if (ops_.focusIsPasswordField && ops_.focusIsPasswordField()) {
        StreamingCursorDelivery::logDelivery(
            "streaming: the focus is a password field — this dictation goes by the whole-file road");
        return std::nullopt;
    }
    // The target is fixed at the key press. Later pastes, holds and returns are measured against
    // this process and field, wherever the user has gone meanwhile.
    boundPID_ = ops_.frontmostPID();
    sameField_ = ops_.dictationField ? ops_.dictationField() : nullptr;

    // What the last dictation learned about an unreadable field is not this one's.
    if (ops_.blindFields) ops_.blindFields->clear();
    // A new object for each dictation that streams: a chunk of an earlier one that is still
    // polling shares the old hold and cannot add its text to this one's report.
    keyPressHold_ = std::make_shared<KeyPressHold>();
    // The session sets the gate's timing, the cursor check and normalize itself further down; the
    // other operations go to the delivery as they come.
    auto [field, ops] = ops_.deliveryParts(boundPID_);
    // Copied now because ops is moved into the delivery, while report asks this question at the
    // end.
    clipboardNotKept_ = ops.clipboardNotKept;
    if (!field) field = std::make_shared<NoField>();
    // The paste function must reach the delivery to report a chunk that was not typed, yet the
    // delivery is built from the field holding that function. This handle is passed on empty and
    // filled once the delivery exists; being weak, it makes no ownership cycle.
    auto deliveryHandle = std::make_shared<std::weak_ptr<StreamingCursorDelivery>>();
    // The holding paste needs both a field that can paste by key press and a known process to wait
    // for. Otherwise the field's own paste step is used unchanged.
    if (field->offers(taileditor::LiveField::Step::keyPressPaste) && boundPID_) {
        auto log = ops.log ? ops.log : std::function<void(const std::string&)>(&StreamingCursorDelivery::logDelivery);
        std::function<void(std::function<void(delivery::DeliveryGate)>)> boundGate;
        // The lambda copies the unwrapped field, before the variable is replaced by the wrapper.
        // Without a gate step boundGate stays empty, and the poll compares process numbers
        // instead.
        if (field->offers(taileditor::LiveField::Step::gate))
            boundGate = [field = field](std::function<void(delivery::DeliveryGate)> done) {
                field->gate(std::move(done));
            };
        field = std::make_shared<KeyPressPastes>(
            field, pasteWithKeyPressHold(field, boundGate, log, generation_, deliveryHandle));
    }
    const runtime::SteadyTime opened = main_.clock().steadyNow();
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    // The text-start delay is read at each check: a changed setting counts for this dictation too.
    auto sinceOpened = [weakSelf, opened]() -> std::optional<std::pair<double, double>> {
        auto self = weakSelf.lock();
        if (!self) return std::nullopt;
        return std::make_pair(self->ops_.liveDeliveryOpensAfter(),
                              runtime::Seconds(self->main_.clock().steadyNow() - opened).count());
    };
    // With a delay of 4 s the gate is shut at 3 s, with 1 s left to wait, and open from 4 s on. An
    // infinite delay keeps it shut and gives no time to wait for.
    ops.isDeliveryOpen = [sinceOpened] {
        const auto now = sinceOpened();
        return now && std::isfinite(now->first) && now->second >= now->first;
    };
    ops.deliveryOpensIn = [sinceOpened]() -> std::optional<double> {
        const auto now = sinceOpened();
        if (!now || !std::isfinite(now->first)) return std::nullopt;
        return std::max(0.0, now->first - now->second);
    };
    const std::int64_t generation = generation_;
    // A delivery that still polishes after its release learns here that a newer dictation has
    // taken the cursor.
    ops.stillOwnsCursor = [weakSelf, generation] {
        auto self = weakSelf.lock();
        return self && self->generation_ == generation;
    };
    ops.normalize = ops_.normalize;
    // The hooks come first because the events capture them. The key can be filled in after the
    // delivery is made, since the settled event does not use it until keepAlive has set finishing.
    auto hooks = std::make_shared<DeliveryHooks>();
    auto delivery = StreamingCursorDelivery::make(main_, std::move(field), std::move(ops), deliveryEvents(hooks));
    hooks->key = delivery.get();
    *deliveryHandle = delivery;

    auto service = makeService(delivery, nullptr);
    activeDelivery_ = delivery;
    activeHooks_ = hooks;
    activeService_ = service;
    releasedDelivery_.reset();
    // The feeder holds this route and not the session, so a chunk arriving after the dictation
    // ended goes to its own old route and not to the next dictation.
    route_ = std::make_shared<AudioRoute>();
    route_->current = service;
    connectInBackground(generation, bias, service);

    return AudioFeeder([route = route_](const std::vector<std::uint8_t>& chunk) {
        std::string pcm(chunk.begin(), chunk.end());
        std::lock_guard guard(route->lock);
        // The whole recording is kept, even while no stream is there to take a chunk, because a
        // restarted stream has to hear it from the beginning.
        route->heard += pcm;
        if (auto s = route->current.lock()) s->sendAudioChunk(std::move(pcm));
    });
}

// Builds a stream that feeds the given delivery. compose is passed for a restarted stream, whose
// text must first be joined to what the earlier one committed; the first stream's text is used as
// it is.
std::shared_ptr<StreamingTranscriptionService> StreamingDeliverySession::makeService(
    std::weak_ptr<StreamingCursorDelivery> weakDelivery, std::function<std::string(const std::string&)> compose) {
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    auto service = StreamingTranscriptionService::make(
        main_, nullptr,
        [weakSelf, weakDelivery, compose](const std::string& streamed) {
            const std::string committed = compose ? compose(streamed) : streamed;
            if (auto self = weakSelf.lock()) {
                // Noted before the delivery ingests it, and in composed form, so that a restart or
                // the release continues from the joined text and not from one stream's own share.
                self->lastCommittedAt_ = self->main_.clock().steadyNow();
                self->lastCommitted_ = committed;
            }
            if (auto d = weakDelivery.lock()) d->ingest(committed);
        },
        [weakSelf](double seconds) {
            if (auto self = weakSelf.lock()) self->ops_.onEngineStall(seconds);
        });
    service->setOnStreamLost([weakSelf, weakDelivery](const StreamingTranscriptionError& why) {
        if (auto self = weakSelf.lock()) self->restartStream(weakDelivery, why);
    });
    return service;
}

void StreamingDeliverySession::restartStream(std::weak_ptr<StreamingCursorDelivery> delivery,
                                             const StreamingTranscriptionError& why) {
    auto d = delivery.lock();
    // A loss is ignored once its delivery is no longer the active one, so a released dictation is
    // not restarted, and also while a restart is already under way.
    if (!d || d != activeDelivery_ || restarting_) return;
    // The limit counts the losses that are answered, not the attempts within one restart:
    // tryRestart repeats until a stream starts or the delivery is no longer active.
    if (restarts_ >= kMostRestarts) {
        StreamingCursorDelivery::logDelivery("stream: the engine went away mid-dictation again (" + why.description() +
                                             ") — the rest comes from the whole recording at the release");
        return;
    }
    ++restarts_;
    restarting_ = true;
    StreamingCursorDelivery::logDelivery("stream: the engine went away mid-dictation (" + why.description() +
                                         ") — starting the stream again with the whole recording so far");
    tryRestart(delivery, 1);
}

void StreamingDeliverySession::tryRestart(std::weak_ptr<StreamingCursorDelivery> delivery, std::int64_t attempt) {
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    // Until the key goes up: the release finishes from the whole recording when no stream came back.
    auto stillHeld = [weakSelf, delivery]() -> std::shared_ptr<StreamingDeliverySession> {
        auto self = weakSelf.lock();
        auto d = delivery.lock();
        if (!self || !d || d != self->activeDelivery_ || !self->route_) return nullptr;
        return self;
    };
    // restarting_ stays true through the retries, so another loss does not begin a second chain
    // beside this one.
    auto again = [weakSelf, delivery, attempt] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->main_.postAfter(runtime::Seconds(kRestartRetrySeconds), [weakSelf, delivery, attempt] {
            if (auto self = weakSelf.lock()) self->tryRestart(delivery, attempt + 1);
        });
    };
    if (!stillHeld()) return;
    ops_.makeProvider([stillHeld, again, delivery, attempt](std::shared_ptr<StreamingTranscriptionProvider> provider) {
        auto self = stillHeld();
        if (!self) return;
        if (!provider) return again();
        // The new stream hears the dictation from its start; its text continues what the earlier
        // stream committed from the first word that follows it.
        struct Continuation {
            // base is the text committed before this stream, cut the byte offset in this stream's
            // text where the continuation starts, and beforeCut the text ahead of it, kept to
            // notice when the stream rewrites that part.
            std::string base;
            std::optional<std::size_t> cut;
            std::string beforeCut;
        };
        // Shared because compose is copied, into the service and later into activeCompose_, and
        // the copies must work with the same cut.
        auto join = std::make_shared<Continuation>();
        // This is already joined text, so a second restart builds on everything the earlier
        // streams contributed.
        join->base = self->lastCommitted_;
        auto compose = [join](const std::string& streamed) {
            if (join->base.empty()) return streamed;
            // The cut is kept while the text before it stays the same, so the join does not move
            // as the stream grows. If that text was rewritten, the tail is looked for again, and
            // until one is found base stands alone.
            if (!join->cut || streamed.compare(0, join->beforeCut.size(), join->beforeCut) != 0) {
                join->cut.reset();
                const std::string tail = wholeRecordingTail(join->base, streamed);
                if (tail.empty()) return join->base;
                const auto at = streamed.rfind(tail);
                // A tail that does not occur word for word in the streamed text is still used, but
                // leaves no cut, so the next call searches anew.
                if (at == std::string::npos) return joinTail(join->base, tail);
                // For the streamed text "one two three" and the tail "three", the cut is 8 and
                // beforeCut is "one two ". When the stream grows to "one two three four", the text
                // from 8 on gives "three four" without a new search.
                join->cut = at;
                join->beforeCut = streamed.substr(0, at);
            }
            return joinTail(join->base, text::trim(streamed.substr(*join->cut)));
        };
        auto service = self->makeService(delivery, compose);
        // Held by its own start until it answers: nothing else holds the new stream before it is the active one.
        service->startStreaming(
            provider, "engine", std::nullopt, self->streamPrompt_,
            [stillHeld, again, service, compose, attempt](std::optional<StreamingTranscriptionError> error) {
                // The dictation ended while this stream was starting. It was never made the active
                // one, so it has to be cancelled here.
                auto self = stillHeld();
                if (!self) {
                    service->cancel();
                    return;
                }
                if (error) {
                    service->cancel();
                    return again();
                }
                // The new stream takes the recording so far in one post, then every chunk after it.
                std::size_t resent = 0;
                {
                    // The resend and the switch happen under the lock the feeder takes. A chunk is
                    // therefore either part of the resent recording or sent to the new stream
                    // after it; without the lock one could fall between the two or arrive twice.
                    std::lock_guard guard(self->route_->lock);
                    resent = self->route_->heard.size();
                    service->sendAudioChunk(self->route_->heard);
                    self->route_->current = service;
                }
                if (auto old = std::move(self->activeService_)) old->cancel();
                self->activeService_ = service;
                // This stream's final text also starts at the first word of the dictation, so
                // finish must join it in the same way as the committed text.
                self->activeCompose_ = compose;
                self->restarting_ = false;
                char line[160];
                std::snprintf(line, sizeof line,
                              "stream: started again on the engine (attempt %lld, %.1f s of the recording sent again)",
                              static_cast<long long>(attempt), static_cast<double>(resent) / kBytesPerSecond);
                StreamingCursorDelivery::logDelivery(line);
            });
    });
}

// Opens the stream in two asynchronous steps, the bias prompt and then the provider. The
// generation and the service are tested after each, so an answer that comes late does not start a
// stream for a dictation that is over.
void StreamingDeliverySession::connectInBackground(std::int64_t generation, const BiasProvider& bias,
                                                   std::weak_ptr<StreamingTranscriptionService> service) {
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    auto open = [weakSelf, generation, service](std::optional<std::string> prompt) {
        auto self = weakSelf.lock();
        if (!self || self->generation_ != generation || service.expired()) return;
        // Kept so that a restarted stream is opened with the same prompt.
        self->streamPrompt_ = prompt;
        self->ops_.makeProvider(
            [weakSelf, generation, service, prompt](std::shared_ptr<StreamingTranscriptionProvider> provider) {
                auto self = weakSelf.lock();
                auto s = service.lock();
                if (!self || !s || self->generation_ != generation) return;
                // No provider, or a failed start below, does not end the dictation. Without a
                // stream no text is committed, so nothing is typed and finish takes the whole-file
                // road.
                if (!provider) {
                    self->logger_.notice("no engine located, this dictation will not stream");
                    return;
                }
                std::weak_ptr<StreamingDeliverySession> weakAgain = self;
                s->startStreaming(
                    provider, "engine", std::nullopt, prompt,
                    [weakAgain](std::optional<StreamingTranscriptionError> error) {
                        auto self = weakAgain.lock();
                        if (!self || !error) return;
                        self->logger_.notice("streaming failed to start, falling back to whole-file decode: " +
                                             error->description());
                    });
            });
    };
    if (bias)
        bias(open);
    else
        open(std::nullopt);
}

// Ends the active dictation and calls completion with its outcome. The stream is asked for its
// final text first, and that answer decides whether the typed text is completed from the stream,
// from the whole recording, or left as it stands with a notice.
void StreamingDeliverySession::finish(std::function<void(LiveDeliveryOutcome)> completion) {
    // Taken out of the session before anything is called: a stream lost from now on is not
    // restarted, and a second finish finds nothing active and gets an empty outcome.
    auto d = std::move(activeDelivery_);
    auto hooks = std::move(activeHooks_);
    auto s = std::move(activeService_);
    auto compose = std::move(activeCompose_);
    activeDelivery_.reset();
    activeHooks_.reset();
    activeService_.reset();
    // A moved-from std::function is in an unspecified state, unlike a moved-from shared_ptr, so
    // this one has to be emptied explicitly.
    activeCompose_ = nullptr;
    releasedDelivery_ = d;
    if (!d || !s) return completion({});
    lastFinishedDelivery_ = d;
    lastFinishedHooks_ = hooks;
    if (d->ledger().deliveredText().empty()) {
        // Nothing reached the field: the dictation takes the whole-file road at once, naming its
        // stream. The stream is still ended beside that request (its final text is not typed): the
        // engine answers the request with the stream's final once the end is done, or decodes the
        // recording when that is sooner, so the dictation never waits longer than the recording's
        // own decode would.
        d->cancel();
        LiveDeliveryOutcome wholeFile;
        wholeFile.bindPaste = boundWholeFilePaste();
        wholeFile.streamSession = s->streamSessionId();
        if (!wholeFile.streamSession) {
            StreamingCursorDelivery::logDelivery("whole-file road: no stream to end");
            s->cancel();
            return completion(std::move(wholeFile));
        }
        const runtime::SteadyTime stopping = main_.clock().steadyNow();
        std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
        // The callback holds the service, which the session has already let go, until the stream
        // has ended. It does nothing for the outcome: completion runs below without waiting for
        // it.
        s->stopAndFinalize([s, stopping, weakSelf](std::optional<StreamingTranscriptionError> error,
                                                   StreamingFinalTranscript final) {
            auto self = weakSelf.lock();
            if (!self) return;
            char line[200];
            const double seconds = runtime::Seconds(self->main_.clock().steadyNow() - stopping).count();
            if (error) {
                std::snprintf(line, sizeof line, "whole-file road: the stream's end failed after %.2f s: ", seconds);
                StreamingCursorDelivery::logDelivery(line + error->description());
                s->cancel();
                return;
            }
            std::snprintf(line, sizeof line, "whole-file road: the stream ended in %.2f s (%s)", seconds,
                          final.complete ? "complete" : "may miss words");
            StreamingCursorDelivery::logDelivery(line);
        });
        return completion(std::move(wholeFile));
    }
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    // Copied because a new dictation may begin before the stream answers, and prepare clears the
    // member.
    const std::string committed = lastCommitted_;
    s->stopAndFinalize([weakSelf, d, hooks, s, committed, compose, completion](
                           std::optional<StreamingTranscriptionError> error, StreamingFinalTranscript final) {
        auto self = weakSelf.lock();
        if (!self) return;
        // A taken stream goes to the whole recording in any case, even if the error also carries
        // an engine account, which would lead to the abandon branch below.
        if (error && error->kind == StreamingTranscriptionError::Kind::streamTaken) {
            StreamingCursorDelivery::logDelivery("finish: " + error->payload +
                                                 " — the rest comes from the whole recording");
            return completion(self->finishFromWholeRecording(d, hooks, committed));
        }
        // The engine went away, or the stream heard only part of the dictation: the recording holds
        // all of it, and what follows the typed text comes from its transcription. An engine that
        // said why its decodes fail is not asked again.
        if ((error && error->engineAccount.empty()) || (!error && !final.complete)) {
            const std::string why =
                error ? error->description() : "the stream may miss words (" + text::join(final.gaps, ", ") + ")";
            StreamingCursorDelivery::logDelivery("finish: " + why + " — the rest comes from the whole recording");
            return completion(self->finishFromWholeRecording(d, hooks, committed));
        }
        if (error) {
            // The engine said why its decodes fail (a speech server that never answers): the user
            // reads that, as on the whole-file road, and the recording is not decoded whole again
            // only to fail the same way. The row keeps the recording for a later retry.
            self->logger_.error("streaming finalize failed: " + error->description());
            // Set before report runs, because the return delivery armed there uses it to recognise
            // the field element.
            self->deliveredEid_ = d->ledger().lastDeliveryEid();
            auto o = d->abandon();
            o.tailWasLost = true;
            auto outcome = self->report(o);
            // When text waits for its application, report's notice about that is kept, since the
            // user has to go back for it. Otherwise the engine's own account replaces the general
            // notice.
            if (outcome.heldForReturn.empty())
                outcome.problem = engineclient::EngineFailure::badResponse(500, error->engineAccount).description();
            return completion(std::move(outcome));
        }
        // Must come before the delivery's finish: until finishing is set, its settled and polish
        // events are ignored, and the map entry would remain with nobody to remove it.
        self->keepAlive(d, *hooks);
        // From here a chunk held at the key press no longer waits without end: its next poll
        // pastes it, hands it over or gives it up.
        if (self->keyPressHold_) self->keyPressHold_->finishing = true;
        std::weak_ptr<StreamingCursorDelivery> weakDelivery = d;
        // The callback refers to the delivery weakly, because the delivery holds that callback and
        // would otherwise keep itself alive.
        d->finish(compose ? compose(final.text) : final.text,
                  [weakSelf, weakDelivery, completion](StreamingCursorDelivery::Outcome o) {
                      auto self = weakSelf.lock();
                      if (!self) return;
                      if (auto delivery = weakDelivery.lock())
                          self->deliveredEid_ = delivery->ledger().lastDeliveryEid();
                      completion(self->report(o));
                  });
    });
}

// Returns at once with a function in place of a result. The delivery is finished when that
// function is called with the recording's transcription, or with none if there is no
// transcription.
LiveDeliveryOutcome StreamingDeliverySession::finishFromWholeRecording(std::shared_ptr<StreamingCursorDelivery> d,
                                                                       std::shared_ptr<DeliveryHooks> hooks,
                                                                       const std::string& committed) {
    LiveDeliveryOutcome outcome;
    // Tested again although finish has done so already: a held chunk that was not typed leaves the
    // ledger, and this can happen while the stream is ending.
    if (d->ledger().deliveredText().empty()) {
        // Nothing typed yet: the ordinary whole-file road, bound to the dictation's application.
        d->cancel();
        outcome.bindPaste = boundWholeFilePaste();
        return outcome;
    }
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    // The function owns the delivery, which is no longer active and not yet in the settling map; a
    // weak handle here could find it gone.
    outcome.finishFromWholeRecording = [weakSelf, d, hooks, committed](
                                           std::optional<std::string> whole,
                                           std::function<void(LiveDeliveryOutcome)> completion) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->keepAlive(d, *hooks);
        if (self->keyPressHold_) self->keyPressHold_->finishing = true;
        // Without a transcription the tail is empty and the delivery finishes with the committed
        // text. The outcome is then marked as having lost its tail, so that report tells the user.
        const std::string tail = whole ? wholeRecordingTail(committed, *whole) : std::string();
        char line[160];
        std::snprintf(line, sizeof line, "finish: %s (tail chars=%lld)",
                      whole ? "the whole recording's transcription continues the typed text"
                            : "no transcription of the whole recording — the stream's text stands",
                      static_cast<long long>(text::graphemeCount(tail)));
        StreamingCursorDelivery::logDelivery(line);
        const bool complete = whole.has_value();
        std::weak_ptr<StreamingCursorDelivery> weakDelivery = d;
        d->finish(joinTail(committed, tail),
                  [weakSelf, weakDelivery, completion, complete](StreamingCursorDelivery::Outcome o) {
                      auto self = weakSelf.lock();
                      if (!self) return;
                      if (auto delivery = weakDelivery.lock())
                          self->deliveredEid_ = delivery->ledger().lastDeliveryEid();
                      if (!complete) o.tailWasLost = true;
                      completion(self->report(o));
                  });
    };
    return outcome;
}

// Turns the delivery's outcome into what the caller shows and files: it records the typed text,
// arms the return of text held for another application, and picks the notice. deliveredEid_ and
// the key-press hold must be up to date before the call.
LiveDeliveryOutcome StreamingDeliverySession::report(const StreamingCursorDelivery::Outcome& o) {
    // A dictation none of which reached the field is filed, but no field watch or separator
    // starts from text the field never held.
    if (!o.nothingLanded) ops_.recordDelivery(o.deliveredText);
    LiveDeliveryOutcome out;
    // Chunks that waited at the key press come first: they were cut before the delivery's held text.
    const std::string stranded = keyPressHold_ ? keyPressHold_->stranded : std::string();
    // Held text is returned later just when another application was in front. With no text field
    // or the program's own window in front it is not armed, and the notice below says so.
    const std::string held = o.heldForFocus == delivery::DeliveryGate::otherApp ? o.heldText : std::string();
    const std::string total = stranded + held;
    std::optional<std::string> appName;
    // appName stays empty unless the text was really handed to the return delivery, and the
    // notices below rely on that. With "one, " stranded and "two" held, the text armed is "one,
    // two".
    if (!total.empty() && ops_.returnDelivery && boundPID_) {
        ops_.returnDelivery->arm(total, *boundPID_, sameFieldAsDelivered(), o.deliveredText);
        appName = ops_.applicationName(*boundPID_);
        out.heldForReturn = total;
    }
    // One notice is chosen, the first that applies: text that did not land or could not be read
    // back, a lost or held tail, excess text in the field, then a failed polish. Text waiting to
    // be returned skips the first case.
    if ((o.nothingLanded || !o.unreadTail.empty()) && !appName) {
        out.problem = text::tx(o.keptOnClipboard ? delivery::kDictationKeptOnClipboardText : kLostTailNotice);
    } else if (o.tailWasLost || o.tailPasteFailed) {
        if (appName)
            out.problem = StreamingDeliveryMapping::returnNotice(*appName);
        else
            out.problem = text::tx(o.heldForFocus == delivery::DeliveryGate::noTextField ||
                                           o.heldForFocus == delivery::DeliveryGate::ownWindow
                                       ? kNoFieldNotice
                                       : kLostTailNotice);
    } else if (o.fieldPollutionExcess) {
        out.problem = pollutionNotice(*o.fieldPollutionExcess);
    } else if (o.polishFailures >= 1) {
        const std::string reason = o.firstPolishFailure ? text::trim(*o.firstPolishFailure) : std::string();
        out.problem = reason.empty() ? text::tx(kPolishCouldNotRun) : reason;
    }
    // This can be true beside any of the notices above, so it is added on a line of its own
    // instead of replacing one.
    if (clipboardNotKept_ && clipboardNotKept_()) {
        const std::string clipboard = text::tx(delivery::kClipboardNotHandedBackText);
        out.problem = out.problem ? *out.problem + "\n" + clipboard : clipboard;
    }
    out.deliveredText = o.deliveredText;
    out.rawText = o.rawText;
    out.chunkCount = static_cast<int>(o.chunkCount);
    out.unverified = o.deliveryUnverified;
    return out;
}

// Makes the paste function used by KeyPressPastes. A chunk that does not land at the key press is
// polled until it is pasted, handed over or given up. done is called once, when that is settled,
// so the units behind it wait and the order of the text is kept.
StreamingDeliverySession::Paste StreamingDeliverySession::pasteWithKeyPressHold(
    std::shared_ptr<taileditor::LiveField> field,
    std::function<void(std::function<void(delivery::DeliveryGate)>)> boundGate,
    std::function<void(const std::string&)> log, std::int64_t generation,
    std::shared_ptr<std::weak_ptr<StreamingCursorDelivery>> delivery) {
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    // The caller has checked that a process is bound. The number and the hold are copied, because
    // the session's members belong to the next dictation as soon as prepare runs.
    const std::int32_t pid = *boundPID_;
    auto hold = keyPressHold_;
    auto bound = [field](const std::string& text, std::int32_t, std::function<void(bool)> landed) {
        field->pasteByKeyPress(text, std::move(landed));
    };
    return [weakSelf, boundGate, log, generation, delivery, pid, hold, bound](const std::string& chunk,
                                                                              StreamingCursorDelivery::Done done) {
        const std::string chars = std::to_string(text::graphemeCount(chunk));
        bound(chunk, pid, [=](bool landed) {
            if (landed) return done();
            log("deliver: held at the key press — waiting for the dictation's app (chars=" + chars + ", ticket 429)");
            // Every 0.25 s: give up when the dictation was cancelled or its app quit; else paste it
            // when the dictation's app is in front, so it goes in its place before the later units,
            // also when the release has just come; once the release has the final text, hand it to
            // the return delivery when the app is away, or give it up when the paste does not go
            // out with the app in front. Checked after each wait, so a chunk of a dictation that
            // ended meanwhile never lands in the next one's field.
            auto notTyped = [delivery, chunk](StreamingCursorDelivery::NotTyped why) {
                // Called ahead of done on the paths that give the chunk up, so the ledger has
                // dropped it before the delivery goes on to its next step.
                if (auto d = delivery->lock()) d->pasteNotTyped(chunk, why);
            };
            // The function posts itself again, so it lives in a shared_ptr and knows itself by a
            // weak handle; a strong one would be a cycle that is never freed. The strong copy in
            // the posted task keeps it alive until the next round.
            auto poll = std::make_shared<std::function<void()>>();
            *poll = [=, weakPoll = std::weak_ptr<std::function<void()>>(poll)] {
                auto self = weakSelf.lock();
                if (!self) return done();
                auto again = weakPoll.lock();
                self->main_.postAfter(runtime::Seconds(kKeyPressPollSeconds), [=] {
                    auto self = weakSelf.lock();
                    auto d = delivery->lock();
                    // Looked up afresh after the wait. A newer generation counts as cancelled,
                    // even when this delivery itself was not told so.
                    const bool cancelled = !self || !d || d->ledger().isCancelled() || self->generation_ != generation;
                    if (cancelled || (self->ops_.isProcessRunning && !self->ops_.isProcessRunning(pid))) {
                        log("deliver: held chunk dropped — dictation cancelled or its app quit (chars=" + chars +
                            ", ticket 429)");
                        notTyped(StreamingCursorDelivery::NotTyped::dropped);
                        return done();
                    }
                    auto handOver = [=] {
                        log("deliver: held chunk handed to the return delivery — dictation stopped while another "
                            "app was in front (chars=" +
                            chars + ", ticket 429)");
                        // strand keeps the text for report, which puts it ahead of the delivery's
                        // held text; the ledger then drops it, so it does not also count as typed.
                        hold->strand(chunk);
                        notTyped(StreamingCursorDelivery::NotTyped::handedOver);
                        done();
                    };
                    auto tryPaste = [=](bool inFront) {
                        // While the key is down an absent application just means another round.
                        // After the release no later unit is worth waiting for, so the chunk is
                        // handed over.
                        if (!inFront) return hold->finishing ? handOver() : (*again)();
                        bound(chunk, pid, [=](bool landed) {
                            if (landed) {
                                log("deliver: released at the key press — the dictation's app is back (chars=" + chars +
                                    ", ticket 429)");
                                return done();
                            }
                            if (!hold->finishing) return (*again)();
                            // The application may have left between the gate's answer and the
                            // paste, so the front is read once more: away means the chunk can
                            // still be returned later, in front means it is lost.
                            auto self = weakSelf.lock();
                            if (self && self->ops_.frontmostPID() != std::optional<std::int32_t>(pid))
                                return handOver();
                            log("deliver: held chunk not typed — the dictation's app is in front but the paste did "
                                "not go out; nothing after it is typed (chars=" +
                                chars + ", ticket 429)");
                            notTyped(StreamingCursorDelivery::NotTyped::lost);
                            done();
                        });
                    };
                    // The gate sees more than the process number: anything but ready, such as no
                    // text field, counts as not in front. Without a gate the process comparison
                    // decides alone.
                    if (boundGate)
                        boundGate(
                            [tryPaste](delivery::DeliveryGate g) { tryPaste(g == delivery::DeliveryGate::ready); });
                    else
                        tryPaste(self->ops_.frontmostPID() == std::optional<std::int32_t>(pid));
                });
            };
            (*poll)();
        });
    };
}

// The rest goes only into the field the dictation typed into: its window (from the key press) and,
// when the delivery knew it and the focus can be read now, the same field element.
std::function<bool()> StreamingDeliverySession::sameFieldAsDelivered() const {
    auto window = sameField_;
    auto eid = deliveredEid_;
    auto identity = ops_.focusedElementIdentity;
    // With no element known from the typing, or no way to read the focus, the window check decides
    // alone; it may itself be empty.
    if (!eid || !identity) return window;
    return [window, eid, identity] {
        if (window && !window()) return false;
        const auto now = identity();
        // A focus that cannot be read now does not block the return, as the window has already
        // matched or could not be checked.
        return !now || *now == *eid;
    };
}

// Gives the whole-file road a paste tied to the dictation's application, or none when no process
// is bound or no whole paste exists. The process and window are copied, so the paste keeps its
// target after the session moves on.
std::function<void(const std::string&, std::function<void(delivery::PasteReport)>)>
StreamingDeliverySession::boundWholeFilePaste() {
    if (!boundPID_ || !ops_.pasteWhole) return nullptr;
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    const std::int32_t pid = *boundPID_;
    const auto window = sameField_;
    return [weakSelf, pid, window](const std::string& text, std::function<void(delivery::PasteReport)> done) {
        auto self = weakSelf.lock();
        if (!self) return done({});
        // Without a return delivery there is nowhere to hold the text, so it is pasted whatever is
        // in front.
        if (self->ops_.frontmostPID() == std::optional<std::int32_t>(pid) || !self->ops_.returnDelivery)
            return self->ops_.pasteWhole(text, std::move(done));
        // Another application is in front: the text goes in when the dictation's is back.
        StreamingCursorDelivery::logDelivery("whole-file paste held — the dictation's app is not in front (chars=" +
                                             std::to_string(text::graphemeCount(text)) + ", ticket 401)");
        // Just the window is checked on return: on this road nothing was typed, so no field
        // element is known.
        self->ops_.returnDelivery->arm(text, pid, window);
        delivery::PasteReport report;
        report.notice = StreamingDeliveryMapping::returnNotice(self->ops_.applicationName(pid));
        done(report);
    };
}

// Connects the delivery's events to the session through the hooks, which the events keep alive as
// long as they exist. Until keepAlive sets finishing, the events are dropped, apart from an
// applied polish that someone registered for.
StreamingCursorDelivery::Events StreamingDeliverySession::deliveryEvents(const std::shared_ptr<DeliveryHooks>& hooks) {
    std::weak_ptr<StreamingDeliverySession> weakSelf = weak_from_this();
    StreamingCursorDelivery::Events events;
    events.onFinishPolishApplied = [weakSelf, hooks](const std::string& delivered) {
        // The second condition serves a released dictation that was abandoned: it never passes
        // through keepAlive, yet a callback may have been registered for it.
        if (!hooks->finishing && !hooks->alsoApplied) return;
        if (auto self = weakSelf.lock()) self->ops_.deliveredTextChanged(delivered);
        if (hooks->alsoApplied) hooks->alsoApplied(delivered);
    };
    events.onFinishPolishSettled = [weakSelf, hooks] {
        if (!hooks->finishing) return;
        if (auto self = weakSelf.lock()) self->settled(hooks->key);
    };
    events.onFinishPolishFailed = [weakSelf, hooks](const std::string& reason) {
        if (!hooks->finishing) return;
        if (auto self = weakSelf.lock())
            self->logger_.error("finish-time polish failed, the raw remainder stands: " + reason);
    };
    events.onFinishPolishRefused = [weakSelf, hooks] {
        if (!hooks->finishing) return;
        if (auto self = weakSelf.lock())
            self->logger_.notice(
                "finish-time polish was applied to nothing -- the tail edit was refused, the raw text stands");
    };
    events.onClipboardFallback = [weakSelf, hooks](std::int64_t chars) {
        if (!hooks->finishing) return;
        if (auto self = weakSelf.lock())
            self->logger_.notice("clipboard fallback staged " + std::to_string(chars) +
                                 " chars -- the field lost content both recovery gates could not restore; paste "
                                 "with Ctrl+V (ticket 163 plan C)");
    };
    return events;
}

void StreamingDeliverySession::keepAlive(const std::shared_ptr<StreamingCursorDelivery>& delivery,
                                         DeliveryHooks& hooks) {
    // The strong reference keeps the delivery alive once the session has let go of it, and with it
    // the address used as key, which no other delivery can take while the entry stands.
    settling_[delivery.get()] = delivery;
    hooks.finishing = true;
    // A callback registered before this point is dropped, so setOnFinishPolishApplied has to be
    // called after the finish has begun.
    hooks.alsoApplied = nullptr;
}

void StreamingDeliverySession::settled(const StreamingCursorDelivery* key) {
    // The map entry may hold the last strong reference: keep it until the waiters ran.
    std::shared_ptr<StreamingCursorDelivery> keep;
    if (auto it = settling_.find(key); it != settling_.end()) {
        keep = std::move(it->second);
        settling_.erase(it);
    }
    auto it = settlementWatchers_.find(key);
    if (it == settlementWatchers_.end()) return;
    // The waiters are moved out and their entry erased before the first one runs, so a waiter that
    // registers again or starts a dictation does not change the list being walked.
    auto waiters = std::move(it->second);
    settlementWatchers_.erase(it);
    for (auto& waiter : waiters) waiter();
}

// Stops the dictation that is being spoken. The generation is not raised, so a released delivery
// that is still polishing keeps the cursor, and the settling map is left alone.
void StreamingDeliverySession::cancel() {
    if (activeDelivery_) activeDelivery_->cancel();
    if (activeService_) activeService_->cancel();
    activeDelivery_.reset();
    activeHooks_.reset();
    activeService_.reset();
}

bool StreamingDeliverySession::isFinishPolishPending() const {
    auto d = lastFinishedDelivery_.lock();
    return d && settling_.contains(d.get());
}

// Calls back at once when the last finished delivery has settled or is gone; otherwise the
// callback waits for settled, which runs the waiters in the order they came.
void StreamingDeliverySession::awaitFinishPolishSettlement(std::function<void()> completion) {
    auto d = lastFinishedDelivery_.lock();
    if (!d || !settling_.contains(d.get())) return completion();
    settlementWatchers_[d.get()].push_back(std::move(completion));
}

// Tells how long ago the stream last committed text: with the last commit at 10 s and the clock at
// 12.5 s it gives 2.5. There is no value before something was typed, or once the dictation is
// released.
std::optional<double> StreamingDeliverySession::pendingTailSeconds() const {
    if (!activeDelivery_ || activeDelivery_->ledger().deliveredText().empty() || !lastCommittedAt_) return std::nullopt;
    return std::max(0.0, runtime::Seconds(main_.clock().steadyNow() - *lastCommittedAt_).count());
}

std::string StreamingDeliverySession::typedSoFar() const {
    if (activeDelivery_) return activeDelivery_->ledger().deliveredText();
    // Released: the delivery finishing types the tail.
    const auto released = releasedDelivery_.lock();
    // Empty when the released delivery has been freed, and also once a new streamed dictation has
    // begun, since prepare resets the handle.
    return released ? released->ledger().deliveredText() : std::string();
}

void StreamingDeliverySession::setOnFinishPolishApplied(std::function<void(const std::string&)> callback) {
    auto d = lastFinishedDelivery_.lock();
    auto hooks = lastFinishedHooks_.lock();
    if (!d || !hooks) return;
    // An empty callback becomes one that does nothing and not a null one, because a set
    // alsoApplied also lets the applied event through for a delivery that is not marked as
    // finishing.
    hooks->alsoApplied = callback ? std::move(callback) : [](const std::string&) {};
}

}  // namespace orvel::livedelivery
