#include "app/dictation/qt/recording_pill_window.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/runtime/logger.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/reach_key.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/qt/x11_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the toolkit's headers.
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shapeconst.h>

#include "app/runtime/linux/x11_active_window.h"

namespace orvel::dictation {

namespace {

using Kind = DictationController::Stage::Kind;
using M = RecordingPillMetrics;

// How long "Polishing…" waits to be said: past the polisher's own quick skips, well within the
// shortest real polish.
constexpr std::chrono::milliseconds kPolishingSaidAfter{250};
static_assert(kPolishingSaidAfter.count() < DictationController::kPolishingMinimumDwell * 1000);
// Alerts said before the last that are kept for a reader still reading their names.
constexpr std::size_t kAlertsKeptForReaders = 4;

const QColor kInk(11, 11, 12);
const QColor kPaper(251, 250, 247);
const QColor kXmarkLight(58, 59, 63);
const QColor kXmarkDark(230, 230, 233);
const QColor kHintTagBackground(10, 10, 13);

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QColor blend(const QColor& from, const QColor& to, double t) {
    auto mix = [t](float a, float b) { return a + static_cast<float>(t) * (b - a); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()),
                            mix(from.alphaF(), to.alphaF()));
}

// The desktop's usual ease-out: quick at first, settling gently (cubic Bézier 0, 0, 0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// A 0-to-1 (or back) motion owned by `owner`, named so a test can find it and run it to its end.
QVariantAnimation* motion(QObject* owner, const QString& name, std::chrono::milliseconds duration,
                          std::function<void(double)> onValue) {
    auto* animation = new QVariantAnimation(owner);
    animation->setObjectName(name);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [onValue = std::move(onValue)](const QVariant& value) { onValue(value.toDouble()); });
    return animation;
}

// Moves `animation` from where it stands to `target`; false when it is there or already heading there.
bool retarget(QVariantAnimation* animation, double current, double target) {
    const bool running = animation->state() == QAbstractAnimation::Running;
    if (running ? animation->endValue().toDouble() == target : current == target) return false;
    animation->stop();
    animation->setStartValue(current);
    animation->setEndValue(target);
    animation->start();
    return true;
}

using windowkit::compositorRunning;
using windowkit::x11Display;

// The centre of the window the desktop calls active, if there is one.
std::optional<QPoint> activeWindowCentre() {
    Display* display = x11Display();
    if (!display) return std::nullopt;
    const auto window = runtime::x11::activeClientWindow(display);
    if (!window) return std::nullopt;
    const auto placement = runtime::x11::windowPlacement(display, *window);
    if (!placement) return std::nullopt;
    return QPoint(placement->x + placement->width / 2, placement->y + placement->height / 2);
}

QScreen* mainScreen() {
    if (auto centre = activeWindowCentre())
        if (QScreen* screen = screenAtDevicePoint(*centre)) return screen;
    return QGuiApplication::primaryScreen();
}

QPainterPath capsule(const QRectF& rect) {
    QPainterPath path;
    const double radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QFont pixelFont(const QWidget* widget, int pixels, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

void drawIcon(QPainter& painter, const QString& name, const QColor& color, const QRectF& box, int size) {
    const QPixmap pixmap = windowkit::shellIconPixmap(name, color, size, painter.device()->devicePixelRatioF());
    const QRectF target(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
    painter.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
}

}  // namespace

QRegion shapeInDevicePixels(const std::vector<QPainterPath>& outlines, double devicePixelRatio) {
    const QTransform scale = QTransform::fromScale(devicePixelRatio, devicePixelRatio);
    QRegion region;
    for (const QPainterPath& outline : outlines) region += QRegion(outline.toFillPolygon(scale).toPolygon());
    return region;
}

QScreen* screenAtDevicePoint(QPoint devicePoint) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<ScreenArea> areas;
    for (QScreen* screen : screens) areas.push_back({screen->geometry(), screen->devicePixelRatio()});
    const auto index = screenHoldingDevicePoint(areas, devicePoint);
    return index ? screens[static_cast<int>(*index)] : nullptr;
}

std::optional<std::size_t> screenHoldingDevicePoint(const std::vector<ScreenArea>& screens, QPoint devicePoint) {
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRect& logical = screens[i].geometry;
        const double ratio = screens[i].devicePixelRatio > 0 ? screens[i].devicePixelRatio : 1;
        const QRect device(logical.topLeft(), QSize(int(std::lround(logical.width() * ratio)),
                                                    int(std::lround(logical.height() * ratio))));
        if (device.contains(devicePoint)) return i;
    }
    return std::nullopt;
}

// --- Pieces ------------------------------------------------------------------------------------------

// A discard or confirm tile: a 22-point button that grows 6 % while hovered, easing into and out
// of the larger size. The widget keeps a point of room on each side for the grown tile.
class PillTile final : public QAbstractButton {
public:
    static constexpr int kRoom = 1;

    PillTile(RecordingPillWindow& window, std::string id, const QString& label, QWidget* parent)
        : QAbstractButton(parent), window_(window), id_(std::move(id)) {
        setFixedSize(static_cast<int>(M::kTileSize) + 2 * kRoom, static_cast<int>(M::kTileSize) + 2 * kRoom);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(label);
        const QString name = QString("pill.") + QString::fromStdString(id_);
        windowkit::nameControl(this, name, label);
        scaling_ = motion(this, name + ".scale", RecordingPillMotion::kTileScale, [this](double value) {
            scale_ = value;
            update();
        });
        connect(this, &QAbstractButton::clicked, this, [this] { window_.tileClicked(id_); });
    }

    const std::string& id() const { return id_; }
    double scale() const { return scale_; }
    void follow(bool hovered) {
        if (!isVisibleTo(parentWidget())) {
            scaling_->stop();
            scale_ = hovered ? M::kTileHoverScale : 1.0;
            return;
        }
        retarget(scaling_, scale_, hovered ? M::kTileHoverScale : 1.0);
    }

protected:
    void enterEvent(QEnterEvent*) override { window_.tileHovered(id_, true); }
    void leaveEvent(QEvent*) override { window_.tileHovered(id_, false); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = window_.dark();
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale_, scale_);
        painter.translate(-width() / 2.0, -height() / 2.0);
        const QRectF box = QRectF(rect()).adjusted(kRoom + 0.5, kRoom + 0.5, -kRoom - 0.5, -kRoom - 0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 7, 7);
        const bool discard = id_ == kDiscardTileID;
        if (discard) {
            painter.fillPath(shape, dark ? QColor(58, 58, 62) : QColor(236, 236, 238));
            painter.fillPath(shape, withAlpha(Qt::white, dark ? 0.10 : 0.45));
        } else {
            painter.fillPath(shape, dark ? kPaper : kInk);
        }
        // The discard tile's highlight comes and goes with the growth.
        const double grown = std::clamp((scale_ - 1.0) / (M::kTileHoverScale - 1.0), 0.0, 1.0);
        if (discard && grown > 0) painter.fillPath(shape, withAlpha(Qt::white, 0.15 * grown));
        const QColor glyph = discard ? (dark ? kXmarkDark : kXmarkLight) : (dark ? kInk : QColor(Qt::white));
        drawIcon(painter, QString::fromStdString(id_), glyph, box, 9);
    }

private:
    RecordingPillWindow& window_;
    std::string id_;
    QVariantAnimation* scaling_ = nullptr;
    double scale_ = 1.0;
};

// A row above the pill that holds at most one hint tag. A new tag fades in while the one it
// replaces fades out; `onSettled` runs when a fade ends, so the window's shape can let go of a tag
// that has gone.
class PillHintRow final : public QWidget {
public:
    struct Tag {
        QString text;
        RecordingPillHint::Alignment alignment = RecordingPillHint::Alignment::centre;
        double frameWidth = 0;
        double opacity = 1;
    };

    PillHintRow(QWidget* parent, const QString& name, std::chrono::milliseconds fade, std::function<void()> onSettled)
        : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(name);
        fade_ = motion(this, name + ".fade", fade, [this](double t) {
            if (!current_.text.isEmpty()) current_.opacity = t;
            if (outgoing_) outgoing_->opacity = outgoingFrom_ * (1 - t);
            update();
        });
        connect(fade_, &QAbstractAnimation::finished, this, [this, onSettled = std::move(onSettled)] {
            outgoing_.reset();
            update();
            onSettled();
        });
    }

    // Shows `text` (none when empty); `animated` fades between the old tag and the new one.
    void show(const QString& text, RecordingPillHint::Alignment alignment, double frameWidth, bool animated) {
        const Tag next{text, alignment, frameWidth, 1};
        if (text == current_.text && alignment == current_.alignment && frameWidth == current_.frameWidth) return;
        fade_->stop();
        outgoing_.reset();
        if (animated) {
            if (!current_.text.isEmpty() && current_.opacity > 0) {
                outgoing_ = current_;
                outgoingFrom_ = current_.opacity;
            }
            current_ = next;
            current_.opacity = text.isEmpty() ? 1 : 0;
            fade_->setStartValue(0.0);
            fade_->setEndValue(1.0);
            fade_->start();
        } else {
            current_ = next;
        }
        update();
    }

    // The tags on screen, the one fading out first.
    std::vector<Tag> tags() const {
        std::vector<Tag> shown;
        if (outgoing_) shown.push_back(*outgoing_);
        if (!current_.text.isEmpty()) shown.push_back(current_);
        return shown;
    }

    // Where a tag sits, in the row's coordinates.
    QRectF tagRect(const Tag& tag) const {
        const QFontMetricsF metrics(pixelFont(this, 10, QFont::Medium));
        const double w = std::ceil(metrics.horizontalAdvance(tag.text)) + 12;
        const double h = std::ceil(metrics.height()) + 4;
        const double frameLeft = (width() - tag.frameWidth) / 2;
        double x = frameLeft + (tag.frameWidth - w) / 2;
        if (tag.alignment == RecordingPillHint::Alignment::leading) x = frameLeft;
        if (tag.alignment == RecordingPillHint::Alignment::trailing) x = frameLeft + tag.frameWidth - w;
        return QRectF(x, (height() - h) / 2, w, h);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(pixelFont(this, 10, QFont::Medium));
        for (const Tag& tag : tags()) {
            const QRectF box = tagRect(tag);
            painter.setOpacity(tag.opacity);
            painter.fillPath(capsule(box), withAlpha(kHintTagBackground, 0.92));
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, tag.text);
        }
    }

private:
    QVariantAnimation* fade_ = nullptr;
    Tag current_;
    std::optional<Tag> outgoing_;
    double outgoingFrom_ = 1;
};

// The bubble's close button: an 18-point circle with a small cross, which darkens as the pointer
// comes over it.
class PillCloseButton final : public QAbstractButton {
public:
    PillCloseButton(RecordingPillWindow& window, QWidget* parent) : QAbstractButton(parent), window_(window) {
        setFixedSize(18, 18);
        setFocusPolicy(Qt::NoFocus);
        windowkit::nameControl(this, "pill.bubble.close", text::qtx("Close"));
        hovering_ = motion(this, "pill.bubble.close.hover", RecordingPillMotion::kCloseHover, [this](double value) {
            hover_ = value;
            update();
        });
        connect(this, &QAbstractButton::clicked, this, [this] { window_.closeClicked(); });
    }

    void follow(bool hovered, bool animated) {
        if (animated) {
            retarget(hovering_, hover_, hovered ? 1.0 : 0.0);
            return;
        }
        hovering_->stop();
        hover_ = hovered ? 1.0 : 0.0;
        update();
    }

protected:
    void enterEvent(QEnterEvent*) override { window_.closeHovered(true); }
    void leaveEvent(QEvent*) override { window_.closeHovered(false); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = windowkit::PaletteColors::primary(palette());
        if (hover_ > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(primary, 0.14 * hover_));
            painter.drawEllipse(QRectF(rect()));
        }
        drawIcon(painter, "xmark", blend(windowkit::PaletteColors::secondary(palette()), primary, hover_),
                 QRectF(rect()), 8);
    }
    bool hitButton(const QPoint& pos) const override {
        const QPointF d = QPointF(pos) - QRectF(rect()).center();
        return d.x() * d.x() + d.y() * d.y() <= 81;
    }

private:
    RecordingPillWindow& window_;
    QVariantAnimation* hovering_ = nullptr;
    double hover_ = 0;
};

// The pill itself: capsule, progress fill, well, and waveform, phase bars or the warning glyph.
class PillSurface final : public QWidget {
public:
    PillSurface(RecordingPillWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
        setFixedSize(static_cast<int>(M::kPillWidth), static_cast<int>(M::kPillHeight));
        discard_ = new PillTile(window, kDiscardTileID, text::qtx("Discard"), this);
        confirm_ = new PillTile(window, kConfirmTileID, text::qtx("Confirm"), this);
        const int inset = 4 - PillTile::kRoom;
        discard_->move(inset, inset);
        confirm_->move(static_cast<int>(M::kPillWidth) - inset - discard_->width(), inset);
        windowkit::nameControl(this, "pill", text::qtx("Recording indicator"));
    }
    void setListening(bool listening) {
        discard_->setVisible(listening);
        confirm_->setVisible(listening);
    }
    PillTile* discard() const { return discard_; }
    PillTile* confirm() const { return confirm_; }
    QRect wellRect() const {
        return QRectF((width() - M::kWellWidth) / 2, (height() - M::kWellHeight) / 2, M::kWellWidth, M::kWellHeight)
            .toAlignedRect();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto& controller = window_.controller();
        const auto& stage = controller.stage();
        const bool dark = window_.dark();
        const auto now = std::chrono::system_clock::now();

        const double entry = window_.entryProgress();
        if (window_.composited()) painter.setOpacity(entry);
        painter.translate(0, 8 * (1 - entry));

        const QRectF body = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        const QPainterPath shape = capsule(body);
        painter.fillPath(shape, dark ? QColor(34, 34, 37) : QColor(244, 244, 246));
        if (auto fill = progressFillWidth(stage, controller.progressTimeline(), now, window_.reduceMotion())) {
            painter.save();
            painter.setClipPath(shape);
            painter.fillRect(QRectF(0, 0, *fill, height()), dark ? withAlpha(Qt::white, 0.12) : withAlpha(kInk, 0.08));
            painter.restore();
        }
        // Without a compositor the light border would vanish against the light fill: a faint dark edge instead.
        painter.setPen(QPen(dark ? withAlpha(Qt::white, 0.12) : withAlpha(Qt::black, 0.10), 0.5));
        painter.drawPath(shape);

        const QColor barColor = dark ? QColor(Qt::white) : kInk;
        if (stage.is(Kind::problem)) {
            drawIcon(painter, "exclamationmark.triangle.fill", barColor, QRectF(rect()), 13);
            return;
        }
        if (stage.is(Kind::idle)) return;

        const QRectF well((width() - M::kWellWidth) / 2, (height() - M::kWellHeight) / 2, M::kWellWidth,
                          M::kWellHeight);
        QPainterPath wellShape;
        wellShape.addRoundedRect(well, 11, 11);
        painter.fillPath(wellShape, dark ? withAlpha(Qt::black, 0.30) : withAlpha(Qt::white, 0.50));

        std::vector<double> heights;
        double groupOpacity = 1;
        if (stage.is(Kind::listening)) {
            heights = window_.waveHeights();
            if (heights.empty()) heights.assign(M::kBarCount, 4);
        } else {
            const auto frame = phaseBars(stage.kind, window_.state().phaseElapsed(now), window_.reduceMotion());
            heights.assign(frame.heights.begin(), frame.heights.end());
            groupOpacity = frame.opacity;
        }
        const double left = well.center().x() - M::kBarsWidth / 2;
        const double middle = well.center().y();
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < static_cast<int>(heights.size()); ++i) {
            const double h = heights[static_cast<std::size_t>(i)];
            const QRectF bar(left + i * (M::kBarWidth + M::kBarSpacing), middle - h / 2, M::kBarWidth, h);
            painter.setBrush(withAlpha(barColor, groupOpacity * barMaskOpacity(i, dark)));
            painter.drawRoundedRect(bar, 1.25, 1.25);
        }
    }

private:
    RecordingPillWindow& window_;
    PillTile* discard_ = nullptr;
    PillTile* confirm_ = nullptr;
};

// The problem bubble's card: a rounded window-coloured rectangle with a hairline edge.
class PillBubble final : public QWidget {
public:
    explicit PillBubble(QWidget* parent) : QWidget(parent) { setObjectName("pill.bubble"); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(shape, withAlpha(palette().color(QPalette::Window), 0.96));
        painter.setPen(QPen(withAlpha(Qt::black, 0.12), 1));
        painter.drawPath(shape);
    }
};

// --- What a screen reader hears after the indicator has gone ------------------------------------------

// The indicator hides as the text lands, before a reader comes to read an alert on it: the end of a
// dictation is said from a window of its own that shows nothing (no pixel, no input, outside the
// window manager's care, never focused) and stays a few seconds.
class LastingAnnouncement final : public QWidget {
public:
    static constexpr int kStayMilliseconds = 5000;

    LastingAnnouncement()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("pill.lastingAnnouncement");
        setWindowTitle(text::qtx("Recording indicator"));
        windowkit::exposeAsWindow(*this);
        setFixedSize(1, 1);
        alert_ = new QWidget(this);
        alert_->setFixedSize(1, 1);
        alert_->hide();
        windowkit::exposeAsAlert(*alert_);
        stay_.setSingleShot(true);
        connect(&stay_, &QTimer::timeout, this, &QWidget::hide);
    }

    void say(const QString& text) {
        alert_->hide();
        alert_->setAccessibleName(text);
        if (!isVisible()) showWithoutPixels();
        alert_->show();
        stay_.start(kStayMilliseconds);
    }

private:
    void showWithoutPixels() {
        Display* display = x11Display();
        if (display) {
            // Shaped before it is mapped: an empty outline and input area, so not one pixel shows.
            const auto window = static_cast<Window>(winId());
            const XserverRegion none = XFixesCreateRegion(display, nullptr, 0);
            XFixesSetWindowShapeRegion(display, window, ShapeBounding, 0, 0, none);
            XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, none);
            XFixesDestroyRegion(display, none);
            XFlush(display);
        }
        show();
    }

    QWidget* alert_ = nullptr;
    QTimer stay_;
};

// --- The window ----------------------------------------------------------------------------------------

RecordingPillWindow::RecordingPillWindow(std::shared_ptr<DictationController> controller, Platform platform)
    // Outside the window manager's care (as tooltips and on-screen displays are): it is never framed,
    // focused or hidden with a desktop switch, and a click reaches the tiles without a manager's
    // focus-and-raise grab in between.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::X11BypassWindowManagerHint),
      controller_(std::move(controller)),
      platform_(std::move(platform)),
      state_(std::chrono::system_clock::now()) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(text::qtx("Orvel recording indicator"));
    setObjectName("pill.window");
    windowkit::exposeAsWindow(*this);
    reduceMotion_ = platform_.reduceMotion();
    composited_ = compositorRunning();
    if (composited_) setAttribute(Qt::WA_TranslucentBackground);

    closeHint_ = new PillHintRow(this, "pill.closeHint", RecordingPillMotion::kCloseHover, [this] { updateMask(); });
    hoverHint_ = new PillHintRow(this, "pill.hint", RecordingPillMotion::kHintFade, [this] { updateMask(); });
    pill_ = new PillSurface(*this, this);

    bubble_ = new PillBubble(this);
    bubbleLayout_ = new QVBoxLayout(bubble_);
    bubbleLayout_->setContentsMargins(10, 10, 10, 10);
    bubbleLayout_->setSpacing(6);
    bubbleTitle_ = new QLabel(text::qtx("Attention needed"), bubble_);
    bubbleTitle_->setFont(pixelFont(this, 11, QFont::DemiBold));
    bubbleTitle_->setWordWrap(true);
    bubbleTitle_->setContentsMargins(0, 0, 22, 0);
    bubbleMessage_ = new QLabel(bubble_);
    bubbleMessage_->setObjectName("pill.bubble.message");
    bubbleMessage_->setFont(pixelFont(this, 11, QFont::Normal));
    bubbleMessage_->setWordWrap(true);
    bubbleLayout_->addWidget(bubbleTitle_);
    bubbleLayout_->addWidget(bubbleMessage_);
    bubbleClose_ = new PillCloseButton(*this, bubble_);

    lastingAnnouncement_ = std::make_unique<LastingAnnouncement>();
    polishingSaid_.setSingleShot(true);
    connect(&polishingSaid_, &QTimer::timeout, this, [this] {
        const auto& stage = controller_->stage();
        if (stage.is(Kind::polishing) && !controller_->polishingSkipped())
            say(QString::fromStdString(stage.menuBarPhaseText().value_or("")));
    });

    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { tick(); });

    // A monitor removed, added or rescaled while the indicator shows (a laptop undocked mid-dictation):
    // the indicator and its bubble go at once to a monitor that is there, not at the next stage. After
    // the toolkit has settled its list of screens.
    const auto placeAgain = [this] {
        QTimer::singleShot(0, this, [this] {
            if (!QWidget::isVisible()) return;
            placeOnMainScreen();
            updateMask();
        });
    };
    const auto follow = [this, placeAgain](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, placeAgain);
        connect(screen, &QScreen::availableGeometryChanged, this, placeAgain);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, placeAgain);
    };
    for (QScreen* screen : QGuiApplication::screens()) follow(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [follow, placeAgain](QScreen* screen) {
        follow(screen);
        placeAgain();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, placeAgain);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, placeAgain);

    auto* self = this;
    stageToken_ = controller_->addStageObserver(
        [self](const DictationController::Stage& before, const DictationController::Stage& after) {
            self->stageChanged(before, after);
        });
    flagToken_ = controller_->addFlagObserver([self] { self->flagsChanged(); });

    state_.appeared(controller_->stage(), std::chrono::system_clock::now());
    entryClock_.start();
    state_.takeEntry();
    refresh();
    announce(controller_->stage(), std::nullopt);
}

RecordingPillWindow::~RecordingPillWindow() {
    holdBubbleKey(false);
    controller_->removeStageObserver(stageToken_);
    controller_->removeFlagObserver(flagToken_);
}

bool RecordingPillWindow::dark() const { return windowkit::PaletteColors::isDark(palette()); }

double RecordingPillWindow::entryProgress() const {
    if (!composited_ || reduceMotion_ || !entryClock_.isValid()) return 1;
    const double t = std::min(1.0, entryClock_.elapsed() / double(RecordingPillMotion::kEntry.count()));
    return 1 - (1 - t) * (1 - t);  // ease-out
}

void RecordingPillWindow::stageChanged(const DictationController::Stage& before,
                                       const DictationController::Stage& after) {
    state_.stageChanged(before, after, std::chrono::system_clock::now());
    if (state_.entryPending()) {
        state_.takeEntry();
        entryClock_.start();
    }
    refresh();
    announce(after, before.kind);
}

void RecordingPillWindow::announce(const DictationController::Stage& stage, std::optional<Kind> before) {
    // What a user must know without looking, once per change: the recording has begun, the
    // recording is being turned into text (and polished), a problem with its text, or the text
    // landed at the cursor.
    QString said;
    if (stage.is(Kind::listening)) serialWhenListening_ = controller_->dictationSerial();
    if (stage.is(Kind::problem))
        said = QString::fromStdString(stage.message);
    else if (before != stage.kind &&
             (stage.is(Kind::listening) || stage.is(Kind::transcribing) || stage.is(Kind::polishing)))
        said = QString::fromStdString(stage.menuBarPhaseText().value_or(""));
    if (stage.is(Kind::idle) && (before == Kind::transcribing || before == Kind::polishing) &&
        controller_->dictationSerial() != serialWhenListening_ && controller_->lastTextLanded()) {
        // Said as the indicator leaves, from the window that stays.
        lastingAnnouncement_->say(text::qtx("The text is where your cursor was."));
        return;
    }
    if (!stage.is(Kind::polishing)) polishingSaid_.stop();
    if (said.isEmpty()) return;
    // The polisher skips a short dictation within milliseconds; a real polish lasts at least its
    // minimum dwell, well past this wait.
    if (stage.is(Kind::polishing)) {
        polishingSaid_.start(kPolishingSaidAfter);
        return;
    }
    say(said);
}

void RecordingPillWindow::say(const QString& text) {
    // A reader reads an alert's name when it comes to the event, often after the next stage has
    // begun: one alert reused would be heard with the later stage's name, and the earlier never.
    if (announcement_) announcement_->hide();
    auto* alert = new QWidget(this);
    alert->setObjectName("pill.announcement");
    alert->setAttribute(Qt::WA_TransparentForMouseEvents);
    alert->setFixedSize(1, 1);
    alert->hide();
    windowkit::exposeAsAlert(*alert);
    alert->setAccessibleName(text);
    alert->setAccessibleDescription(bubble_->accessibleDescription());
    std::erase_if(saidBefore_, [](const QPointer<QWidget>& before) { return before.isNull(); });
    if (announcement_) saidBefore_.push_back(announcement_);
    while (saidBefore_.size() > kAlertsKeptForReaders) {
        if (saidBefore_.front()) saidBefore_.front()->deleteLater();
        saidBefore_.erase(saidBefore_.begin());
    }
    announcement_ = alert;
    announcementPending_ = true;
    if (QWidget::isVisible()) sayAnnouncement();
}

void RecordingPillWindow::sayAnnouncement() {
    // Shown once, on the shown window, under the pill, drawing nothing: the reader hears it once
    // even when the window shows again within the stage.
    announcementPending_ = false;
    if (!announcement_) return;
    announcement_->lower();
    announcement_->show();
}

void RecordingPillWindow::flagsChanged() { refresh(); }

void RecordingPillWindow::refresh(bool closeHoverMoved) {
    const auto& stage = controller_->stage();
    const bool listening = stage.is(Kind::listening);
    const bool problem = stage.is(Kind::problem);
    if (waveformActive_ && !listening) {
        ripple_.reset();
        waveHeights_.clear();
    }
    waveformActive_ = listening;

    pill_->setListening(listening);
    for (PillTile* tile : {pill_->discard(), pill_->confirm()})
        tile->follow(listening && state_.hoveredButton() == tile->id());
    pill_->setAccessibleName(QString::fromStdString(
        problem ? text::tx("Attention needed") : stage.pillPhaseLabel().value_or(text::tx("Recording indicator"))));

    // The hint fades only as it changes under a pointer or an Escape press; a row that comes or
    // goes with its stage does so at once.
    const bool hintShown = hoverHint_->isVisibleTo(this);
    hoverHint_->setVisible(listening);
    const auto hint = listening ? RecordingPillHint::current(controller_->isEscapeArmed(), state_.hoveredButton(),
                                                             state_.secureInputHolder())
                                : RecordingPillHint{};
    hoverHint_->show(QString::fromStdString(hint.text()), hint.alignment(), hint.frameWidth(), hintShown && listening);
    closeHint_->setVisible(problem);
    closeHint_->show(state_.bubbleCloseHovered() ? text::qtx("Close") : QString(),
                     RecordingPillHint::Alignment::trailing, M::kBubbleWidth, closeHoverMoved);
    bubbleClose_->follow(state_.bubbleCloseHovered(), closeHoverMoved);

    bubble_->setVisible(problem);
    if (problem) {
        bubbleMessage_->setText(QString::fromStdString(stage.message));
        auto actions = problemBubbleActions(platform_.accessibilityEnabled(), false, platform_.microphoneStatus());
        // A notice that offers a text to copy leads with that button.
        if (controller_->offeredCopy())
            actions.insert(actions.begin(), {ProblemBubbleAction::Kind::copyOffered, text::tx("Copy the End")});
        if (actions != bubbleActionsShown_) showBubbleActions(actions);
    }
    const bool reachable = problem && !bubbleActions_.empty();
    // TRANSLATORS: said of the indicator's problem bubble; {0} is a key name, e.g. F6.
    const QString reach =
        reachable ? QString::fromStdString(text::fill(text::tx("Press {0} to reach its buttons."), {kBubbleKeyName}))
                  : QString();
    bubble_->setAccessibleDescription(reach);
    if (announcement_) announcement_->setAccessibleDescription(reach);
    holdBubbleKey(reachable && QWidget::isVisible());
    if (!reachable) giveFocusBack();
    relayout();

    int interval = 0;
    if (listening)
        interval = 16;
    else if (stage.pillPhaseLabel() && (!reduceMotion_ || progressFillWidth(stage, controller_->progressTimeline(),
                                                                            std::chrono::system_clock::now(), true)))
        interval = 33;
    if (interval > 0 && QWidget::isVisible()) {
        if (frameTimer_.interval() != interval || !frameTimer_.isActive()) frameTimer_.start(interval);
    } else {
        frameTimer_.stop();
    }
    update();
    pill_->update();
}

// The bubble's buttons, made anew only when the actions change (a hover's refresh keeps them, and
// the focus on one). The old ones leave the layout at once and the new ones are shown before the
// layout measures: a button still waiting for its deferred show counts for no height, and the
// message is then squeezed under it.
void RecordingPillWindow::showBubbleActions(const std::vector<ProblemBubbleAction>& actions) {
    for (auto* button : bubbleActions_) {
        bubbleLayout_->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
    bubbleActions_.clear();
    bubbleActionsShown_ = actions;
    for (const auto& action : actions) {
        auto* button = new QPushButton(QString::fromStdString(action.title), bubble_);
        button->setFlat(true);
        // Reached by the bubble key and Tab, never by a click: a click leaves the focus where it is.
        button->setFocusPolicy(Qt::TabFocus);
        windowkit::showFocusWhenFlat(*button);
        button->setFont(pixelFont(this, 11, QFont::Medium));
        button->setObjectName(action.kind == ProblemBubbleAction::Kind::openAccessibility ? "pill.bubble.accessibility"
                              : action.kind == ProblemBubbleAction::Kind::copyOffered     ? "pill.bubble.copy"
                                                                                          : "pill.bubble.microphone");
        button->setStyleSheet("text-align: left; padding: 0;");
        // The short title leans on the message above it; a screen reader hears what is copied.
        if (action.kind == ProblemBubbleAction::Kind::copyOffered)
            button->setAccessibleName(text::qtx("Copy the end of the dictation to the clipboard"));
        const auto kind = action.kind;
        connect(button, &QPushButton::clicked, this, [this, kind] { actionClicked(kind); });
        bubbleLayout_->addWidget(button, 0, Qt::AlignLeft);
        button->show();
        bubbleActions_.push_back(button);
    }
}

void RecordingPillWindow::relayout() {
    const auto& stage = controller_->stage();
    double bubbleHeight = 0;
    if (stage.is(Kind::problem)) {
        bubble_->setFixedWidth(static_cast<int>(M::kBubbleWidth));
        bubbleHeight = bubbleLayout_->totalHeightForWidth(static_cast<int>(M::kBubbleWidth));
    }
    const PillSize size = RecordingPillMetrics::size(stage, bubbleHeight);
    const int w = static_cast<int>(size.width), h = static_cast<int>(std::ceil(size.height));
    const int rowHeight = static_cast<int>(M::kHintRowHeight), gap = static_cast<int>(M::kStackSpacing);
    const int pillW = static_cast<int>(M::kPillWidth), pillH = static_cast<int>(M::kPillHeight);
    if (stage.is(Kind::problem)) {
        closeHint_->setGeometry(0, 0, w, rowHeight);
        bubble_->setGeometry(0, rowHeight + gap, w, static_cast<int>(bubbleHeight));
        bubbleClose_->move(w - 7 - bubbleClose_->width(), 7);
        bubbleClose_->raise();
    } else if (stage.is(Kind::listening)) {
        hoverHint_->setGeometry(0, 0, w, rowHeight);
    }
    pill_->move((w - pillW) / 2, h - pillH);
    if (width() != w || height() != h) setFixedSize(w, h);
    updateMask();
}

void RecordingPillWindow::updateMask() {
    if (composited_) return;
    std::vector<QPainterPath> outlines{capsule(QRectF(pill_->geometry()))};
    if (bubble_->isVisibleTo(this)) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(bubble_->geometry()), 10, 10);
        outlines.push_back(bubble);
    }
    for (PillHintRow* row : {hoverHint_, closeHint_}) {
        if (!row->isVisibleTo(this)) continue;
        for (const auto& tag : row->tags()) outlines.push_back(capsule(row->tagRect(tag).translated(row->pos())));
    }
    const double ratio = devicePixelRatioF();
    if (ratio != 1 && setDeviceShape(shapeInDevicePixels(outlines, ratio))) return;
    setMask(shapeInDevicePixels(outlines, 1));
}

bool RecordingPillWindow::setDeviceShape(const QRegion& shape) {
    Display* display = x11Display();
    // Before the native window exists Qt's mask goes with it; the next layout sets the shape.
    if (!display || !testAttribute(Qt::WA_WState_Created)) return false;
    static const bool shapes = [display] {
        int event = 0, error = 0, major = 0, minor = 0;
        return XFixesQueryExtension(display, &event, &error) && XFixesQueryVersion(display, &major, &minor) &&
               major >= 2;
    }();
    if (!shapes) return false;
    // Qt's own mask would be scaled from logical pixels over this shape.
    if (!mask().isEmpty()) clearMask();
    std::vector<XRectangle> rects;
    for (const QRect& r : shape)
        rects.push_back({static_cast<short>(r.x()), static_cast<short>(r.y()), static_cast<unsigned short>(r.width()),
                         static_cast<unsigned short>(r.height())});
    const XserverRegion region = XFixesCreateRegion(display, rects.data(), static_cast<int>(rects.size()));
    XFixesSetWindowShapeRegion(display, static_cast<Window>(winId()), ShapeBounding, 0, 0, region);
    XFixesDestroyRegion(display, region);
    XFlush(display);
    return true;
}

void RecordingPillWindow::tick() {
    if (controller_->stage().is(Kind::listening) && entryProgress() >= 1) {
        // The waveform moves the well alone, and only on frames whose bars changed: a silent
        // microphone costs no painting.
        const double level = controller_->level();
        auto heights = waveformBarHeights(ripple_, true, M::kBarCount, AudioMeter{level, level},
                                          std::chrono::system_clock::now(), M::kWaveformMaxHeight);
        if (heights != waveHeights_) {
            waveHeights_ = std::move(heights);
            pill_->update(pill_->wellRect());
        }
        return;
    }
    pill_->update();
    if (entryProgress() >= 1 && !controller_->stage().pillPhaseLabel() && !controller_->stage().is(Kind::listening))
        frameTimer_.stop();
}

void RecordingPillWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel grows upward from the pill and stays centred.
    if (QWidget::isVisible()) placeOnMainScreen();
}

void RecordingPillWindow::placeOnMainScreen() {
    QScreen* screen = mainScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const PillRect origin =
        recordingPillOrigin({double(area.x()), double(area.y()), double(area.width()), double(area.height())},
                            {double(width()), double(height())});
    move(static_cast<int>(std::lround(origin.x)), static_cast<int>(std::lround(origin.y)));
}

void RecordingPillWindow::orderFront() {
    const bool wasVisible = QWidget::isVisible();
    show();
    raise();
    if (!wasVisible) refresh();
    if (announcementPending_) sayAnnouncement();
}

void RecordingPillWindow::orderOut() {
    frameTimer_.stop();
    holdBubbleKey(false);
    giveFocusBack();
    // Not told again when the window next shows for a stage of its own.
    if (announcement_) announcement_->hide();
    hide();
}

void RecordingPillWindow::tileHovered(const std::string& id, bool inside) {
    if (inside)
        state_.pointerEntered(id, id == kDiscardTileID ? platform_.secureInputHolder() : std::nullopt);
    else
        state_.pointerLeft(id);
    refresh();
}

void RecordingPillWindow::closeHovered(bool inside) {
    state_.bubbleCloseHover(inside);
    refresh(true);
}

void RecordingPillWindow::tileClicked(const std::string& id) {
    if (id == kDiscardTileID)
        controller_->discard(DictationController::DiscardReason::pill);
    else
        controller_->confirm();
}

void RecordingPillWindow::closeClicked() {
    state_.bubbleCloseHover(false);
    controller_->dismissProblemBubble();
}

void RecordingPillWindow::actionClicked(ProblemBubbleAction::Kind kind) {
    switch (kind) {
        case ProblemBubbleAction::Kind::openAccessibility: platform_.enableAccessibility(); break;
        case ProblemBubbleAction::Kind::requestMicrophone: platform_.requestMicrophone(); break;
        case ProblemBubbleAction::Kind::openMicrophoneSettings: platform_.openMicrophoneSettings(); break;
        case ProblemBubbleAction::Kind::copyOffered: controller_->copyOffered(); break;
    }
    refresh();
}

void RecordingPillWindow::holdBubbleKey(bool hold) {
    if (hold == (bubbleKey_ != nullptr)) return;
    if (hold)
        bubbleKey_ = windowkit::ReachKey::offer([this] { focusBubbleActions(); });
    else
        bubbleKey_.reset();
}

bool RecordingPillWindow::focusBubbleActions() {
    if (!QWidget::isVisible() || !bubble_->isVisible() || bubbleActions_.empty()) return false;
    // The window is made active only below, and a focus that arrives with the activation is not
    // one the style shows: marked as the keyboard's, the button wears its ring from the first paint.
    setAttribute(Qt::WA_KeyboardFocusChange);
    bubbleActions_.front()->setFocus(Qt::ShortcutFocusReason);
    if (!x11Display()) return true;
    // The window takes no focus from the window manager; the focus is set on it directly, and the
    // window that had it is kept to have it back.
    if (const unsigned long before = windowkit::takeInputFocus(*this)) focusBefore_ = before;
    static const runtime::Logger logger(runtime::kShellSubsystem, "RecordingIndicator");
    logger.notice("problem bubble: keyboard focus on its first button");
    return true;
}

void RecordingPillWindow::giveFocusBack() {
    const unsigned long before = focusBefore_;
    focusBefore_ = 0;
    windowkit::giveInputFocusBack(*this, before);
}

void RecordingPillWindow::keyPressEvent(QKeyEvent* event) {
    auto* button = qobject_cast<QPushButton*>(focusWidget());
    const bool onAction =
        button && std::find(bubbleActions_.begin(), bubbleActions_.end(), button) != bubbleActions_.end();
    if (onAction && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        button->click();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        giveFocusBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

double RecordingPillWindow::tileScale(const std::string& id) const {
    return (id == kDiscardTileID ? pill_->discard() : pill_->confirm())->scale();
}

std::vector<RecordingPillWindow::ShownHint> RecordingPillWindow::hintsShown() const {
    std::vector<ShownHint> shown;
    for (PillHintRow* row : {closeHint_, hoverHint_}) {
        if (!row->isVisibleTo(this)) continue;
        for (const auto& tag : row->tags())
            shown.push_back({tag.text.toStdString(), tag.opacity, row->tagRect(tag).translated(row->pos())});
    }
    return shown;
}

RecordingPillCoordinator::PanelFactory recordingPillWindowFactory(RecordingPillWindow::Platform platform) {
    return [platform](std::shared_ptr<DictationController> controller) -> std::unique_ptr<RecordingPillPanel> {
        return std::make_unique<RecordingPillWindow>(std::move(controller), platform);
    };
}

}  // namespace orvel::dictation
