// The blocking polish pipeline as dictation control and live streamed delivery take it: each request
// runs off the main executor, one at a time in order, and its outcome comes back on the main executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/polish/outcome/polish_outcome.h"
#include "app/polish/polish_pipeline.h"
#include "app/runtime/executor.h"
#include "app/runtime/serial_job_runner.h"
#include "app/runtime/worker_threads.h"

namespace orvel::polish {

// Runs a blocking polisher one request at a time off the main executor (a model request may take a
// minute) and hands each outcome back on it. A worker runs on the background runner only while
// requests wait, so nothing idles for the quit to wait on; an outcome that arrives after the
// polisher is gone is dropped. What the polisher reads of the desktop is read by the caller, on the
// main executor, when the request is made: `snapshot` runs there and its answer is what `atRequest`
// gives the polisher's thread for that request.
class ThreadedTextPolisher final : public TextPolisher {
public:
    // The frontmost application when the request now running was made; set around each request,
    // read by the pipeline on the polisher's thread (none outside a request).
    class FrontmostAtRequest {
    public:
        const std::optional<std::string>& get() const { return value_; }
        // Whether that request's text goes into a password field.
        bool intoPasswordField() const { return intoPasswordField_; }

    private:
        friend class ThreadedTextPolisher;
        std::optional<std::string> value_;
        bool intoPasswordField_ = false;
    };

    // The blocking polisher's two entries, run on the polisher's thread: a whole dictation, and one
    // streamed sentence with the text already before it in the field.
    struct Blocking {
        std::function<PolishOutcome(const std::string& transcript)> whole;
        std::function<PolishOutcome(const std::string& sentence, const std::optional<std::string>& priorContext)>
            sentence;
        static Blocking of(std::shared_ptr<PolishPipeline> pipeline);
    };

    using Snapshot = std::function<std::optional<std::string>()>;
    ThreadedTextPolisher(Blocking polisher, runtime::Executor& main, runtime::BackgroundRunner background,
                         Snapshot snapshot = {},
                         std::shared_ptr<FrontmostAtRequest> atRequest = std::make_shared<FrontmostAtRequest>());
    // Requests not yet begun are dropped; one under way ends and its outcome is not delivered.
    ~ThreadedTextPolisher() override = default;
    void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) override;
    // Whether the focus is a password field, read on the main executor with each request.
    void setPasswordFieldSnapshot(std::function<bool()> snapshot) { passwordField_ = std::move(snapshot); }
    // One streamed sentence or finish piece, in the same line of requests as whole dictations.
    void polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                        std::function<void(PolishOutcome)> completion);

private:
    std::shared_ptr<const Blocking> blocking_;
    runtime::Executor& main_;
    Snapshot snapshot_;
    std::function<bool()> passwordField_;
    std::shared_ptr<FrontmostAtRequest> atRequest_;
    // Held by the polisher only: outcomes reach their completion while it lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // One request at a time, in order, each one's writes before the next's.
    runtime::SerialJobRunner requests_;
};

}  // namespace orvel::polish
