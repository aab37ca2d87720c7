// The recording indicator's floating window: a frameless window outside the window manager's care
// (override-redirect) at the bottom centre of the main screen, raised above other windows at every
// showing, on every desktop, never taking the keyboard focus (a tile click leaves the focus in the
// user's field). It draws what the Qt-free pill model says:
// the pill with its tiles and waveform, phase bars and progress fill, the hint rows and the
// problem bubble. Without a compositor a window mask keeps the capsule's shape.
#pragma once

#include <QElapsedTimer>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QRect>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/recording_pill_coordinator.h"
#include "app/dictation/recording_pill_model.h"
#include "app/dictation/voice_ripple_engine.h"
#include "app/windowkit/qt/reach_key.h"

class QLabel;
class QScreen;
class QPushButton;
class QVBoxLayout;

namespace orvel::dictation {

// A screen as Qt places it: its geometry in logical pixels and its device pixel ratio.
struct ScreenArea {
    QRect geometry;
    double devicePixelRatio = 1;
};
// Which of `screens` holds `devicePoint`, a point in the X server's device pixels (a window's place
// as X11 reports it). Qt keeps each screen's origin in device pixels and divides only its size by
// the ratio, so a device point is not a logical one at any ratio but 1. None when no screen holds it.
std::optional<std::size_t> screenHoldingDevicePoint(const std::vector<ScreenArea>& screens, QPoint devicePoint);
// The screen of Qt's that holds `devicePoint`, in the X server's device pixels; none when none does.
QScreen* screenAtDevicePoint(QPoint devicePoint);

// A window's shape in device pixels from its parts' outlines in logical ones: each outline is scaled
// by the ratio before it becomes pixels, so a capsule's curve steps in device pixels and both its
// ends round alike (a mask Qt scales steps in whole logical pixels and rounds each end its own way).
QRegion shapeInDevicePixels(const std::vector<QPainterPath>& outlines, double devicePixelRatio);

class PillTile;
class PillHintRow;
class LastingAnnouncement;
class PillCloseButton;
class PillSurface;

class RecordingPillWindow final : public QWidget, public RecordingPillPanel {
public:
    // The key that takes the keyboard focus into a shown problem bubble's buttons. Held (grabbed)
    // from the desktop only while such a bubble shows, so it reaches no other application then and
    // keeps its own job everywhere else.
    static constexpr const char* kBubbleKeyName = windowkit::ReachKey::kName;

    // The desktop's answers the bubble and the tiles need.
    struct Platform {
        std::function<bool()> accessibilityEnabled = [] { return true; };
        std::function<void()> enableAccessibility = [] {};
        std::function<MicrophonePermissionStatus()> microphoneStatus = [] {
            return MicrophonePermissionStatus::authorized;
        };
        std::function<void()> requestMicrophone = [] {};
        std::function<void()> openMicrophoneSettings = [] {};
        // The application holding secure keyboard input: none on X11.
        std::function<std::optional<std::string>()> secureInputHolder = [] { return std::optional<std::string>(); };
        std::function<bool()> reduceMotion = [] { return false; };
    };

    RecordingPillWindow(std::shared_ptr<DictationController> controller, Platform platform);
    ~RecordingPillWindow() override;

    // RecordingPillPanel
    bool isVisible() const override { return QWidget::isVisible(); }
    void placeOnMainScreen() override;
    void orderFront() override;
    void orderOut() override;
    double frameHeight() const override { return height(); }

    // Drawing pieces read the state through these.
    const DictationController& controller() const { return *controller_; }
    RecordingPillViewState& state() { return state_; }
    // The waveform's bars of the latest frame (none before the first).
    const std::vector<double>& waveHeights() const { return waveHeights_; }
    bool dark() const;
    bool reduceMotion() const { return reduceMotion_; }
    bool composited() const { return composited_; }
    double entryProgress() const;
    void tileHovered(const std::string& id, bool inside);
    void closeHovered(bool inside);
    void tileClicked(const std::string& id);
    void closeClicked();
    void actionClicked(ProblemBubbleAction::Kind kind);

    // What the motions have reached, as a user sees it: a tile's size (1 at rest) and each hint tag
    // on screen with its opacity and its place in the window.
    double tileScale(const std::string& id) const;
    struct ShownHint {
        std::string text;
        double opacity = 1;
        QRectF rect;
    };
    std::vector<ShownHint> hintsShown() const;

    // Takes the keyboard focus onto the bubble's first button, as the bubble key does; false when no
    // bubble with buttons shows.
    bool focusBubbleActions();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void stageChanged(const DictationController::Stage& before, const DictationController::Stage& after);
    void flagsChanged();
    // Tells a screen reader the stage when it is one a user must hear of (`before`: the stage it
    // follows, none at the window's making).
    void announce(const DictationController::Stage& stage, std::optional<DictationController::Stage::Kind> before);
    void say(const QString& text);
    void sayAnnouncement();
    // `closeHoverMoved`: the pointer entered or left the close button, so its hint and colours ease.
    void refresh(bool closeHoverMoved = false);
    void showBubbleActions(const std::vector<ProblemBubbleAction>& actions);
    void relayout();
    void updateMask();
    // Sets the window's X11 shape to `shape`, in device pixels; false off X11 or without the XFixes
    // shapes, where Qt's mask is used instead.
    bool setDeviceShape(const QRegion& shape);
    void tick();
    // The bubble key held while a bubble with buttons shows, released otherwise.
    void holdBubbleKey(bool hold);
    // The focus back where it was before the bubble key took it.
    void giveFocusBack();

    std::shared_ptr<DictationController> controller_;
    Platform platform_;
    RecordingPillViewState state_;
    VoiceRippleEngine ripple_;
    bool reduceMotion_ = false;
    bool composited_ = false;
    QElapsedTimer entryClock_;
    QTimer frameTimer_;
    PillSurface* pill_ = nullptr;
    PillHintRow* hoverHint_ = nullptr;
    PillHintRow* closeHint_ = nullptr;
    QWidget* bubble_ = nullptr;
    QLabel* bubbleTitle_ = nullptr;
    QLabel* bubbleMessage_ = nullptr;
    QVBoxLayout* bubbleLayout_ = nullptr;
    std::vector<QPushButton*> bubbleActions_;
    std::vector<ProblemBubbleAction> bubbleActionsShown_;
    PillCloseButton* bubbleClose_ = nullptr;
    // The alert last said, and the ones before it that a reader may still be reading: each
    // announcement is an alert of its own, whose name never changes after it shows.
    QPointer<QWidget> announcement_;
    std::vector<QPointer<QWidget>> saidBefore_;
    bool announcementPending_ = false;
    // "Polishing…" waits for the polisher's quick answers: a skipped polish is not announced.
    QTimer polishingSaid_;
    // The end of a dictation, said from a window that outlives the indicator's hiding.
    std::unique_ptr<LastingAnnouncement> lastingAnnouncement_;
    int serialWhenListening_ = -1;  // the controller's dictation serial as the last recording began
    std::uint64_t stageToken_ = 0;
    std::uint64_t flagToken_ = 0;
    bool waveformActive_ = false;
    std::shared_ptr<void> bubbleKey_;  // the bubble key offered, none when not
    unsigned long focusBefore_ = 0;    // the X window that had the focus before the bubble key
    std::vector<double> waveHeights_;
};

// GNOME's "enable-animations" switched off; false where it cannot be read.
bool systemReducesMotion();

// The factory the application hands the coordinator.
RecordingPillCoordinator::PanelFactory recordingPillWindowFactory(RecordingPillWindow::Platform platform);

}  // namespace orvel::dictation
