/*
 * Draws a banner inside its parent widget and mirrors the state's current banner: each change
 * refreshes the labels and shows the widget, or hides it when there is none. A click on the button
 * goes to the state, whose change notification then hides the view.
 */
#include "app/termbanner/qt/learned_term_banner_view.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/windowkit/qt/shell_style.h"

namespace orvel::termbanner {

using windowkit::PaletteColors;
using windowkit::shellFont;

ShellLearnedTermBannerView::ShellLearnedTermBannerView(std::shared_ptr<ShellLearnedTermBannerState> state,
                                                       QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setObjectName("banner");
    auto* row = new QHBoxLayout(this);
    // Gives 24 px at the sides and 20 px above and below; the outer 12 px stay unpainted, leaving
    // room for the shadow.
    row->setContentsMargins(12 + 12, 8 + 12, 12 + 12, 8 + 12);  // inner padding and the outer margin
    row->setSpacing(12);
    title_ = new QLabel(this);
    title_->setObjectName("banner.title");
    title_->setFont(shellFont(this, 9.5));
    title_->setWordWrap(true);
    row->addWidget(title_, 1);
    row->addSpacing(8);
    undo_ = new QPushButton(this);
    undo_->setObjectName("banner.undo");
    undo_->setFlat(true);
    undo_->setFont(shellFont(this, 9.5, QFont::DemiBold));
    row->addWidget(undo_);
    connect(undo_, &QPushButton::clicked, this, [this] { state_->performUndo(); });
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);
    // The state holds a single observer, so this registration replaces an earlier one, and the
    // view needs a state that nothing else observes. The destructor clears it because the callback
    // captures this.
    state_->onChange([this] { refresh(); });
    refresh();
}

ShellLearnedTermBannerView::~ShellLearnedTermBannerView() { state_->onChange(nullptr); }

void ShellLearnedTermBannerView::refresh() {
    const auto& banner = state_->current();
    if (!banner) {
        hide();
        return;
    }
    title_->setText(QString::fromStdString(banner->title));
    title_->setAccessibleName(title_->text());
    undo_->setText(QString::fromStdString(banner->undoLabel));
    undo_->setAccessibleName(undo_->text());
    show();
    raise();
}

void ShellLearnedTermBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The extra half pixel centres the 1 px outline on a pixel row: inset by 12.5, it covers 12 to
    // 13 instead of blurring across two rows.
    path.addRoundedRect(QRectF(rect()).adjusted(12.5, 12.5, -12.5, -12.5), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(PaletteColors::primary(palette(), 0.08), 1));
    painter.drawPath(path);
}

}  // namespace orvel::termbanner
