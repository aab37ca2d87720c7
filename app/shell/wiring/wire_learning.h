// The learning road of the root: the field watch after each paste with its hooks into the stores and
// logs, the learned-term writer behind the dictionary's write gate, the application-wide banner
// state (held back while a dictation runs, flushed when it is idle) and its floating window. While
// another process holds the dictionary's instance lock, kept corrections wait; the lock is tried
// every few seconds and, once it is ours, they are written. Kept corrections also wait in a private
// file, so that the next launch writes what a quit left unwritten.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/delivery/delivery_desktop.h"
#include "app/dictation/dictation_controller.h"
#include "app/learning/dictation_edit_observer.h"
#include "app/learning/kept_corrections_retry.h"
#include "app/learning/learned_term_harvest.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/termbanner/learned_term_banner_coordinator.h"
#include "app/termbanner/learned_term_banner_state.h"

namespace orvel::shell {

class LearningWiring : public std::enable_shared_from_this<LearningWiring> {
public:
    static constexpr auto kBannerDisplayTime = std::chrono::seconds(10);
    static constexpr double kDefaultPillHeight = 30;

    // The toolkit's banner window for one banner.
    using MakeBannerWindow = termbanner::LearnedTermBannerCoordinator::MakeWindow;

    struct Stores {
        std::filesystem::path dictionary;
        std::filesystem::path history;
        // Where kept corrections outlast a quit; empty: in memory only.
        std::filesystem::path keptCorrections;
        // The learner's diagnostics log, which is also its memory across deliveries, and the
        // punctuation-edit log beside it, both in the root's data folder.
        std::filesystem::path diagnostics;
        std::filesystem::path punctuationEdits;
        // The spellings taught from corrections; none: nothing taught is written.
        std::optional<std::filesystem::path> taughtSpellings;
    };

    // `lexicon` answers the learner's and the rule harvest's word questions; the writer tells the
    // dictionary's changes on `notifications` (which outlives the wiring); `deliveryUsedUp` hears
    // when a watch ends by itself (the delivery was used up).
    static std::shared_ptr<LearningWiring> make(runtime::Executor& main, delivery::DeliveryContext context,
                                                Stores stores, const runtime::SettingsStore& defaults,
                                                runtime::NotificationCenter& notifications,
                                                std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                                runtime::DeliveryLogWriter log,
                                                std::function<void()> deliveryUsedUp = {});

    // After each paste into a text field.
    void recordDelivery(const std::string& text);
    // The pasters' hook: hands a delivered text on while the learning road lives.
    static std::function<void(const std::string&)> deliveryRecorder(std::weak_ptr<LearningWiring> learning);
    // The banner is held while the controller is not idle and shown when it returns to idle; the
    // window (when the toolkit gives one) follows the banner state.
    void attach(const std::shared_ptr<dictation::DictationController>& controller, MakeBannerWindow makeWindow,
                std::function<double()> pillHeight);

    // The two halves of the controller's part, on their own: banners wait while `busy` answers
    // true, and the held one shows when dictation becomes idle.
    void holdBannersWhile(std::function<bool()> busy);
    void dictationBecameIdle();

    const std::shared_ptr<learning::DictationEditObserver>& observer() const { return observer_; }
    const std::shared_ptr<learning::LearnedTermHarvestCoordinator>& writer() const { return writer_; }
    const std::shared_ptr<termbanner::ShellLearnedTermBannerState>& banner() const { return banner_; }

private:
    LearningWiring(runtime::Executor& main) : main_(main) {}

    runtime::Executor& main_;
    runtime::DeliveryLogWriter log_;
    std::shared_ptr<learning::DictationEditObserver> observer_;
    std::shared_ptr<learning::LearnedTermHarvestCoordinator> writer_;
    std::shared_ptr<termbanner::ShellLearnedTermBannerState> banner_;
    // The controller is built after the banner state, so the banner asks through here.
    std::function<bool()> bannersHeldWhile_;
    std::unique_ptr<termbanner::LearnedTermBannerCoordinator> window_;
    std::uint64_t stageToken_ = 0;
    std::shared_ptr<learning::KeptCorrectionsRetry> retry_;
};

}  // namespace orvel::shell
