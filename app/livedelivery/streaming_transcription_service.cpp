/*
 * Feeds captured audio to one engine stream and turns what comes back into live text and one final
 * transcript. Chunks go into a locked queue; a drain loop takes everything waiting as one batch,
 * posts it, and takes again only after that post completed. Events from the provider reach the
 * text and stall callbacks through a sink. A stop runs in a fixed order: prepare the provider,
 * close the queue, let the drain empty it, commit, wait for the final-text event or a time-out,
 * disconnect, then report the text with its gaps. The phase decides which events and calls still
 * count. The service's own state has no lock and relies on the main executor, while the queue
 * locks its own.
 */
#include "app/livedelivery/streaming_transcription_service.h"

#include <algorithm>
#include <cstdio>

#include "app/text/unicode_text.h"

namespace orvel::livedelivery {

// --- AudioQueue -------------------------------------------------------------------------------

std::function<void()> AudioQueue::takeWaiterLocked() {
    // The caller must hold lock_. A moved-from std::function has no specified content, so the slot
    // is cleared explicitly; otherwise the same waiter could be woken twice.
    std::function<void()> waiter = std::move(waiter_);
    waiter_ = nullptr;
    return waiter;
}

// Posts the waiter instead of running it, so the drain continues on the main executor and not on
// the thread that enqueued. Callers do this after releasing lock_. An empty waiter is ignored.
void AudioQueue::resume(std::function<void()> waiter) {
    if (waiter) main_.post(std::move(waiter));
}

// Each chunk is counted as handed, then either queued or counted as discarded. Overflow is the
// part of the discarded chunks refused only for lack of room: with kCapacity items waiting, the
// next chunk adds one to handed, discarded and overflow; after a finish request it adds to handed
// and discarded only.
void AudioQueue::enqueue(std::string chunk) {
    std::function<void()> waiter;
    {
        std::lock_guard guard(lock_);
        // The size is read before the chunk is moved into the queue.
        const auto bytes = static_cast<std::int64_t>(chunk.size());
        counters_.handedChunks += 1;
        counters_.handedBytes += bytes;
        if (accepting_ && !finishRequested_ && items_.size() < kCapacity) {
            items_.push_back(std::move(chunk));
            waiter = takeWaiterLocked();
        } else {
            counters_.discardedChunks += 1;
            counters_.discardedBytes += bytes;
            if (accepting_ && !finishRequested_) counters_.overflowChunks += 1;
        }
    }
    resume(std::move(waiter));
}

// Joins all waiting chunks, in order, into one batch: chunks of 100, 200 and 50 bytes give
// chunkCount 3 and 350 bytes of data. When nothing waits, the result tells whether more may still
// come.
AudioQueue::Outcome AudioQueue::take(Batch& batch, std::function<void()> wake) {
    std::lock_guard guard(lock_);
    // Waiting audio is looked at before the finish flags, so chunks queued before a finish request
    // are still handed out; finished is returned only once the queue is empty.
    if (!items_.empty()) {
        batch.chunkCount = static_cast<std::int64_t>(items_.size());
        std::size_t total = 0;
        for (const auto& item : items_) total += item.size();
        batch.data.clear();
        batch.data.reserve(total);
        for (auto& item : items_) batch.data += item;
        items_.clear();
        return Outcome::batch;
    }
    if (finishRequested_ || !accepting_) return Outcome::finished;
    // The waiter is stored under the same lock as the emptiness check, so a chunk enqueued right
    // afterwards finds it and no wake is missed. There is a single slot: a second waiting take
    // would replace the first one's wake.
    waiter_ = std::move(wake);
    return Outcome::wait;
}

// Called after a successful post only, so handed minus sent minus discarded is what is still
// waiting, in flight or lost in a failed post.
void AudioQueue::recordSent(const Batch& batch) {
    std::lock_guard guard(lock_);
    counters_.sentChunks += batch.chunkCount;
    counters_.sentBytes += static_cast<std::int64_t>(batch.data.size());
}

// Refuses further chunks but leaves the queued ones in place. The parked take is woken so that the
// drain sees the end instead of waiting for audio that can no longer come.
void AudioQueue::stopAccepting() {
    std::function<void()> waiter;
    {
        std::lock_guard guard(lock_);
        accepting_ = false;
        waiter = takeWaiterLocked();
    }
    resume(std::move(waiter));
}

// The normal end of input: later chunks are refused, queued ones are still delivered, and a drain
// parked on an empty queue is woken to find it finished.
void AudioQueue::requestFinish() {
    std::function<void()> waiter;
    {
        std::lock_guard guard(lock_);
        finishRequested_ = true;
        waiter = takeWaiterLocked();
    }
    resume(std::move(waiter));
}

AudioQueue::Counters AudioQueue::counters() const {
    // Copied under the lock, so the figures in one snapshot belong together.
    std::lock_guard guard(lock_);
    return counters_;
}

std::size_t AudioQueue::waiting() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

// --- StreamingTranscriptionService --------------------------------------------------------------

namespace {

// The result is cut at 511 bytes. Values go through C varargs, so the callers pass c_str() for
// strings and cast integers to long long to match %lld.
std::string format(const char* pattern, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

// Counts graphemes, not bytes, so logged lengths match what a reader would call characters.
long long chars(const std::string& text) { return static_cast<long long>(text::graphemeCount(text)); }

}  // namespace

std::shared_ptr<StreamingTranscriptionService> StreamingTranscriptionService::make(runtime::Executor& mainExecutor,
                                                                                   TextCallback onPartialTranscript,
                                                                                   TextCallback onCommittedTranscript,
                                                                                   StallCallback onEngineStall) {
    // The object must be owned by a shared_ptr: the callbacks below use weak_from_this(), which
    // yields a pointer that can be locked only then.
    return std::shared_ptr<StreamingTranscriptionService>(new StreamingTranscriptionService(
        mainExecutor, std::move(onPartialTranscript), std::move(onCommittedTranscript), std::move(onEngineStall)));
}

StreamingTranscriptionService::StreamingTranscriptionService(runtime::Executor& mainExecutor,
                                                             TextCallback onPartialTranscript,
                                                             TextCallback onCommittedTranscript,
                                                             StallCallback onEngineStall)
    : main_(mainExecutor),
      onPartialTranscript_(std::move(onPartialTranscript)),
      onCommittedTranscript_(std::move(onCommittedTranscript)),
      onEngineStall_(std::move(onEngineStall)),
      queue_(mainExecutor),
      startInstant_(mainExecutor.clock().now()) {}

// Opens the stream and starts the drain once the provider reports it connected. Audio may be
// enqueued before that; it waits in the queue, up to its capacity, and goes out with the first
// batch. On a failed connect the queue is closed and the error handed to done.
void StreamingTranscriptionService::startStreaming(std::shared_ptr<StreamingTranscriptionProvider> provider,
                                                   const std::string& displayName, std::optional<std::string> language,
                                                   std::optional<std::string> dynamicContext, StartCompletion done) {
    provider_ = provider;
    phase_ = Phase::connecting;
    startInstant_ = main_.clock().now();
    cadence_ = StreamingCommitCadence{startInstant_, 0, std::nullopt, 0, 0};
    logger_.notice("Streaming start requested: displayName=" + displayName + " language=" + language.value_or("auto"));
    // The connect time is measured on the steady clock, while startInstant_ is wall time and
    // serves as the starting mark of the commit cadence.
    const runtime::SteadyTime began = main_.clock().steadyNow();
    auto weak = weak_from_this();
    provider->connect(
        language, std::move(dynamicContext), [weak, provider, displayName, began, done = std::move(done)](auto error) {
            auto self = weak.lock();
            if (!self) return done(error);
            if (error) {
                self->phase_ = Phase::ended;
                self->queue_.stopAccepting();
                return done(error);
            }
            self->logger_.notice(format("Streaming connected: displayName=%s seconds=%f", displayName.c_str(),
                                        runtime::Seconds(self->main_.clock().steadyNow() - began).count()));
            // cancel() may have run while the connect was under way. The session that has opened
            // since is closed here, before any task starts, and done is called without an error.
            if (self->cancelRequested_) {
                provider->disconnect([weak, provider, done] {
                    if (auto s = weak.lock()) {
                        if (s->provider_ == provider) s->provider_.reset();
                        s->phase_ = Phase::ended;
                    }
                    done(std::nullopt);
                });
                return;
            }
            self->phase_ = Phase::streaming;
            self->startTasks(provider);
            done(std::nullopt);
        });
}

void StreamingTranscriptionService::startTasks(std::shared_ptr<StreamingTranscriptionProvider> provider) {
    auto weak = weak_from_this();
    // The sink holds the service weakly: the service owns the provider, so a strong capture kept
    // by the provider would tie the two into a cycle. Once tasksCancelled_ is set, late events are
    // dropped.
    provider->setEventSink([weak](const StreamingTranscriptionEvent& event) {
        auto self = weak.lock();
        if (!self || self->tasksCancelled_) return;
        self->handle(event);
    });
    // Set before the first step, because a step that finds the queue finished clears it at once.
    draining_ = true;
    drainStep(std::move(provider));
}

// One turn of the send loop. It re-enters itself from the queue's wake or from the completion of a
// post, so at most one post is in flight, audio keeps its order, and chunks arriving during a slow
// post merge into the next batch.
void StreamingTranscriptionService::drainStep(std::shared_ptr<StreamingTranscriptionProvider> provider) {
    auto weak = weak_from_this();
    auto drainOver = [](StreamingTranscriptionService& s) {
        s.draining_ = false;
        // The stop leaves its continuation in drainEnded_. The member is cleared before the call,
        // so the continuation runs once.
        if (auto ended = std::move(s.drainEnded_)) {
            s.drainEnded_ = nullptr;
            ended();
        }
    };
    // Shared with the completion below, which needs the chunk count and size after the post has
    // ended.
    auto shared = std::make_shared<AudioQueue::Batch>();
    const auto outcome = queue_.take(*shared, [weak, provider] {
        if (auto self = weak.lock()) self->drainStep(provider);
    });
    if (outcome == AudioQueue::Outcome::wait) return;
    {
        // After a cancel, a batch already taken is dropped here without being posted or counted as
        // lost.
        if (outcome == AudioQueue::Outcome::finished || tasksCancelled_) return drainOver(*this);
        // Once the key is up, audio after a failed decode would only fail again, each post after
        // as long a wait.
        if (decodeFailed_ && phase_ == Phase::stopping) return drainOver(*this);
        if (taken_) {
            // The engine holds another stream now: the audio is in the recording, not worth a post.
            lostBatches_ += 1;
            lostBytes_ += static_cast<std::int64_t>(shared->data.size());
            return drainStep(std::move(provider));
        }
        // Sends a copy of the data, and the completion decides how the batch is counted before the
        // loop goes on. A failed batch does not end the loop: the next one is still tried.
        provider->sendAudioChunk(shared->data, [weak, provider, shared, drainOver](auto error) {
            auto self = weak.lock();
            if (!self) return;
            if (self->tasksCancelled_) return drainOver(*self);
            if (!error) {
                self->queue_.recordSent(*shared);
                self->decodeFailed_.reset();  // the engine decodes again: the end is worth asking
            } else {
                // The batch is not retried: the engine may have taken part of it. It is counted, so
                // the final text is known to miss it.
                self->logger_.error("Streaming audio send failed: " + error->description());
                self->lostBatches_ += 1;
                self->lostBytes_ += static_cast<std::int64_t>(shared->data.size());
                // Only an error carrying the engine's own account marks decoding as failed. The
                // next successful post clears the mark, so a passing failure does not spoil the
                // stop.
                if (!error->engineAccount.empty()) self->decodeFailed_ = *error;
                // The first takeover error is kept, and its reason is what the stop later reports.
                // From then on, batches are counted as lost without a post.
                if (error->kind == StreamingTranscriptionError::Kind::streamTaken && !self->taken_) {
                    self->logger_.error("Streaming session taken by a later start: " + error->payload);
                    self->taken_ = *error;
                }
                // Told once per service and only while streaming, since a stop reports its losses
                // in the final result.
                if (engineWentAway(*error) && self->phase_ == Phase::streaming && !self->lossTold_ &&
                    self->onStreamLost_) {
                    self->lossTold_ = true;
                    // Posted so that the handler runs outside this completion; the cancel flag is
                    // checked again because a cancel may come in between.
                    self->main_.post([weak, lost = *error] {
                        auto s = weak.lock();
                        if (s && !s->tasksCancelled_ && s->onStreamLost_) s->onStreamLost_(lost);
                    });
                }
            }
            self->drainStep(provider);
        });
    }
}

// Tells an engine that is gone from one that answered with a failure. The payloads are compared
// word for word, so they must stay equal to what the provider writes. A serverError "engine
// returned HTTP 404" with no engine account is true; the same error with 500 is false, as is a
// connectionFailed whose payload is "the request was cancelled".
bool StreamingTranscriptionService::engineWentAway(const StreamingTranscriptionError& error) {
    using Kind = StreamingTranscriptionError::Kind;
    if (error.kind == Kind::connectionFailed) return error.payload != "the request was cancelled";
    return error.kind == Kind::serverError && error.engineAccount.empty() &&
           (error.payload == "engine returned HTTP 404" || error.payload == "no HTTP response from the local engine");
}

// Applies one event if the phase still admits it. Live progress counts during streaming only;
// stalls and final text are accepted during the stop as well, since the engine is still working
// then.
void StreamingTranscriptionService::handle(const StreamingTranscriptionEvent& event) {
    using Kind = StreamingTranscriptionEvent::Kind;
    switch (event.kind) {
        case Kind::progress: {
            if (phase_ != Phase::streaming) return;
            const runtime::WallTime now = main_.clock().now();
            if (!firstProgressLogged_) {
                firstProgressLogged_ = true;
                logger_.notice(format("Streaming first progress: committedLength=%lld partialLength=%lld",
                                      chars(event.committed), chars(event.partial)));
            }
            if (onCommittedTranscript_) onCommittedTranscript_(event.committed);
            // The partial callback gets the whole live text: committed "hello " and partial "wor"
            // arrive as "hello wor".
            if (onPartialTranscript_) onPartialTranscript_(event.committed + event.partial);
            if (cadence_) {
                const auto count = static_cast<std::int64_t>(text::graphemeCount(event.committed));
                // Only growth of the committed text counts as a commit. With the start at 0 s and
                // growth at 2 s and 5 s, firstCommit is 2, the gaps are 2 and 3, and worstSilence
                // is 3; repeated text changes nothing.
                if (count > cadence_->liveChars) {
                    cadence_->liveChars = count;
                    cadence_->commits += 1;
                    const double gap = runtime::Seconds(now - cadence_->mark).count();
                    if (!cadence_->firstCommit) cadence_->firstCommit = gap;
                    cadence_->worstSilence = std::max(cadence_->worstSilence, gap);
                    cadence_->mark = now;
                }
            }
            return;
        }
        case Kind::engineStalled:
            if (phase_ != Phase::streaming && phase_ != Phase::stopping) return;
            logger_.error(format("Streaming engine stalled: seconds=%f", event.seconds));
            if (onEngineStall_) onEngineStall_(event.seconds);
            return;
        case Kind::sessionStarted: return;
        case Kind::committed: {
            if (phase_ != Phase::streaming && phase_ != Phase::stopping) return;
            const std::string trimmed = text::trim(event.committed);
            // Blank final text adds no part, yet the event still acknowledges the stop below.
            if (!trimmed.empty()) finalParts_.push_back(trimmed);
            finalEventSeen_ = true;
            // A false sticks: false then true stays false, and true then false becomes false. An
            // absent value equals neither, so it leaves an earlier answer alone.
            if (event.finalized == false)
                finalized_ = false;
            else if (!finalized_)
                finalized_ = event.finalized;
            if (!firstCommittedLogged_) {
                firstCommittedLogged_ = true;
                const double since = stopInstant_ ? runtime::Seconds(main_.clock().now() - *stopInstant_).count() : 0.0;
                logger_.notice(format("Streaming first committed event: trimmedLength=%lld secondsSinceStopBegan=%f",
                                      chars(trimmed), since));
            }
            // Only an event inside the window opened by afterDrain() acknowledges the stop. If the
            // commit has not completed yet, no continuation is parked, and ackReceived_ lets the
            // commit's completion go straight on.
            if (ackWindowOpened_ && !ackReceived_) {
                ackReceived_ = true;
                if (auto resume = std::move(ackContinuation_)) {
                    ackContinuation_ = nullptr;
                    resume(true);
                }
            }
            return;
        }
    }
}

std::string StreamingTranscriptionService::countersLine(const char* head) const {
    const auto c = queue_.counters();
    return format(
        "%shandedChunks=%lld handedBytes=%lld sentChunks=%lld sentBytes=%lld discardedChunks=%lld "
        "discardedBytes=%lld",
        head, static_cast<long long>(c.handedChunks), static_cast<long long>(c.handedBytes),
        static_cast<long long>(c.sentChunks), static_cast<long long>(c.sentBytes),
        static_cast<long long>(c.discardedChunks), static_cast<long long>(c.discardedBytes));
}

// Starts the stop and returns; the result comes through done. Anything but a streaming phase is
// answered with notConnected, so a second stop during the first is refused.
void StreamingTranscriptionService::stopAndFinalize(StopCompletion done) {
    if (phase_ != Phase::streaming || !provider_) {
        return done(StreamingTranscriptionError::notConnected(), {});
    }
    phase_ = Phase::stopping;
    stopInstant_ = main_.clock().now();
    logger_.notice(countersLine("Streaming stop requested: "));
    auto weak = weak_from_this();
    auto provider = provider_;
    // The queue is closed only in this callback, so audio enqueued while the provider prepares is
    // still accepted and delivered.
    provider->prepareToStop([weak, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->drainStart_ = self->main_.clock().steadyNow();
        self->queue_.requestFinish();
        // The drain can already be over here, for example when a decode had failed and the phase
        // turned to stopping; then nothing would run drainEnded_, so the stop goes on directly.
        if (self->draining_) {
            self->drainEnded_ = [weak, done = std::move(done)]() mutable {
                if (auto s = weak.lock()) s->afterDrain(std::move(done));
            };
        } else {
            self->afterDrain(std::move(done));
        }
    });
}

// Runs once the drain has ended and decides whether asking for the end is worthwhile. A stream
// taken over or a failed decode ends the session without a commit; their results carry an error,
// complete = false and one gap.
void StreamingTranscriptionService::afterDrain(StopCompletion done) {
    const double seconds = runtime::Seconds(main_.clock().steadyNow() - drainStart_).count();
    heldAudioSeconds_ = seconds;
    logger_.notice(countersLine(format("Streaming held audio delivered: seconds=%f ", seconds).c_str()));
    // Opened before the commit is sent, because the final-text event may arrive before the
    // commit's own completion.
    ackWindowOpened_ = true;
    ackReceived_ = false;
    auto provider = provider_;
    if (!provider) {
        // Cancelled while the held audio drained.
        ackWindowOpened_ = false;
        return done(StreamingTranscriptionError::notConnected(), {});
    }
    if (taken_) {
        // The engine no longer holds the stream: an end would only be answered empty.
        ackWindowOpened_ = false;
        logger_.error("Streaming stop without the end: " + taken_->payload);
        auto error = *taken_;
        return endSession(provider, [done = std::move(done), error] {
            StreamingFinalTranscript lost;
            lost.complete = false;
            lost.gaps.push_back(error.payload);
            done(error, lost);
        });
    }
    if (decodeFailed_) {
        // The engine already said why its decodes fail: the stop ends now, naming it.
        ackWindowOpened_ = false;
        logger_.error("Streaming stop without the end: a decode failed — " + decodeFailed_->engineAccount);
        auto error = *decodeFailed_;
        return endSession(provider, [done = std::move(done), error] {
            StreamingFinalTranscript lost;
            lost.complete = false;
            lost.gaps.push_back("a decode failed");
            done(error, lost);
        });
    }
    auto weak = weak_from_this();
    provider->commit([weak, provider, done = std::move(done)](auto error) mutable {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->logger_.error("Streaming commit failed: " + error->description());
            self->ackWindowOpened_ = false;
            self->endSession(provider, [done = std::move(done), error] {
                StreamingFinalTranscript lost;
                lost.complete = false;
                lost.gaps.push_back("the end request failed");
                done(error, lost);
            });
            return;
        }
        // The final text came first, so there is nothing to wait for.
        if (self->ackReceived_) return self->afterCommit(std::move(done), true);
        // Parked until the final-text event or the time-out, whichever comes first.
        auto resumed = std::make_shared<bool>(false);
        auto shared = std::make_shared<StopCompletion>(std::move(done));
        // Event and timer both reach the stop through this continuation. Each clears the member
        // before calling it, and the shared flag lets the first call alone pass, so the moved-out
        // completion is not used twice.
        self->ackContinuation_ = [weak, resumed, shared](bool acknowledged) {
            if (*resumed) return;
            *resumed = true;
            if (auto s = weak.lock()) s->afterCommit(std::move(*shared), acknowledged);
        };
        // If the event came first, the member is empty and the timer does nothing. After a cancel
        // during the wait, the sink drops the event, so it is this timer that answers the parked
        // stop.
        self->main_.postAfter(runtime::Seconds(kAcknowledgementTimeoutSeconds), [weak] {
            auto s = weak.lock();
            if (!s || !s->ackContinuation_) return;
            auto resume = std::move(s->ackContinuation_);
            s->ackContinuation_ = nullptr;
            resume(false);
        });
    });
}

// Closes the session and then builds the result from the parts collected. A time-out is not an
// error here: whatever text arrived is still returned, with a gap noted.
void StreamingTranscriptionService::afterCommit(StopCompletion done, bool acknowledged) {
    ackWindowOpened_ = false;
    logger_.notice(format("Streaming acknowledgement wait ended: acknowledged=%s parts=%lld",
                          acknowledged ? "true" : "false", static_cast<long long>(finalParts_.size())));
    if (!acknowledged && finalParts_.empty()) {
        logger_.error("Streaming acknowledgement wait ran out with no final-text parts");
    }
    auto provider = provider_;
    auto weak = weak_from_this();
    endSession(provider, [weak, acknowledged, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) return;
        StreamingFinalTranscript result;
        result.text = text::join(self->finalParts_, " ");
        result.acknowledged = acknowledged;
        result.heldAudioSeconds = self->heldAudioSeconds_;
        const auto counters = self->queue_.counters();
        // Each check adds its own gap, and complete means that none did. Two lost posts of 3200
        // bytes each read "2 audio post(s) failed (6400 bytes lost)".
        if (self->lostBatches_ > 0) {
            result.gaps.push_back(format("%lld audio post(s) failed (%lld bytes lost)",
                                         static_cast<long long>(self->lostBatches_),
                                         static_cast<long long>(self->lostBytes_)));
        }
        // Uses the overflow count and not all discarded chunks: those refused after the queue was
        // closed lie past the end of the dictation and are no gap.
        if (counters.overflowChunks > 0) {
            result.gaps.push_back(
                format("%lld chunk(s) dropped by a full queue", static_cast<long long>(counters.overflowChunks)));
        }
        if (!acknowledged) result.gaps.push_back("no final text within the wait");
        // Only an explicit false is a gap; an engine that did not say leaves the result complete.
        if (self->finalized_ == false) result.gaps.push_back("the engine did not finalise the stream");
        result.complete = result.gaps.empty();
        const runtime::WallTime stop = self->stopInstant_.value_or(self->main_.clock().now());
        const auto length = text::graphemeCount(result.text);
        self->logger_.notice(format("Streaming stop complete: seconds=%f finalLength=%lld",
                                    runtime::Seconds(self->main_.clock().now() - stop).count(),
                                    static_cast<long long>(length)));
        if (self->cadence_) self->logger_.notice(self->cadenceLine(stop, length));
        if (!result.complete) {
            self->logger_.error("Streaming final text incomplete: " + text::join(result.gaps, "; "));
        }
        // The error is empty even when text is missing, so callers must look at complete and gaps.
        done(std::nullopt, std::move(result));
    });
}

std::string StreamingTranscriptionService::cadenceLine(runtime::WallTime stopInstant, std::size_t finalLength) const {
    if (!cadence_) return {};
    char first[32] = "none";
    if (cadence_->firstCommit) std::snprintf(first, sizeof first, "%.1f", *cadence_->firstCommit);
    // The silence between the last commit and the stop counts too: with the last commit at 5 s, a
    // stop at 12 s and an earlier worst of 3, the result is 7.
    const double worst = std::max(cadence_->worstSilence, runtime::Seconds(stopInstant - cadence_->mark).count());
    return format(
        "Streaming commit cadence: commits=%lld firstCommit=%s worstSilence=%f liveChars=%lld finalLength=%lld",
        static_cast<long long>(cadence_->commits), first, worst, static_cast<long long>(cadence_->liveChars),
        static_cast<long long>(finalLength));
}

// The phase, the queue and the cancel flag are set before the disconnect, so events arriving
// during it are ignored. The continuation runs even if the service is gone by then, and at once
// when there is no provider.
void StreamingTranscriptionService::endSession(std::shared_ptr<StreamingTranscriptionProvider> provider,
                                               std::function<void()> then) {
    phase_ = Phase::ended;
    queue_.stopAccepting();
    tasksCancelled_ = true;
    if (!provider) return then();
    auto weak = weak_from_this();
    provider->disconnect([weak, provider, then = std::move(then)] {
        // Cleared only if it is still the same provider, so one stored in the meantime is kept.
        if (auto self = weak.lock(); self && self->provider_ == provider) self->provider_.reset();
        then();
    });
}

// Ends the stream without a result. The flag covers a connect still under way, whose completion
// closes the late session. Closing the queue wakes a parked drain, so a stop waiting on it goes
// on, finds no provider and answers notConnected.
void StreamingTranscriptionService::cancel() {
    cancelRequested_ = true;
    phase_ = Phase::ended;
    queue_.stopAccepting();
    tasksCancelled_ = true;
    if (auto provider = std::move(provider_)) {
        provider_.reset();
        // The empty callback captures the provider to keep it alive until the disconnect has
        // completed, as the service no longer holds it.
        provider->disconnect([provider] {});
    }
    logger_.notice("Streaming cancelled");
}

}  // namespace orvel::livedelivery
