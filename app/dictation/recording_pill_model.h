// What the recording indicator draws, without a toolkit: the hover hint above the pill, the sizes
// per stage, the phase bars and their breathing, the progress fill, the problem bubble's actions,
// and the view state that pointer and stage changes move (hovered tile, entry, phase clock).
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/processing_progress.h"
#include "app/runtime/clock.h"

namespace orvel::dictation {

inline constexpr const char* kDiscardTileID = "xmark";
inline constexpr const char* kConfirmTileID = "checkmark";

struct RecordingPillHint {
    enum class Kind { none, escapeArmed, discard, escapeBlocked, confirm };
    enum class Alignment { leading, centre, trailing };
    Kind kind = Kind::none;
    std::string holder;  // escapeBlocked: the shortened name of the application holding secure input
    bool operator==(const RecordingPillHint&) const = default;

    static constexpr std::size_t kHolderLimit = 18;  // characters

    static RecordingPillHint current(bool isEscapeArmed, const std::optional<std::string>& hoveredButton,
                                     const std::optional<std::string>& secureInputHolder);
    // At most `limit` user-perceived characters: a longer text keeps limit - 1 of them, loses any
    // trailing whitespace, and ends in "…".
    static std::string shortened(const std::string& text, std::size_t limit);

    std::string text() const;
    Alignment alignment() const;
    // The width of the frame the tag sits in, centred in the 220-point row.
    double frameWidth() const;
};

struct PillSize {
    double width = 0;
    double height = 0;
    bool operator==(const PillSize&) const = default;
};

struct RecordingPillMetrics {
    static constexpr double kPillWidth = 112;
    static constexpr double kPillHeight = 30;
    static constexpr double kHintRowWidth = 220;
    static constexpr double kHintRowHeight = 16;
    static constexpr double kBubbleWidth = 280;
    static constexpr double kStackSpacing = 6;
    static constexpr double kWellWidth = 54;
    static constexpr double kWellHeight = 22;
    static constexpr double kBarsWidth = 46.5;
    static constexpr double kBarsHeight = 18;
    static constexpr double kTileSize = 22;
    static constexpr double kBarWidth = 2.5;
    static constexpr double kBarSpacing = 3;
    static constexpr int kBarCount = 9;
    static constexpr double kWaveformMaxHeight = 18;
    static constexpr double kGapAboveVisibleFrame = 12;  // the panel's bottom edge above the work area
    static constexpr double kTileHoverScale = 1.06;

    // The whole view: the pill alone, the hint row over it while listening, the close hint and the
    // bubble (of the given height) over it while a problem shows.
    static PillSize size(const DictationController::Stage& stage, double bubbleHeight);
};

// How long the indicator's small motions take; each eases out.
struct RecordingPillMotion {
    static constexpr std::chrono::milliseconds kEntry{180};
    static constexpr std::chrono::milliseconds kTileScale{120};
    // A hint tag fading in or out as the hovered tile or the armed Escape changes.
    static constexpr std::chrono::milliseconds kHintFade{100};
    // The close button's colours and its "Close" hint as the pointer enters or leaves it.
    static constexpr std::chrono::milliseconds kCloseHover{120};
};

// Where the panel goes: centred on the visible frame, its bottom edge 12 points above the frame's
// bottom (y grows downward).
struct PillRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PillRect&) const = default;
};
PillRect recordingPillOrigin(const PillRect& visibleFrame, const PillSize& panel);

struct PhaseBarsFrame {
    std::array<double, RecordingPillMetrics::kBarCount> heights{};
    double opacity = 1;
    bool operator==(const PhaseBarsFrame&) const = default;
};

// The nine bars in the well while starting, transcribing or polishing, `elapsed` seconds after the
// phase clock started: a breathing row while starting, a travelling wave otherwise; still with
// Reduce Motion.
PhaseBarsFrame phaseBars(DictationController::Stage::Kind stage, double elapsed, bool reduceMotion);

// The faint fill behind the phase bars, in points from the pill's left edge; none outside
// transcribing and polishing or without a timeline.
std::optional<double> progressFillWidth(const DictationController::Stage& stage,
                                        const std::optional<ProcessingProgress::Timeline>& timeline,
                                        runtime::WallTime now, bool reduceMotion);

// The bars' mask: the opacity each of the nine bars keeps at its centre.
double barMaskOpacity(int bar, bool dark);

struct ProblemBubbleAction {
    enum class Kind { openAccessibility, requestMicrophone, openMicrophoneSettings, copyOffered };
    Kind kind;
    std::string title;
    bool operator==(const ProblemBubbleAction&) const = default;
};

// The permission buttons under the problem message, Accessibility first (also when trusted if
// alwaysOfferAccessibility, as a review of the bubble shows every button).
std::vector<ProblemBubbleAction> problemBubbleActions(bool accessibilityTrusted, bool alwaysOfferAccessibility,
                                                      MicrophonePermissionStatus microphone);

// The view's own state, moved by pointer events and stage changes.
class RecordingPillViewState {
public:
    explicit RecordingPillViewState(runtime::WallTime createdAt) : phaseMotionStart_(createdAt) {}

    void appeared(const DictationController::Stage& stage, runtime::WallTime now);
    void stageChanged(const DictationController::Stage& before, const DictationController::Stage& after,
                      runtime::WallTime now);
    void pointerEntered(const std::string& tile, std::optional<std::string> secureInputHolder);
    void pointerLeft(const std::string& tile);
    void bubbleCloseHover(bool hovered) { bubbleCloseHovered_ = hovered; }
    void finishEntry() { entered_ = true; }

    bool entered() const { return entered_; }
    // True when the entry animation should (re)start: the pill appeared or left idle.
    bool entryPending() const { return entryPending_; }
    void takeEntry() { entryPending_ = false; }
    runtime::WallTime phaseMotionStart() const { return phaseMotionStart_; }
    const std::optional<std::string>& hoveredButton() const { return hoveredButton_; }
    const std::optional<std::string>& secureInputHolder() const { return secureInputHolder_; }
    bool bubbleCloseHovered() const { return bubbleCloseHovered_; }
    double phaseElapsed(runtime::WallTime now) const;

private:
    void startEntry();

    bool entered_ = false;
    bool entryPending_ = false;
    runtime::WallTime phaseMotionStart_;
    std::optional<std::string> hoveredButton_;
    std::optional<std::string> secureInputHolder_;
    bool bubbleCloseHovered_ = false;
};

}  // namespace orvel::dictation
