#include "app/termbanner/qt/learned_term_banner_window.h"
#include "app/text/qt/interface_text_qt.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/termbanner/linux/x11_window_hints.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/reach_key.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/qt/x11_display.h"

namespace orvel::termbanner {

namespace {

using Banner = ShellLearnedTermBannerState::Banner;

using windowkit::compositorRunning;
using windowkit::x11Display;

// The panel: a rounded card with the title and one flat button. With a compositor the card floats
// with its shadow in a transparent margin; without one the margin would paint as a box, so the card
// fills the window. It takes no focus by itself; while it shows, the reach key brings the keyboard
// to its Undo, and Escape or Undo gives the focus back to the window that had it.
class BannerPanel final : public QWidget {
public:
    BannerPanel(const Banner& banner, std::function<void()> undo)
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
        setObjectName("learnedBanner.window");
        setWindowTitle(text::qtx("Orvel learned term"));
        windowkit::exposeAsWindow(*this);
        margin_ = compositorRunning() ? 12 : 0;
        if (margin_ > 0) setAttribute(Qt::WA_TranslucentBackground);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12 + margin_, 8 + margin_, 12 + margin_, 8 + margin_);
        row->setSpacing(12);
        auto* title = new QLabel(QString::fromStdString(banner.title), this);
        title->setObjectName("learnedBanner.title");
        title->setWordWrap(true);
        QFont font = title->font();
        font.setPixelSize(12);
        title->setFont(font);
        undo_ = new QPushButton(QString::fromStdString(banner.undoLabel), this);
        undo_->setObjectName("learnedBanner.undo");
        undo_->setFlat(true);
        // Reached by the reach key and Tab, never by a click: a click leaves the focus where it is.
        undo_->setFocusPolicy(Qt::TabFocus);
        windowkit::showFocusWhenFlat(*undo_);
        QFont bold = undo_->font();
        bold.setPixelSize(12);
        bold.setWeight(QFont::DemiBold);
        undo_->setFont(bold);
        QObject::connect(undo_, &QPushButton::clicked, this, [this, undo] {
            // Back in the corrected field at once, not after the banner's fade.
            giveFocusBack();
            if (undo) undo();
        });
        row->addWidget(title, 1);
        row->addSpacing(8);
        row->addWidget(undo_, 0);
        setFixedWidth(static_cast<int>(LearnedTermBannerPlacement::kDefaultWidth));

        // What a screen reader says as the banner shows, wherever the focus is: the title, as an
        // alert, and how to reach its Undo.
        title_ = title;
        windowkit::exposeAsAlert(*title_);
        title_->setAccessibleName(title_->text());
        // TRANSLATORS: said of the learned-term banner; {0} is a key name, e.g. F6, {1} its button (Undo).
        const QString reach = QString::fromStdString(
            text::fill(text::tx("Press {0} to reach {1}."), {windowkit::ReachKey::kName, banner.undoLabel}));
        title_->setAccessibleDescription(reach);
        setAccessibleDescription(reach);
    }

    void markAboveOnAllDesktops() { keepAboveOnEveryDesktop(x11Display(), static_cast<Window>(winId())); }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (!reachKey_) reachKey_ = windowkit::ReachKey::offer([this] { reachUndo(); });
        // Shown anew on the shown window, so the reader hears it.
        title_->hide();
        title_->show();
    }
    void hideEvent(QHideEvent* event) override {
        reachKey_.reset();
        giveFocusBack();
        QWidget::hideEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (focusWidget() == undo_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            undo_->click();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            giveFocusBack();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card =
            QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(card, margin_ > 0 ? 8 : 0, margin_ > 0 ? 8 : 0);
        if (margin_ > 0) painter.fillPath(shape.translated(0, 2), QColor(0, 0, 0, 38));
        painter.fillPath(shape, palette().color(QPalette::Window));
        QColor outline = palette().color(QPalette::WindowText);
        outline.setAlphaF(margin_ > 0 ? 0.08f : 0.25f);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }

private:
    void reachUndo() {
        if (!isVisible()) return;
        // Marked as the keyboard's, the focus wears its ring from the first paint.
        setAttribute(Qt::WA_KeyboardFocusChange);
        undo_->setFocus(Qt::ShortcutFocusReason);
        if (const unsigned long before = windowkit::takeInputFocus(*this)) focusBefore_ = before;
    }
    void giveFocusBack() {
        const unsigned long before = focusBefore_;
        focusBefore_ = 0;
        windowkit::giveInputFocusBack(*this, before);
    }

    int margin_ = 0;
    QPushButton* undo_ = nullptr;
    QLabel* title_ = nullptr;
    windowkit::ReachKey::Offer reachKey_;
    unsigned long focusBefore_ = 0;  // the X window that had the focus before the reach key
};

class QtBannerWindow final : public LearnedTermBannerWindow {
public:
    QtBannerWindow(const Banner& banner, std::function<void()> undo, double pill,
                   const std::optional<delivery::ScreenFrame>& field)
        : panel_(new BannerPanel(banner, std::move(undo))) {
        panel_->adjustSize();
        // The title wraps as long as it needs at the fixed width, and the banner grows with it.
        const QSize hint = panel_->sizeHint();
        const int wrapped = panel_->heightForWidth(static_cast<int>(LearnedTermBannerPlacement::kDefaultWidth));
        measured_ = {double(hint.width()), double(std::max(hint.height(), wrapped))};
        BannerSize size =
            measured_.width > 0 && measured_.height > 0
                ? BannerSize{LearnedTermBannerPlacement::kDefaultWidth, measured_.height}
                : BannerSize{LearnedTermBannerPlacement::kDefaultWidth, LearnedTermBannerPlacement::kDefaultHeight};
        panel_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->availableGeometry();
        const auto placed = LearnedTermBannerPlacement::origin(
            size, {double(area.x()), double(area.y()), double(area.width()), double(area.height())}, field, pill);
        if (placed) panel_->move(static_cast<int>(std::lround(placed->x)), static_cast<int>(std::lround(placed->y)));
    }
    ~QtBannerWindow() override {
        if (panel_) panel_->deleteLater();
    }

    delivery::ScreenFrame frame() const override {
        if (!panel_) return {};
        const QRect g = panel_->frameGeometry();
        return {double(g.x()), double(g.y()), double(g.width()), double(g.height())};
    }
    BannerSize fittingSize() const override { return measured_; }
    bool isVisible() const override { return panel_ && panel_->isVisible(); }
    void setAlpha(double alpha) override {
        if (panel_) panel_->setWindowOpacity(alpha);
    }
    void orderFront() override {
        if (!panel_) return;
        const bool wasVisible = panel_->isVisible();
        panel_->show();
        panel_->raise();
        if (!wasVisible) panel_->markAboveOnAllDesktops();
    }
    void fade(double to, double seconds, LearnedTermBannerFadeCurve curve, std::function<void()> completion) override {
        if (!panel_) {
            if (completion) completion();
            return;
        }
        // Without a compositor the opacity does not show: the banner simply appears and goes.
        auto* animation = new QPropertyAnimation(panel_, "windowOpacity", panel_);
        animation->setDuration(static_cast<int>(seconds * 1000));
        animation->setEndValue(to);
        animation->setEasingCurve(curve == LearnedTermBannerFadeCurve::easeIn ? QEasingCurve::InQuad
                                                                              : QEasingCurve::OutQuad);
        // The completion may hold the last reference to this window: it runs once and is dropped.
        auto done = std::make_shared<std::function<void()>>(std::move(completion));
        QObject::connect(animation, &QPropertyAnimation::finished, panel_, [done] {
            auto run = std::move(*done);
            *done = nullptr;
            if (run) run();
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    void orderOut() override {
        if (panel_) panel_->hide();
    }

private:
    QPointer<BannerPanel> panel_;
    BannerSize measured_;
};

}  // namespace

LearnedTermBannerCoordinator::MakeWindow learnedTermBannerWindowFactory() {
    return [](const Banner& banner, std::function<void()> undo, double pill,
              const std::optional<delivery::ScreenFrame>& field) -> std::unique_ptr<LearnedTermBannerWindow> {
        return std::make_unique<QtBannerWindow>(banner, std::move(undo), pill, field);
    };
}

}  // namespace orvel::termbanner
