// The recogniser bias source and its two companions, the context wait and the window-content cut.
#include "app/dictionary/dictionary_bias_source.h"

#include "app/dictionary/custom_vocabulary_service.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

// The line breaks are part of the match: the heading has to fill a line of its own, and the same
// words inside a sentence do not count.
constexpr const char* kWindowContentMarker = "\nWindow Content:\n";
constexpr const char* kNoTextDetected = "No text detected via OCR";

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& builtInBiasTerms() {
    static const std::vector<std::string> terms = {"Finanzamt",     "Anmeldung",      "Abmeldung",   "Kaution",
                                                   "Nebenkosten",   "Hausverwaltung", "Mietvertrag", "Kündigung",
                                                   "Bescheinigung", "Antrag"};
    return terms;
}

// Races the tasks against the deadline and answers true when the tasks have finished, false when
// the time ran out first. With no tasks it answers before returning, so callers must be ready for
// a completion that runs inside the call.
void ContextCaptureWait::settled(const screenreading::CaptureTasks& tasks, runtime::SteadyTime deadline,
                                 runtime::Executor& main, std::function<void(bool)> completion) {
    if (tasks.empty()) {
        completion(true);
        return;
    }
    // Lets the first answer win. The flag is set before the completion runs, so a call made from
    // inside it changes nothing. There is no lock, so the waiter and the timer must decide on the
    // same thread.
    struct Race {
        bool decided = false;
        std::function<void(bool)> completion;
        void decide(bool value) {
            if (decided) return;
            decided = true;
            auto done = std::move(completion);
            done(value);
        }
    };
    auto race = std::make_shared<Race>();
    race->completion = std::move(completion);
    // The waiter goes first, so tasks that have all ended win even when the deadline has passed.
    auto awaitFrom = std::make_shared<std::function<void(std::size_t)>>();
    *awaitFrom = [race, tasks, awaitFrom](std::size_t index) {
        // Passing the last index means that each task before it has reported its end.
        if (index == tasks.size()) {
            race->decide(true);
            *awaitFrom = nullptr;  // break the cycle
            return;
        }
        // Tasks are waited for one after another. This costs no extra time, since they are already
        // running and the total wait is that of the slowest.
        auto next = awaitFrom;
        tasks[index]->onFinish([next, index] {
            if (*next) (*next)(index + 1);
        });
    };
    auto start = *awaitFrom;
    start(0);
    // When the tasks have already settled the race, no timer is posted.
    if (race->decided) return;
    // A deadline in the past becomes a delay of zero, not a negative one.
    const auto remaining = std::max(deadline - main.clock().steadyNow(), runtime::SteadyTime::duration::zero());
    main.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(remaining), [race] { race->decide(false); });
}

// Returns the trimmed text after the first marker. "Title\nWindow Content:\n Hello " gives
// "Hello". No text, no marker, nothing after the marker or just the no-text notice gives nullopt,
// so that notice does not become vocabulary.
std::optional<std::string> ScreenBiasText::content(const std::optional<std::string>& screenText) {
    if (!screenText) return std::nullopt;
    const auto at = screenText->find(kWindowContentMarker);
    if (at == std::string::npos) return std::nullopt;
    std::string content = text::trim(screenText->substr(at + std::char_traits<char>::length(kWindowContentMarker)));
    if (content.empty() || content == kNoTextDetected) return std::nullopt;
    return content;
}

// --- DictionaryBiasSource ---------------------------------------------------------------------------------

DictionaryBiasSource::DictionaryBiasSource(Dependencies dependencies)
    : logger_(runtime::kShellSubsystem, "DictionaryBiasSource"),
      deps_(std::move(dependencies)),
      contextStore_(std::make_shared<screenreading::RecordingContextSnapshotStore>()) {}

// The source has to be owned by a shared pointer, because its background work calls
// weak_from_this. The delayed prewarm holds a weak reference and does nothing if the source has
// gone by then.
std::shared_ptr<DictionaryBiasSource> DictionaryBiasSource::make(Dependencies dependencies,
                                                                 std::optional<std::chrono::nanoseconds> prewarmAfter) {
    std::shared_ptr<DictionaryBiasSource> source(new DictionaryBiasSource(std::move(dependencies)));
    if (prewarmAfter) {
        std::weak_ptr<DictionaryBiasSource> weak = source;
        const auto delay = std::max(*prewarmAfter, std::chrono::nanoseconds::zero());
        source->deps_.mainExecutor->postAfter(delay, [weak] {
            if (auto self = weak.lock()) self->prewarmUsageOrder();
        });
    }
    return source;
}

std::shared_ptr<DictionaryStore> DictionaryBiasSource::openContainer(
    const std::optional<std::filesystem::path>& applicationDataFolder, const runtime::Logger& logger) {
    // Only the application opens its dictionary; tools and tests have no application data folder.
    if (!applicationDataFolder) return nullptr;
    return openContainerAt(DictionaryStoreLocation::storeURL(*applicationDataFolder), logger);
}

// Tries to open for writing, then for reading, and returns null only when both fail. Both log
// lines carry the error of the writing attempt.
std::shared_ptr<DictionaryStore> DictionaryBiasSource::openContainerAt(const std::filesystem::path& file,
                                                                       const runtime::Logger& logger) {
    auto opened = DictionaryStore::open(file);
    if (opened) return std::shared_ptr<DictionaryStore>(std::move(opened.value()));
    // Reading must not need a write: the rules and vocabulary apply whenever the file can be read.
    auto reading = DictionaryStore::openForReading(file);
    if (!reading) {
        logger.error("could not open dictionary store — dictation will be unbiased: " + opened.error().description());
        return nullptr;
    }
    logger.error("could not open dictionary store for writing (" + opened.error().description() +
                 "): it is read as it stands, changes wait until it can be written");
    return std::shared_ptr<DictionaryStore>(std::move(reading.value()));
}

// Acts when there is no store or a read-only one, and runs at the start of each composeBiasPrompt,
// so a dictionary that becomes writable is picked up without a restart. With no store at all, even
// a read-only one is accepted.
void DictionaryBiasSource::reopenStoreIfReadOnly() {
    if (!deps_.reopenStore || (deps_.store && !deps_.store->isReadOnly())) return;
    auto reopened = deps_.reopenStore();
    if (!reopened) return;
    // A read-only store stays in use until a writable one opens.
    if (!reopened->isReadOnly() || !deps_.store) deps_.store = std::move(reopened);
}

// Starts the context of a new dictation. The earlier tasks are cancelled and the stored texts
// emptied before the new tasks start, so that text from the previous dictation does not enter this
// prompt.
void DictionaryBiasSource::beginContextCapture() {
    cancelContextCapture();
    lastComposedBiasPrompt_.reset();
    contextStore_->updateSelectedText(std::nullopt);
    contextStore_->updateClipboardText(std::nullopt);
    contextStore_->updateScreenText(std::nullopt);
    // composeAwaitingContext measures its deadline from this moment, so it is taken before the
    // capture starts.
    captureStartedAt_ = deps_.mainExecutor->clock().steadyNow();
    contextWaitGaveUp_ = false;
    if (deps_.captureStarter) captureTasks_ = deps_.captureStarter(contextStore_);
}

// Leaves the captured texts in place. A later compose finds no tasks to wait for and goes on at
// once with what the snapshot holds.
void DictionaryBiasSource::cancelContextCapture() {
    for (auto& task : captureTasks_) task->cancel();
    captureTasks_.clear();
}

// Composes at once, without screen context, and fixes the word lists for this dictation. The later
// composes that wait for context reuse these lists and do not read the store again, so this call
// has to come first.
std::optional<std::string> DictionaryBiasSource::composeBiasPrompt() {
    reopenStoreIfReadOnly();
    if (!deps_.store) return std::nullopt;
    const auto entries = CustomVocabularyService::vocabularyEntriesNewestFirst(*deps_.store);
    auto [ordered, fresh] = orderedByUsage(entries);
    pressTimeVocabulary_ = std::move(ordered);
    pressTimeFresh_ = std::move(fresh);
    pressTimePinned_ = CustomVocabularyService::alwaysInjectedWords(*deps_.store);
    return compose(std::nullopt, true);
}

// Orders the words by use without holding up the key press for a full read of the history. While
// the cache is cold, it starts the background fill and orders with empty counts; later presses
// benefit once the fill has arrived.
std::pair<std::vector<std::string>, std::vector<std::string>> DictionaryBiasSource::orderedByUsage(
    const std::vector<VocabularyUsageOrder::Entry>& entries) {
    const runtime::WallTime now = deps_.mainExecutor->clock().now();
    std::vector<std::string> words;
    for (const auto& entry : entries) words.push_back(entry.word);
    UsageCounts counts;
    if (!usageCache_.isWarm()) {
        // The counts stay empty for this press even though the fill has been started.
        startUsagePrewarm(words);
    } else if (auto newest = deps_.history ? deps_.history->newestRowID()
                                           : history::HistoryResult<std::optional<std::int64_t>>(std::nullopt);
               newest && newest.value()) {
        // Only the rows since the last refresh, in small pages; new words are counted in the background.
        usageCache_.refresh(words, *newest.value(), pageReader(deps_.history), false);
        countNewWordsInBackground();
        // Copied after the refresh, so it includes the latest rows. Words still being counted in
        // the background are adopted by a later task and do not affect this press.
        counts = usageCache_.counts;
    }
    return {VocabularyUsageOrder::ordered(entries, counts, now), VocabularyUsageOrder::fresh(entries, counts, now)};
}

// Calls done on each path: at once without a store, otherwise through startUsagePrewarm.
void DictionaryBiasSource::prewarmUsageOrder(std::function<void()> done) {
    if (!deps_.store) {
        if (done) done();
        return;
    }
    std::vector<std::string> words;
    for (const auto& entry : CustomVocabularyService::vocabularyEntriesNewestFirst(*deps_.store))
        words.push_back(entry.word);
    startUsagePrewarm(words, std::move(done));
}

// Fills the usage cache once, away from the main executor. When the cache is warm, a fill is under
// way or there is no history, done runs immediately, so it does not prove that the cache is ready.
void DictionaryBiasSource::startUsagePrewarm(const std::vector<std::string>& words, std::function<void()> done) {
    if (usageCache_.isWarm() || usagePrewarmInFlight_ || !deps_.history) {
        if (done) done();
        return;
    }
    usagePrewarmInFlight_ = true;
    std::weak_ptr<DictionaryBiasSource> weak = weak_from_this();
    // The background task gets its own copies of the executor pointer and the history, so it
    // touches no member of the source. The executor is a plain pointer and must outlive the task.
    runtime::Executor* main = deps_.mainExecutor;
    deps_.runner([weak, main, history = deps_.history, words, done = std::move(done)]() mutable {
        // Filled as a local value and moved over in a main-executor task, so usageCache_ itself is
        // not touched from the background.
        VocabularyUsageCache filled;
        if (auto newest = history->newestRowID(); newest && newest.value())
            filled.refresh(words, *newest.value(), pageReader(history), true);
        main->post([weak, filled = std::move(filled), done = std::move(done)]() mutable {
            if (auto self = weak.lock()) {
                self->usagePrewarmInFlight_ = false;
                // A press that warmed the cache meanwhile keeps its own.
                if (filled.isWarm() && !self->usageCache_.isWarm()) self->usageCache_ = std::move(filled);
            }
            // Runs even when the source is gone or the history could not be read, so a waiting
            // caller is released.
            if (done) done();
        });
    });
}

// Counts words that joined the dictionary after the cache was filled. One count runs at a time;
// words added meanwhile wait for the next round.
void DictionaryBiasSource::countNewWordsInBackground() {
    if (newWordCountInFlight_ || usageCache_.uncounted.empty() || !usageCache_.newestRowID || !deps_.history) return;
    newWordCountInFlight_ = true;
    std::set<std::string> words = usageCache_.uncounted;
    // Fixes the last row this count covers. A press may refresh the cache to newer rows in the
    // meantime, so adopt receives the same bound along with the counts.
    const std::int64_t through = *usageCache_.newestRowID;
    std::weak_ptr<DictionaryBiasSource> weak = weak_from_this();
    runtime::Executor* main = deps_.mainExecutor;
    deps_.runner([weak, main, history = deps_.history, words = std::move(words), through]() mutable {
        auto counts = VocabularyUsageCache::countThrough(std::vector<std::string>(words.begin(), words.end()), through,
                                                         pageReader(history));
        main->post([weak, words = std::move(words), through, counts = std::move(counts)] {
            auto self = weak.lock();
            if (!self) return;
            // Must be cleared before the call below, which would otherwise return at its first
            // check.
            self->newWordCountInFlight_ = false;
            // An unreadable history leaves the words to the next press's try.
            if (!counts || !self->usageCache_.adopt(*counts, words, through, pageReader(self->deps_.history))) return;
            // Goes round again for words that became uncounted during this pass, and stops when
            // none are left.
            self->countNewWordsInBackground();
        });
    });
}

// The reader holds the history itself and not the source, so it can be used in the background
// after the source has gone.
VocabularyUsageCache::PageReader DictionaryBiasSource::pageReader(std::shared_ptr<history::HistoryStore> history) {
    return [history](int offset, int limit) -> std::optional<std::vector<VocabularyUsageCache::Row>> {
        auto rows = history->usageRowsNewestFirst(offset, limit);
        // A failed read gives nullopt, while a successful read without rows gives an empty page;
        // the cache can tell the two apart.
        if (!rows) return std::nullopt;
        std::vector<VocabularyUsageCache::Row> out;
        for (auto& row : rows.value()) out.emplace_back(row.id, std::move(row.text));
        return out;
    };
}

// Builds the prompt from the lists fixed by composeBiasPrompt plus the given context; an empty
// context counts as none.
std::optional<std::string> DictionaryBiasSource::compose(const std::optional<std::string>& contextText,
                                                         bool wholeDictionary) {
    const std::optional<std::string> context =
        contextText && !contextText->empty() ? contextText : std::optional<std::string>();
    ComposedBias composed = composer_.composeReportingOccupancy(pressTimeVocabulary_, pressTimePinned_, context,
                                                                builtInBiasTerms(), wholeDictionary, pressTimeFresh_);
    // Logged only when it differs from the last logged value, so repeated composes do not fill the
    // log.
    if (lastLoggedOccupancy_ != composed.occupancy) {
        lastLoggedOccupancy_ = composed.occupancy;
        if (deps_.deliveryLog) deps_.deliveryLog(composed.occupancy.logLine());
    }
    // An empty drop list is not remembered: if the same words are dropped, then none, then the
    // same again, the third compose logs nothing.
    if (!composed.dropped.empty() && composed.dropped != lastLoggedDrops_) {
        lastLoggedDrops_ = composed.dropped;
        if (deps_.deliveryLog)
            deps_.deliveryLog("bias dropped: " + DynamicContextComposer::dropDigest(composed.dropped));
    }
    return composed.text;
}

void DictionaryBiasSource::composeWholeDictionaryAwaitingContext(PromptCompletion completion) {
    composeAwaitingContext(true, std::move(completion));
}

void DictionaryBiasSource::composeFreshWordsAwaitingContext(PromptCompletion completion) {
    composeAwaitingContext(false, std::move(completion));
}

// Waits for the capture, joins the captured texts, composes with them, and keeps the prompt before
// handing it on. If no capture was ever begun, the deadline counts from this call.
void DictionaryBiasSource::composeAwaitingContext(bool wholeDictionary, PromptCompletion completion) {
    runtime::Executor& main = *deps_.mainExecutor;
    // The deadline belongs to the key press: a late call does not wait again.
    const runtime::SteadyTime deadline = captureStartedAt_.value_or(main.clock().steadyNow()) +
                                         std::chrono::duration_cast<runtime::SteadyTime::duration>(kContextWaitLimit);
    std::weak_ptr<DictionaryBiasSource> weak = weak_from_this();
    ContextCaptureWait::settled(
        captureTasks_, deadline, main, [weak, wholeDictionary, completion = std::move(completion)](bool settled) {
            auto self = weak.lock();
            if (!self) {
                // The caller still gets an answer when the source has gone, so it is not left
                // waiting.
                completion(std::nullopt);
                return;
            }
            // Several composes in one dictation can run out of time; the flag, cleared by
            // beginContextCapture, limits the notice to one.
            if (!settled && !self->contextWaitGaveUp_) {
                self->contextWaitGaveUp_ = true;
                if (self->deps_.deliveryLog)
                    self->deps_.deliveryLog(
                        "context: the screen was not read in time, the dictation goes on without it "
                        "(ticket 190)");
            }
            // Read after a timeout too: whatever has arrived by then is used, for example the
            // selected text while the screen is still being read.
            const screenreading::RecordingContextSnapshot& snapshot = self->contextStore_->snapshot();
            std::vector<std::string> parts;
            // Window content comes before the selection. The clipboard text in the snapshot is not
            // part of this context.
            if (auto content = ScreenBiasText::content(snapshot.screenText)) parts.push_back(*content);
            if (snapshot.selectedText) parts.push_back(*snapshot.selectedText);
            const std::string contextText = text::join(parts, "\n");
            std::optional<std::string> prompt = self->compose(
                contextText.empty() ? std::nullopt : std::optional<std::string>(contextText), wholeDictionary);
            // Everything in this block serves the log line; the prompt is already composed and
            // does not change.
            if (!contextText.empty()) {
                std::vector<std::string> dictionary = self->pressTimeVocabulary_;
                dictionary.insert(dictionary.end(), self->pressTimePinned_.begin(), self->pressTimePinned_.end());
                const ScreenCandidates c = DynamicContextComposer::screenCandidates(
                    contextText, std::set<std::string>(dictionary.begin(), dictionary.end()));
                const auto derived = DynamicContextComposer::screenDerivedTerms(contextText, dictionary);
                // Counts offered terms that occur anywhere in the prompt, so a term inside a
                // longer word counts as well. Without a prompt it stays 0.
                int fit = 0;
                if (prompt)
                    for (const auto& term : derived)
                        if (prompt->find(term) != std::string::npos) ++fit;
                // The line carries counts, not the words from the screen.
                self->logger_.notice(
                    "screen candidates: " + std::to_string(c.inDictionary) + " already in the dictionary, " +
                    std::to_string(c.capitalized + c.allCaps + c.other) + " not (" + std::to_string(c.capitalized) +
                    " capitalised, " + std::to_string(c.allCaps) + " all-caps, " + std::to_string(c.other) +
                    " other) from " + std::to_string(text::graphemeCount(contextText)) + " chars; " +
                    std::to_string(derived.size()) + " offered to the bias, " + std::to_string(fit) + " fit");
            }
            // Stored first, because the next line moves the prompt away and the completion may
            // already look at the stored one.
            self->lastComposedBiasPrompt_ = prompt;
            completion(std::move(prompt));
        });
}

}  // namespace orvel::dictionary
