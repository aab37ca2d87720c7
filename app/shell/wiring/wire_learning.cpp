/*
 * Builds the road from a delivered text to a learned dictionary term. The edit observer is told of
 * each delivery, reads the focused field through the hooks set here and hands corrections to the
 * harvest coordinator, which works on the dictionary and announces through the banner queue; a
 * retry follows up on corrections still kept. Closures that need the wiring hold it weakly and do
 * nothing, or give a neutral answer, once it is gone. make comes first; attach then ties the
 * banners to the dictation's stage and, given a window factory, creates their window.
 */
#include "app/shell/wiring/wire_learning.h"

#include "app/delivery/focused_text_field.h"
#include "app/dictionary/custom_vocabulary_service.h"
#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/history/sqlite_history_store.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/learner_word_tests.h"
#include "app/learning/punctuation_edit_log.h"
#include "app/learning/taught_spellings.h"

namespace orvel::shell {

using learning::DictationEditObserver;
using learning::LearnedTermHarvestCoordinator;
using learning::LearnerDiagnosticsLog;

namespace {

// Opens the store anew at each call, so a caller sees its present content; null when it cannot be
// opened, which callers must check.
std::shared_ptr<dictionary::DictionaryStore> openStore(const std::filesystem::path& url) {
    auto opened = dictionary::DictionaryStore::open(url);
    if (!opened) return nullptr;
    return std::shared_ptr<dictionary::DictionaryStore>(std::move(opened.value()));
}

// A failed count reads as 0, so an unreadable history looks the same as a text that never
// occurred.
std::int64_t occurrences(const std::string& text, const std::filesystem::path& history) {
    auto count = history::SQLiteHistoryStore::occurrenceCount(text, history);
    return count ? count.value() : 0;
}

}  // namespace

// The order of the steps matters: the announcer shows through banner_, the retry is built over
// writer_, and the observer's hooks use both. The lexicon must not be null, since the word test
// dereferences it unchecked, and defaults and notifications are passed on as bare pointers, so
// they must outlive what is built here.
std::shared_ptr<LearningWiring> LearningWiring::make(runtime::Executor& main, delivery::DeliveryContext context,
                                                     Stores stores, const runtime::SettingsStore& defaults,
                                                     runtime::NotificationCenter& notifications,
                                                     std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                                     runtime::DeliveryLogWriter log,
                                                     std::function<void()> deliveryUsedUp) {
    std::shared_ptr<LearningWiring> wiring(new LearningWiring(main));
    wiring->log_ = log;
    std::weak_ptr<LearningWiring> weak = wiring;

    // The application-wide banner queue; every decision goes to the delivery log.
    // Banners wait while the test that holdBannersWhile() gives answers busy.
    termbanner::ShellLearnedTermBannerState::Hooks bannerHooks;
    // Until a busy test is set, or once the wiring is gone, the answer is false and banners are
    // not held.
    bannerHooks.isHeldWhileBusy = [weak] {
        auto self = weak.lock();
        return self && self->bannersHeldWhile_ && self->bannersHeldWhile_();
    };
    bannerHooks.eventSink = [log](const std::string& event) { log("banner " + event); };
    wiring->banner_ = termbanner::ShellLearnedTermBannerState::make(main, kBannerDisplayTime, std::move(bannerHooks));

    auto announcer = learning::LearnedTermAnnouncer::gated(
        &defaults,
        [weak](const std::string& title, const std::string& label, std::function<void()> undo) {
            if (auto self = weak.lock()) self->banner_->show(title, label, std::move(undo));
        },
        log);
    const auto isOrdinaryWord = [lexicon](const std::string& word) { return lexicon->isOrdinaryWord(word); };
    LearnedTermHarvestCoordinator::Reach reach;
    reach.deliveryLog = log;
    reach.notificationCenter = &notifications;
    reach.taughtSpellingsURL = [url = stores.taughtSpellings] { return url; };
    wiring->writer_ = std::make_shared<LearnedTermHarvestCoordinator>(
        std::make_shared<dictionary::LiveDictionaryWriteGate>(stores.dictionary), announcer,
        [url = stores.dictionary] { return openStore(url); }, isOrdinaryWord,
        [history = stores.history, log = stores.diagnostics](const std::string& original,
                                                             const std::string& corrected) {
            // The pair's order counts: first the earlier accepted corrections of this same
            // original and corrected text, then how often the original occurs in the history.
            return std::make_pair(LearnerDiagnosticsLog::priorAcceptedCorrections(original, corrected, log),
                                  occurrences(original, history));
        },
        std::move(reach));
    wiring->retry_ = learning::KeptCorrectionsRetry::make(
        main, learning::KeptCorrectionsRetry::Hooks::system(wiring->writer_, stores.dictionary, log));
    // What the last run could not write is written on the first turn of this one.
    if (!stores.keptCorrections.empty()) {
        // A count of 0 is false here, so with nothing kept from before there is no log line and no
        // posted turn.
        if (const auto earlier = wiring->writer_->keepAcrossRuns(stores.keptCorrections)) {
            log("learning: " + std::to_string(earlier) + " correction(s) kept from the last run, writing them");
            main.post([weak] {
                auto self = weak.lock();
                if (!self) return;
                self->writer_->retryPending();
                // Comes after the direct attempt, so the retry concerns only what that attempt
                // left behind.
                self->retry_->startWhileKept();
            });
        }
    }

    // The field watch reads through the delivery layer, within its messaging limit.
    DictationEditObserver::Hooks hooks;
    hooks.logDelivery = log;
    hooks.onDeliveryUsedUp = std::move(deliveryUsedUp);
    // Both conditions must hold; where the desktop is not acted on, the accessibility question is
    // not even asked.
    hooks.isAccessibilityTrusted = [context] {
        return context.desktop->actsOnDesktop() && context.desktop->isAccessibilityTrusted();
    };
    hooks.resolveFocusedElement = [context] {
        // Set before each lookup, so that finding the element already runs under the limit.
        context.desktop->setMessagingTimeout(delivery::FocusedTextField::kMessagingTimeoutSeconds);
        return delivery::FocusedTextField::element(context);
    };
    hooks.frontmostAppName = [context] {
        // No frontmost application and one with an empty name give the same placeholder, so the
        // name is never empty.
        auto app = context.desktop->frontmostApplication();
        return app && !app->localizedName.empty() ? app->localizedName : std::string("an unknown app");
    };
    hooks.frontmostWindowTitle = [context] { return delivery::FocusedTextField::frontmostWindowTitle(context); };
    // Reads the dictionary at each call, so terms learned during this run are included. A store
    // that cannot be opened gives an empty set, and then no term counts as known.
    hooks.knownTerms = [url = stores.dictionary] {
        std::set<std::string> terms;
        if (auto store = openStore(url))
            for (auto& word : dictionary::CustomVocabularyService::vocabularyWords(*store))
                terms.insert(std::move(word));
        return terms;
    };
    hooks.evidence.historyOccurrences = [history = stores.history](const std::string& text) {
        return occurrences(text, history);
    };
    hooks.evidence.crossDeliveryTooDistantRejections = [log = stores.diagnostics](const std::string& original,
                                                                                  const std::string& corrected) {
        return LearnerDiagnosticsLog::priorTooDistantRejections(original, corrected, log);
    };
    hooks.evidence.isOrdinaryEnglishWord = learning::LearnerWordTests::isOrdinaryEnglishWord(lexicon);
    hooks.evidence.isOrdinaryHanWord = learning::LearnerWordTests::isOrdinaryHanWord(lexicon);
    hooks.evidence.priorCommonTriggerRefusals = [log = stores.diagnostics](const std::string& original,
                                                                           const std::string& corrected) {
        return LearnerDiagnosticsLog::priorCommonTriggerRefusals(original, corrected, log);
    };
    hooks.recordDiagnostics = [log = stores.diagnostics](const learning::LearnerReport& report, const std::string& app,
                                                         const std::string& pasted, const std::string& edited,
                                                         bool sampled) {
        const auto entry =
            LearnerDiagnosticsLog::Entry::of(report, app, pasted, edited, sampled, std::chrono::system_clock::now());
        LearnerDiagnosticsLog::appendLine(entry.toJson(), log, LearnerDiagnosticsLog::kMaxBytes);
    };
    hooks.recordPunctuationEdits = [log = stores.punctuationEdits](
                                       const std::vector<learning::PunctuationEditLog::Edit>& edits,
                                       const std::string& app) {
        learning::PunctuationEditLog::record(edits, app, std::chrono::system_clock::now(), log);
    };
    // An empty list stops here and touches neither the writer nor the retry. Otherwise the harvest
    // runs first, because the retry is there for the corrections it had to keep.
    hooks.deliverCorrections = [weak](const std::vector<learning::TermCorrection>& corrections) {
        auto self = weak.lock();
        if (!self || corrections.empty()) return;
        self->writer_->harvest(corrections);
        self->retry_->startWhileKept();
    };
    auto observer = DictationEditObserver::make(
        main, [](const delivery::ElementRef& e) { return delivery::FocusedTextField::string(e); },
        [](const delivery::ElementRef& e) { return delivery::FocusedTextField::screenFrame(e); }, std::move(hooks));
    wiring->observer_ = observer;
    return wiring;
}

// Needs a wiring that make has returned, since observer_ is set in its last step.
void LearningWiring::recordDelivery(const std::string& text) { observer_->recordDelivery(text); }

// The recorder may outlive the wiring: a text that arrives afterwards is dropped silently.
std::function<void(const std::string&)> LearningWiring::deliveryRecorder(std::weak_ptr<LearningWiring> learning) {
    return [learning = std::move(learning)](const std::string& text) {
        if (auto strong = learning.lock()) strong->recordDelivery(text);
    };
}

// Replaces any earlier test; an empty function means banners are no longer held. The hook from
// make reads this member at each call, so the change takes effect at once.
void LearningWiring::holdBannersWhile(std::function<bool()> busy) { bannersHeldWhile_ = std::move(busy); }

void LearningWiring::dictationBecameIdle() { banner_->flushPending(); }

// Needs a non-null controller and a wiring owned by a shared_ptr, as weak_from_this would
// otherwise give an empty pointer and the callbacks would do nothing. The busy test is set before
// the stage observer and the first flush, so both already work with it.
void LearningWiring::attach(const std::shared_ptr<dictation::DictationController>& controller,
                            MakeBannerWindow makeWindow, std::function<double()> pillHeight) {
    using Stage = dictation::DictationController::Stage;
    std::weak_ptr<LearningWiring> weak = weak_from_this();
    std::weak_ptr<dictation::DictationController> weakController = controller;
    // Every stage but idle counts as busy, a problem included.
    holdBannersWhile([weakController] {
        // A controller that is gone counts as not busy, so its end cannot hold banners back for
        // good.
        auto strong = weakController.lock();
        return strong && !strong->stage().is(Stage::Kind::idle);
    });
    stageToken_ = controller->addStageObserver([weak](const Stage&, const Stage& now) {
        if (!now.is(Stage::Kind::idle)) return;
        if (auto self = weak.lock()) self->dictationBecameIdle();
    });
    // A controller that is already idle gets its flush here, without waiting for a later change of
    // stage.
    if (controller->stage().is(Stage::Kind::idle)) dictationBecameIdle();
    // Without a factory the stage handling above still applies, and a window from an earlier call
    // stays as it was.
    if (!makeWindow) return;

    window_.reset();  // the earlier coordinator lets go of the state before the new one follows it
    window_ = std::make_unique<termbanner::LearnedTermBannerCoordinator>(
        banner_,
        [pillHeight] {
            // Asked anew at each call. A missing callback, 0 or a negative height gives the
            // default, while a height of 40 is used as it is.
            const double height = pillHeight ? pillHeight() : 0;
            return height > 0 ? height : kDefaultPillHeight;
        },
        [weak]() -> std::optional<delivery::ScreenFrame> {
            // The frame comes from the observer's last edited field at the time of the call; there
            // may be none.
            auto self = weak.lock();
            return self ? self->observer_->lastEditedFieldFrame() : std::nullopt;
        },
        std::move(makeWindow), log_);
}

}  // namespace orvel::shell
