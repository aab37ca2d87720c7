#include "app/shell/wiring/wire_polish.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/polish/live_polish_sources.h"
#include "app/polish/polish_skip_rules.h"
#include "app/shared/settings_store.h"

namespace orvel {

struct ThreadedTextPolisher::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;

    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

namespace {
thread_local std::optional<std::string> tFrontmostAtRequest;
}  // namespace

const std::optional<std::string>& ThreadedTextPolisher::frontmostAtRequest() { return tFrontmostAtRequest; }

ThreadedTextPolisher::ThreadedTextPolisher(std::shared_ptr<polish::TextPolisher> pipeline, Executor& main,
                                           Snapshot snapshot)
    : pipeline_(std::move(pipeline)), main_(main), snapshot_(std::move(snapshot)), worker_(std::make_shared<Worker>()) {
    // Detached: a model request can outlast the application's quit by a minute, and the quit must
    // not wait for it (the staged recording is recovered at the next launch).
    std::thread([worker = worker_] { worker->run(); }).detach();
}

ThreadedTextPolisher::~ThreadedTextPolisher() {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stopping = true;
    }
    worker_->wake.notify_one();
}

void ThreadedTextPolisher::polish(const std::string& transcript, std::function<void(dictation::PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::lock_guard lock(worker_->mutex);
    worker_->jobs.push_back([pipeline = pipeline_, main = &main_, transcript, frontmost = std::move(frontmost),
                             completion = std::move(completion)]() mutable {
        tFrontmostAtRequest = frontmost;
        auto outcome = std::make_shared<dictation::PolishOutcome>(toDictation(pipeline->polish(transcript)));
        tFrontmostAtRequest.reset();
        main->post([completion = std::move(completion), outcome] { completion(std::move(*outcome)); });
    });
    worker_->wake.notify_one();
}

void ThreadedTextPolisher::polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                                          std::function<void(polish::PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::lock_guard lock(worker_->mutex);
    worker_->jobs.push_back([pipeline = pipeline_, main = &main_, sentence, priorContext,
                             frontmost = std::move(frontmost), completion = std::move(completion)]() mutable {
        tFrontmostAtRequest = frontmost;
        auto* sentencePipeline = dynamic_cast<polish::PolishPipeline*>(pipeline.get());
        auto outcome = std::make_shared<polish::PolishOutcome>(
            sentencePipeline ? sentencePipeline->polish(sentence, priorContext) : pipeline->polish(sentence));
        tFrontmostAtRequest.reset();
        main->post([completion = std::move(completion), outcome] { completion(std::move(*outcome)); });
    });
    worker_->wake.notify_one();
}

dictation::PolishOutcome ThreadedTextPolisher::toDictation(polish::PolishOutcome outcome) {
    switch (outcome.kind) {
        case polish::PolishOutcome::Kind::accepted: return dictation::PolishOutcome::accepted(std::move(outcome.text));
        case polish::PolishOutcome::Kind::rejected:
            return dictation::PolishOutcome::rejected(std::move(outcome.text), std::move(outcome.reason));
        case polish::PolishOutcome::Kind::skipped: break;
    }
    return dictation::PolishOutcome::skipped(std::move(outcome.text));
}

PolishWiring PolishWiring::make(Executor& main, std::shared_ptr<engineclient::EngineClient> client,
                                std::shared_ptr<engineclient::SelfHealingEngineClient> selfHealing,
                                std::function<std::optional<std::string>()> frontmostBundleID, DeliveryLogWriter log) {
    polish::PolishComposition::Inputs in;
    in.standard = &Settings::standard();
    in.shared = &Settings::shared();
    in.engine = std::make_shared<polish::EnginePolishModel>(selfHealing);
    in.engineHasPolishBackend = [client] { return client->polishBackendConfigured(); };
    // The pipeline runs on the polisher's thread: it reads the frontmost application as it was when
    // the dictation was handed over (read on the main executor), never the desktop itself.
    in.frontmostBundleID = [] { return ThreadedTextPolisher::frontmostAtRequest(); };
    in.openDictionary = polish::LivePolishSources::dictionaryOpener();
    in.earlierDictations = polish::LivePolishSources::earlierDictations();
    in.isWordInAnyCasing = polish::LivePolishSources::isWordInAnyCasing();
    in.hasHanDictionaryEntry = polish::LivePolishSources::hasHanDictionaryEntry();
    in.log = log;

    PolishWiring wiring;
    wiring.built = polish::PolishComposition::build(std::move(in));
    wiring.threaded = std::make_shared<ThreadedTextPolisher>(wiring.built.pipeline, main, frontmostBundleID);
    wiring.polisher = wiring.threaded;
    SettingsStore* standard = &Settings::standard();
    wiring.isPolishEnabled = [frontmostBundleID, standard] {
        return !polish::PolishExclusionSettings::isExcluded(frontmostBundleID ? frontmostBundleID() : std::nullopt,
                                                             *standard);
    };
    return wiring;
}

}  // namespace orvel
