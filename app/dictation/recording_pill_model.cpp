/*
 * Turns a dictation stage, pointer events and the current time into plain values a view can draw:
 * hint text, sizes, bar heights, opacities and button lists. The free functions and static methods
 * keep no state and take all their input as arguments. What must survive between frames sits in
 * the view state, which stage changes and pointer events update. Its elapsed phase time has the
 * form the bar animation expects, and its hovered tile the form the hint choice expects.
 */
#include "app/dictation/recording_pill_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

namespace {

using Kind = DictationController::Stage::Kind;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Starting counts here but not as processing, because it has bars but no progress fill.
bool showsPhaseBars(Kind kind) {
    return kind == Kind::starting || kind == Kind::transcribing || kind == Kind::polishing;
}

bool isProcessing(Kind kind) { return kind == Kind::transcribing || kind == Kind::polishing; }

}  // namespace

// Order sets the priority: an armed Escape hides whatever hint the hovered tile would give. The
// secure input holder matters only over the discard tile, and an empty name counts as no holder,
// so the hint never names a blank application.
RecordingPillHint RecordingPillHint::current(bool isEscapeArmed, const std::optional<std::string>& hoveredButton,
                                             const std::optional<std::string>& secureInputHolder) {
    if (isEscapeArmed) return {Kind::escapeArmed, {}};
    if (hoveredButton == kDiscardTileID) {
        if (secureInputHolder && !secureInputHolder->empty())
            return {Kind::escapeBlocked, shortened(*secureInputHolder, kHolderLimit)};
        return {Kind::discard, {}};
    }
    if (hoveredButton == kConfirmTileID) return {Kind::confirm, {}};
    return {};
}

// Counts graphemes instead of bytes, so a cut can't split an accented letter or an emoji. With
// limit 18, a 20-character name keeps 17 characters plus the ellipsis, while one of exactly 18
// comes back untouched.
std::string RecordingPillHint::shortened(const std::string& text, std::size_t limit) {
    auto characters = text::graphemes(text);
    if (characters.size() <= limit) return text;
    characters.resize(limit > 0 ? limit - 1 : 0);
    std::string prefix;
    for (const auto& character : characters) prefix += character;
    return text::trimEnd(prefix) + "…";
}

std::string RecordingPillHint::text() const {
    switch (kind) {
        case Kind::none: return {};
        case Kind::escapeArmed: return text::tx("Press Esc again to discard");
        case Kind::discard: return text::tx("Discard");
        case Kind::escapeBlocked: return text::fill(text::tx("Esc blocked by {0}"), {holder});
        case Kind::confirm: return text::tx("Confirm");
    }
    return {};
}

RecordingPillHint::Alignment RecordingPillHint::alignment() const {
    switch (kind) {
        case Kind::discard: return Alignment::leading;
        case Kind::confirm: return Alignment::trailing;
        default: return Alignment::centre;
    }
}

// The two tile hints use a frame as wide as the pill, so their leading and trailing alignment
// lines up with the pill's ends. Centred in the 220-point row, that frame leaves (220 - 112) / 2 =
// 54 points on either side.
double RecordingPillHint::frameWidth() const {
    return kind == Kind::discard || kind == Kind::confirm ? RecordingPillMetrics::kPillWidth
                                                          : RecordingPillMetrics::kHintRowWidth;
}

// Listening gives 16 + 6 + 30 = 52 points of height. A problem adds the bubble and a second gap,
// so a 100-point bubble gives 158. Other stages ignore bubbleHeight.
PillSize RecordingPillMetrics::size(const DictationController::Stage& stage, double bubbleHeight) {
    switch (stage.kind) {
        case Kind::listening: return {kHintRowWidth, kHintRowHeight + kStackSpacing + kPillHeight};
        case Kind::problem:
            return {kBubbleWidth, kHintRowHeight + kStackSpacing + bubbleHeight + kStackSpacing + kPillHeight};
        default: return {kPillWidth, kPillHeight};
    }
}

// For a 1920 by 1080 frame at 0,0 and a 112 by 30 panel, this gives x = 960 - 56 = 904 and y =
// 1080 - 12 - 30 = 1038. A taller panel grows upward, because its bottom edge stays fixed.
PillRect recordingPillOrigin(const PillRect& visibleFrame, const PillSize& panel) {
    const double midX = visibleFrame.x + visibleFrame.width / 2;
    const double bottom = visibleFrame.y + visibleFrame.height;
    return {midX - panel.width / 2, bottom - RecordingPillMetrics::kGapAboveVisibleFrame - panel.height, panel.width,
            panel.height};
}

PhaseBarsFrame phaseBars(Kind stage, double elapsed, bool reduceMotion) {
    PhaseBarsFrame frame;
    const double e = std::max(0.0, elapsed);
    if (stage == Kind::starting) {
        frame.heights.fill(4);
        // The cosine starts at its peak, so opacity begins at 1, falls to 0.35 after 0.8 s and is
        // back at 1 after 1.6 s.
        frame.opacity = reduceMotion ? 1 : 0.35 + 0.65 * (0.5 + 0.5 * std::cos(kTwoPi * e / 1.6));
        return frame;
    }
    if (reduceMotion) {
        frame.heights.fill(8);
        return frame;
    }
    // Ramps the wave up over the first 0.3 s. At zero elapsed each bar is 4 high, the same as in
    // the starting row, so the change of stage shows no jump in height.
    const double r = std::min(e / 0.3, 1.0);
    // Heights swing between 4 and 12 once every 1.2 s. Each bar trails its left neighbour by an
    // eighth of a cycle, which makes the wave travel right and puts the first and last bars in
    // step.
    for (int i = 0; i < RecordingPillMetrics::kBarCount; ++i)
        frame.heights[static_cast<std::size_t>(i)] = 4 + 8 * r * (0.5 + 0.5 * std::sin(kTwoPi * (e / 1.2 - i / 8.0)));
    return frame;
}

std::optional<double> progressFillWidth(const DictationController::Stage& stage,
                                        const std::optional<ProcessingProgress::Timeline>& timeline,
                                        runtime::WallTime now, bool reduceMotion) {
    if (!timeline || !isProcessing(stage.kind)) return std::nullopt;
    const double p = ProcessingProgress::position(
        *timeline, now, reduceMotion ? ProcessingProgress::Motion::reduced : ProcessingProgress::Motion::standard);
    // The clamp keeps the fill inside the pill: a position of 0.5 gives 56 points, and anything
    // above 1 stays at 112.
    return std::clamp(p, 0.0, 1.0) * RecordingPillMetrics::kPillWidth;
}

// Opacity falls off linearly from 1 at the middle bar, index 4, to the edge value at bars 0 and 8.
// In dark mode bar 2 is halfway out and gets 0.75 + 0.25 * 0.5 = 0.875.
double barMaskOpacity(int bar, bool dark) {
    const double edge = dark ? 0.75 : 0.72;
    const double centre = (RecordingPillMetrics::kBarCount - 1) / 2.0;
    const double closeness = 1 - std::abs(bar - centre) / centre;
    return edge + (1 - edge) * std::clamp(closeness, 0.0, 1.0);
}

std::vector<ProblemBubbleAction> problemBubbleActions(bool accessibilityTrusted, bool alwaysOfferAccessibility,
                                                      MicrophonePermissionStatus microphone) {
    std::vector<ProblemBubbleAction> actions;
    if (alwaysOfferAccessibility || !accessibilityTrusted)
        actions.push_back({ProblemBubbleAction::Kind::openAccessibility, text::tx("Turn On Accessibility")});
    switch (microphone) {
        // Linux reports only authorized or denied (no prompt exists); the shared model keeps the
        // other states, translated, for the tests that drive them.
        case MicrophonePermissionStatus::notDetermined:
            actions.push_back({ProblemBubbleAction::Kind::requestMicrophone, text::tx("Request Microphone Access")});
            break;
        case MicrophonePermissionStatus::denied:
            actions.push_back({ProblemBubbleAction::Kind::openMicrophoneSettings, text::tx("Open Sound Settings")});
            break;
        case MicrophonePermissionStatus::restricted:
        case MicrophonePermissionStatus::authorized: break;
    }
    return actions;
}

// Clears the finished flag along with raising the pending one, so a re-entry doesn't look already
// complete.
void RecordingPillViewState::startEntry() {
    entered_ = false;
    entryPending_ = true;
}

void RecordingPillViewState::appeared(const DictationController::Stage& stage, runtime::WallTime now) {
    if (showsPhaseBars(stage.kind)) phaseMotionStart_ = now;
    startEntry();
}

// Moving from transcribing to polishing keeps the phase clock, so the wave runs on without
// restarting its ramp. Entering starting resets it, as does entering processing from any other
// stage.
void RecordingPillViewState::stageChanged(const DictationController::Stage& before,
                                          const DictationController::Stage& after, runtime::WallTime now) {
    if (after.is(Kind::starting) || (isProcessing(after.kind) && !isProcessing(before.kind))) phaseMotionStart_ = now;
    bubbleCloseHovered_ = false;
    if (after.is(Kind::idle)) {
        entered_ = false;
        // Drops an entry nobody has taken yet, so going idle at once leaves no stale animation
        // request.
        entryPending_ = false;
    } else if (before.is(Kind::idle)) {
        startEntry();
    }
}

// The holder is a snapshot from the moment the pointer reached the discard tile. It stays after
// the pointer leaves, until the next entry there replaces it, possibly with none.
void RecordingPillViewState::pointerEntered(const std::string& tile, std::optional<std::string> secureInputHolder) {
    hoveredButton_ = tile;
    if (tile == kDiscardTileID) secureInputHolder_ = std::move(secureInputHolder);
}

void RecordingPillViewState::pointerLeft(const std::string& tile) {
    // When the pointer crosses tiles, the new tile's enter may arrive before the old one's leave.
    // Comparing names keeps that late leave from clearing the new hover.
    if (hoveredButton_ == tile) hoveredButton_.reset();
}

double RecordingPillViewState::phaseElapsed(runtime::WallTime now) const {
    // Wall time can be set back, so a negative difference is held at zero.
    return std::max(0.0, std::chrono::duration<double>(now - phaseMotionStart_).count());
}

}  // namespace orvel::dictation
