#include "app/shell/wiring/wire_polish.h"

#include <deque>
#include <mutex>

#include "app/polish/system_polish_sources.h"
#include "app/polish/polish_skip_rules.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/settings_store.h"
#include "app/textcleanup/filler_word_manager.h"

namespace orvel::shell {

struct ThreadedTextPolisher::Worker {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;  // a worker is on the runner, or about to be
    bool stopping = false;

    // Runs the waiting requests in order, then ends; the next request starts another worker.
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (stopping || jobs.empty()) {
                    running = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

ThreadedTextPolisher::ThreadedTextPolisher(std::shared_ptr<polish::TextPolisher> pipeline, runtime::Executor& main,
                                           runtime::BackgroundRunner background, Snapshot snapshot,
                                           std::shared_ptr<FrontmostAtRequest> atRequest)
    : pipeline_(std::move(pipeline)),
      main_(main),
      snapshot_(std::move(snapshot)),
      atRequest_(std::move(atRequest)),
      background_(std::move(background)),
      worker_(std::make_shared<Worker>()) {}

ThreadedTextPolisher::~ThreadedTextPolisher() {
    // Requests not yet begun are dropped; one under way ends and its outcome is not delivered.
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
    worker_->jobs.clear();
}

void ThreadedTextPolisher::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back(std::move(job));
        if (worker_->running) return;
        worker_->running = true;
    }
    background_([worker = worker_] { worker->run(); });
}

namespace {

// Hands an outcome to the main executor; there it reaches `completion` only while the polisher lives.
template <class Outcome>
void deliver(runtime::Executor& main, const std::weak_ptr<void>& alive, std::function<void(Outcome)> completion,
             Outcome outcome) {
    main.post([alive, completion = std::move(completion), outcome = std::make_shared<Outcome>(std::move(outcome))] {
        if (alive.lock()) completion(std::move(*outcome));
    });
}

// The user's filler words for the preparation: the manager over the settings is made at the first
// preparation, which reads the stored list once and keeps it.
class LazyFillerWords {
public:
    explicit LazyFillerWords(runtime::SettingsStore& settings) : settings_(settings) {}
    std::vector<std::string> words() {
        std::call_once(made_, [this] { manager_.emplace(settings_); });
        return manager_->fillerWords();
    }

private:
    runtime::SettingsStore& settings_;
    std::once_flag made_;
    std::optional<textcleanup::FillerWordManager> manager_;
};

}  // namespace

void ThreadedTextPolisher::polish(const std::string& transcript,
                                  std::function<void(dictation::PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::weak_ptr<void> alive = alive_;
    // Requests run one at a time: the worker's queue orders each one's writes before the next's.
    enqueue([pipeline = pipeline_, main = &main_, atRequest = atRequest_, alive, transcript,
             frontmost = std::move(frontmost), completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        auto outcome = toDictation(pipeline->polish(transcript));
        atRequest->value_.reset();
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
}

void ThreadedTextPolisher::polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                                          std::function<void(polish::PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::weak_ptr<void> alive = alive_;
    enqueue([pipeline = pipeline_, main = &main_, atRequest = atRequest_, alive, sentence, priorContext,
             frontmost = std::move(frontmost), completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        auto* sentencePipeline = dynamic_cast<polish::PolishPipeline*>(pipeline.get());
        auto outcome = sentencePipeline ? sentencePipeline->polish(sentence, priorContext) : pipeline->polish(sentence);
        atRequest->value_.reset();
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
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

PolishWiring PolishWiring::make(runtime::Executor& main, std::shared_ptr<engineclient::EngineClient> client,
                                std::shared_ptr<engineclient::SelfHealingEngineClient> selfHealing,
                                std::function<std::optional<std::string>()> frontmostBundleID,
                                std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                std::shared_ptr<history::PolishRequestLog> requests, runtime::DeliveryLogWriter log,
                                runtime::BackgroundRunner background, runtime::SettingsStore& defaults,
                                runtime::SettingsStore& sharedSuite) {
    polish::PolishComposition::Inputs in;
    in.standard = &defaults;
    in.shared = &sharedSuite;
    in.engine = std::make_shared<polish::EnginePolishModel>(selfHealing);
    in.engineHasPolishBackend = [client] { return client->polishBackendConfigured(); };
    // The pipeline runs on the polisher's thread: it reads the frontmost application as it was when
    // the dictation was handed over (read on the main executor), never the desktop itself.
    const auto atRequest = std::make_shared<ThreadedTextPolisher::FrontmostAtRequest>();
    in.frontmostBundleID = [atRequest] { return atRequest->get(); };
    in.openDictionary =
        polish::SystemPolishSources::dictionaryOpener(runtime::AppSupportLocation::applicationDataFolder());
    in.earlierDictations = polish::SystemPolishSources::earlierDictations();
    in.isWordInAnyCasing = polish::SystemPolishSources::isWordInAnyCasing(lexicon);
    in.hasHanDictionaryEntry = polish::SystemPolishSources::hasHanDictionaryEntry(lexicon);
    in.lexicon = lexicon;
    in.fillerWords = [fillers = std::make_shared<LazyFillerWords>(*in.standard)] { return fillers->words(); };
    // Who wrote the transcript being prepared, as the engine's reply to it said: the English
    // recogniser's "um" is a filler whatever languages the user speaks, a server's may be a word.
    in.englishRecogniserWrote = [client] { return client->englishRecogniserWrote(); };
    in.requestLog = std::move(requests);
    in.log = log;

    PolishWiring wiring;
    wiring.built = polish::PolishComposition::build(std::move(in));
    wiring.threaded = std::make_shared<ThreadedTextPolisher>(wiring.built.pipeline, main, std::move(background),
                                                             frontmostBundleID, atRequest);
    wiring.polisher = wiring.threaded;
    runtime::SettingsStore* standard = &defaults;
    wiring.isPolishEnabled = [frontmostBundleID, standard] {
        return !polish::PolishExclusionSettings::isExcluded(frontmostBundleID ? frontmostBundleID() : std::nullopt,
                                                            *standard);
    };
    return wiring;
}

}  // namespace orvel::shell
