// The polish pipeline as the application runs it: built once over the engine and the system
// dictionary, history and lexicon readers, and handed to dictation control, the audio import, the
// launch recovery and retranscribe as one threaded polisher.
#pragma once

#include <functional>
#include <memory>

#include "app/dictation/text_polisher.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/self_healing_engine_client.h"
#include "app/history/polish_request_log.h"
#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_composition.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::shell {

// Runs a blocking polisher one request at a time off the main executor (a model request may take a
// minute) and hands each outcome back on it. A worker runs on the background runner only while
// requests wait, so nothing idles for the quit to wait on; an outcome that arrives after the
// polisher is gone is dropped. What the polisher reads of the
// desktop is read by the caller, on the main executor, when the request is made: `snapshot` runs
// there and its answer is what `atRequest` gives the polisher's thread for that request.
class ThreadedTextPolisher final : public dictation::TextPolisher {
public:
    // The frontmost application when the request now running was made; set around each request,
    // read by the pipeline on the polisher's thread (none outside a request).
    class FrontmostAtRequest {
    public:
        const std::optional<std::string>& get() const { return value_; }

    private:
        friend class ThreadedTextPolisher;
        std::optional<std::string> value_;
    };

    using Snapshot = std::function<std::optional<std::string>()>;
    ThreadedTextPolisher(std::shared_ptr<polish::TextPolisher> polisher, runtime::Executor& main,
                         runtime::BackgroundRunner background, Snapshot snapshot = {},
                         std::shared_ptr<FrontmostAtRequest> atRequest = std::make_shared<FrontmostAtRequest>());
    ~ThreadedTextPolisher() override;
    void polish(const std::string& transcript, std::function<void(dictation::PolishOutcome)> completion) override;
    // One streamed sentence or finish piece with the text already before it in the field, in the
    // same line of requests as whole dictations.
    void polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                        std::function<void(polish::PolishOutcome)> completion);

    static dictation::PolishOutcome toDictation(polish::PolishOutcome outcome);

private:
    struct Worker;
    std::shared_ptr<polish::TextPolisher> pipeline_;
    runtime::Executor& main_;
    Snapshot snapshot_;
    std::shared_ptr<FrontmostAtRequest> atRequest_;
    runtime::BackgroundRunner background_;
    std::shared_ptr<Worker> worker_;
    // Held by the polisher only: outcomes reach their completion while it lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    void enqueue(std::function<void()> job);
};

struct PolishWiring {
    polish::PolishComposition::Built built;
    std::shared_ptr<dictation::TextPolisher> polisher;
    std::shared_ptr<ThreadedTextPolisher> threaded;  // the same polisher, for streamed sentences
    // The frontmost-application polish switch, shared by the pipeline and the controller.
    std::function<bool()> isPolishEnabled;

    // `lexicon` answers the preparation's word questions; `requests` is where each polish request is
    // parked for the history writers.
    static PolishWiring make(runtime::Executor& main, std::shared_ptr<engineclient::EngineClient> client,
                             std::shared_ptr<engineclient::SelfHealingEngineClient> selfHealing,
                             std::function<std::optional<std::string>()> frontmostBundleID,
                             std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                             std::shared_ptr<history::PolishRequestLog> requests, runtime::DeliveryLogWriter log,
                             runtime::BackgroundRunner background, runtime::SettingsStore& defaults,
                             runtime::SettingsStore& sharedSuite);
};

}  // namespace orvel::shell
