/*
 * Carries each polish request from the main executor to a serial queue and its outcome back. Both
 * entries first read the frontmost application and the password-field flag on the calling thread,
 * then post a job holding those answers. The job publishes them through the shared request state,
 * runs the blocking polisher, clears them and posts the outcome to the main executor. An expired
 * liveness token there means the completion is not called.
 */
#include "app/polish/threaded_text_polisher.h"

namespace orvel::polish {

// Both entries share ownership of the pipeline, so it lives as long as either function does, even
// after the caller lets go.
ThreadedTextPolisher::Blocking ThreadedTextPolisher::Blocking::of(std::shared_ptr<PolishPipeline> pipeline) {
    Blocking blocking;
    blocking.whole = [pipeline](const std::string& transcript) { return pipeline->polish(transcript); };
    blocking.sentence = [pipeline](const std::string& sentence, const std::optional<std::string>& priorContext) {
        return pipeline->polish(sentence, priorContext);
    };
    return blocking;
}

ThreadedTextPolisher::ThreadedTextPolisher(Blocking polisher, runtime::Executor& main,
                                           runtime::BackgroundRunner background, Snapshot snapshot,
                                           std::shared_ptr<FrontmostAtRequest> atRequest)
    : blocking_(std::make_shared<const Blocking>(std::move(polisher))),
      main_(main),
      snapshot_(std::move(snapshot)),
      atRequest_(std::move(atRequest)),
      requests_(std::move(background)) {}

namespace {

// Hands an outcome to the main executor; there it reaches `completion` only while the polisher lives.
void deliver(runtime::Executor& main, const std::weak_ptr<void>& alive, std::function<void(PolishOutcome)> completion,
             PolishOutcome outcome) {
    // The outcome sits behind a shared pointer so the posted function stays copyable and can still
    // move the outcome out, though its own captures are const.
    main.post(
        [alive, completion = std::move(completion), outcome = std::make_shared<PolishOutcome>(std::move(outcome))] {
            if (alive.lock()) completion(std::move(*outcome));
        });
}

}  // namespace

void ThreadedTextPolisher::polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    const bool secret = passwordField_ && passwordField_();
    std::weak_ptr<void> alive = alive_;
    // The job captures shared state and the executor's address but never `this`, so a request
    // under way can finish after the polisher is destroyed. The main executor must outlive it.
    requests_.post([blocking = blocking_, main = &main_, atRequest = atRequest_, alive, transcript,
                    frontmost = std::move(frontmost), secret, completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        atRequest->intoPasswordField_ = secret;
        auto outcome = blocking->whole(transcript);
        // Cleared before delivery, so nothing read between requests sees the last one's
        // application or password flag.
        atRequest->value_.reset();
        atRequest->intoPasswordField_ = false;
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
}

void ThreadedTextPolisher::polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                                          std::function<void(PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    const bool secret = passwordField_ && passwordField_();
    std::weak_ptr<void> alive = alive_;
    requests_.post([blocking = blocking_, main = &main_, atRequest = atRequest_, alive, sentence, priorContext,
                    frontmost = std::move(frontmost), secret, completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        atRequest->intoPasswordField_ = secret;
        auto outcome = blocking->sentence(sentence, priorContext);
        atRequest->value_.reset();
        atRequest->intoPasswordField_ = false;
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
}

}  // namespace orvel::polish
