// The field watch after each delivery: for up to 300 s it reads the focused field back once a second,
// and when the watch ends (the field no longer holds the dictation, reads back empty, time is up, or
// the next delivery arrives) it hands the delivered text and the field's last text that still held it
// to the correction learner. Accepted corrections leave through `deliverCorrections`. Everything it
// needs of the world arrives as closures the composition root replaces; all of it runs on the main
// executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/delivery/delivery_desktop.h"
#include "app/learning/dictation_edit_learner.h"
#include "app/learning/punctuation_edit_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"

namespace orvel::learning {

// Why no watchable field was found.
enum class WatchRefusal { appChanged, windowTitleChanged, noFocusedElement, fieldWasEmpty, retentionGate };
std::string rawValue(WatchRefusal refusal);

class DictationEditObserver : public std::enable_shared_from_this<DictationEditObserver> {
public:
    static constexpr double kSamplingPeriodSeconds = 1.0;
    static constexpr double kWatchSeconds = 300.0;
    static constexpr double kMaxAgeSeconds = 1800.0;
    static constexpr std::size_t kMaxJoinedCharacters = 4000;
    static constexpr std::size_t kAlwaysHeldBelowTokens = 4;

    using ReadText = std::function<std::optional<std::string>(const delivery::ElementRef&)>;
    using ReadFrame = std::function<std::optional<delivery::ScreenFrame>(const delivery::ElementRef&)>;

    struct Pending {
        delivery::ElementRef element;
        std::string pasted;
        runtime::SteadyTime at;
        std::string app;
        std::optional<std::string> windowTitle;
        std::optional<std::string> lastAnchored;
        bool gateRefusedAResolvedRead = false;
    };

    // The watch's reach and its reports; the defaults keep it working alone (and learning nothing).
    struct Hooks {
        std::function<void()> onDeliveryUsedUp;
        std::function<delivery::ElementRef()> resolveFocusedElement = [] { return delivery::ElementRef{}; };
        std::function<std::string()> frontmostAppName = [] { return std::string("an unknown app"); };
        std::function<std::optional<std::string>()> frontmostWindowTitle = [] { return std::optional<std::string>{}; };
        std::function<bool()> isAccessibilityTrusted = [] { return false; };
        std::function<void(const std::vector<TermCorrection>&)> deliverCorrections = [](const auto&) {};
        std::function<std::set<std::string>()> knownTerms = [] { return std::set<std::string>{}; };
        LearnerEvidence evidence = defaultEvidence();
        std::function<void(const LearnerReport&, const std::string& app, const std::string& pasted,
                           const std::string& edited, bool sampled)>
            recordDiagnostics = [](const auto&, const auto&, const auto&, const auto&, bool) {};
        std::function<void(const std::vector<PunctuationEditLog::Edit>&, const std::string& app)>
            recordPunctuationEdits = [](const auto&, const auto&) {};
        // None: the process's delivery log.
        std::function<void(const std::string&)> logDelivery;
    };

    // The system readers come from the delivery layer; tests pass their own.
    static std::shared_ptr<DictationEditObserver> make(runtime::Executor& main, ReadText readFieldText,
                                                       ReadFrame readFieldFrame, Hooks hooks);

    void recordDelivery(const std::string& text);
    // The delivered text changed by the application's own hand (a polish swapped in, the rest of a
    // streamed dictation typed when its field came back): the watch starts over with the whole text
    // as its baseline, and the change itself is not taken for a correction.
    void restartWatch(const std::string& text);
    std::vector<TermCorrection> harvestCorrections();

    bool isWatching() const { return pending_.has_value(); }
    const std::optional<Pending>& pending() const { return pending_; }
    const std::optional<WatchRefusal>& lastWatchRefusal() const { return lastWatchRefusal_; }
    // The watched field's frame (X screen coordinates), refreshed while it still holds the dictation.
    const std::optional<delivery::ScreenFrame>& lastEditedFieldFrame() const { return lastEditedFieldFrame_; }

    // Whether a field text still holds the delivered text (a delivery of fewer than 4 tokens always does).
    static bool stillHolds(const std::string& baseline, const std::string& fieldText);
    // The punctuation-only edits of the delivery, read in the window of the field the report's
    // alignment chose; none without one.
    static std::optional<std::vector<PunctuationEditLog::Edit>> punctuationEdits(const std::string& pasted,
                                                                                 const std::string& edited,
                                                                                 const LearnerReport& report);
    // The share of `text`'s tokens matched in `fieldText`; 0 for a text without tokens.
    static double matchedShare(const std::string& text, const std::string& fieldText);

    static LearnerEvidence defaultEvidence();

private:
    DictationEditObserver(runtime::Executor& main, ReadText readFieldText, ReadFrame readFieldFrame, Hooks hooks);
    struct Join {
        std::string baseline;
        delivery::ElementRef element;
    };
    std::optional<Join> joinEarlier(const std::string& text, const std::string& app,
                                    const std::optional<std::string>& title, const delivery::ElementRef& found);
    void flush();
    void startSampling();
    void scheduleTick();
    bool tick();
    void finish();
    struct Resolved {
        delivery::ElementRef element;
        std::optional<std::string> text;
    };
    std::optional<Resolved> resolveElement();
    double secondsSince(runtime::SteadyTime at) const;
    void deliveryLine(const std::string& line) const;

    runtime::Executor& main_;
    ReadText readFieldText_;
    ReadFrame readFieldFrame_;
    Hooks hooks_;
    std::optional<WatchRefusal> lastWatchRefusal_;
    std::optional<Pending> pending_;
    runtime::TaskHandle sampler_;
    std::optional<delivery::ScreenFrame> lastEditedFieldFrame_;
    runtime::Logger log_{"com.orvelapp.orvel", "DictationEditObserver"};
};

}  // namespace orvel::learning
