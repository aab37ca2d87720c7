#include "app/mainwindow/qt/main_window_view.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <QVBoxLayout>

#include <algorithm>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/qt/modal_overlay.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/sidebar_row.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::mainwindow {

using windowkit::ModalContentMaker;
using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::shellFont;
using windowkit::ShellModalOverlay;
using windowkit::ShellModalSizing;
using windowkit::ShellSurfaceFill;
using windowkit::SidebarMetrics;
using windowkit::SidebarRow;

namespace {

class Sidebar final : public QWidget {
public:
    explicit Sidebar(QWidget* parent) : QWidget(parent) {
        setFixedWidth(SidebarMetrics::width);
        setObjectName("sidebar");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), PaletteColors::primary(palette(), ShellSurfaceFill::panel));
    }
};

}  // namespace

MainWindowView::MainWindowView(MainWindowPieces pieces, QWidget* parent) : QWidget(parent), pieces_(std::move(pieces)) {
    setObjectName("main");
    windowkit::exposeAsWindow(*this);
    setAccessibleName("Orvel");
    setWindowTitle("Orvel");
    resize(kDefaultWidth, kDefaultHeight);
    navigation_ = std::make_unique<ShellNavigationState>(*pieces_.defaults, pieces_.pages);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new Sidebar(this);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The name mark, 40 points below the top edge.
    auto* headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(21, 40, 0, 12);
    auto* header = new QLabel("Orvel", sidebar);
    nameControl(header, "sidebar.header", "Orvel");
    header->setFont(shellFont(this, 11.5, QFont::DemiBold));
    headerBox->addWidget(header);
    column->addLayout(headerBox);

    auto* list = new QVBoxLayout;
    list->setContentsMargins(10, 0, 4, 0);
    list->setSpacing(2);
    for (ShellSidebarItem item : navigation_->pages()) {
        auto* button = new SidebarRow(iconName(item), QString::fromStdString(title(item)), 11, sidebar);
        nameControl(button, QString("sidebar.") + rawValue(item), QString::fromStdString(title(item)));
        button->setCheckable(true);
        windowkit::exposeAsPageTab(*button);
        // On toggled, not clicked: assistive technology toggles a checkable row without a click.
        connect(button, &QAbstractButton::toggled, this, [this, item](bool on) {
            if (on) {
                navigation_->setSelection(item);
                showSelection();
            } else if (navigation_->selection() == item) {
                showSelection();  // unchecking the selected row keeps it checked
            }
        });
        list->addWidget(button);
        rows_.push_back(button);
    }
    column->addLayout(list);
    column->addStretch(1);

    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(10, 8, 4, 12);
    bottom->setSpacing(8);
    if (!PaletteColors::isDark(palette())) {
        auto* separator = new QWidget(sidebar);
        separator->setFixedHeight(1);
        separator->setAutoFillBackground(true);
        QPalette pal = separator->palette();
        pal.setColor(QPalette::Window, QColor(0, 0, 0, 10));
        separator->setPalette(pal);
        column->addWidget(separator);
    }
    auto* settings = new SidebarRow("gearshape", text::qtx("Settings"), 10, sidebar);
    nameControl(settings, "sidebar.settings", text::qtx("Settings"));
    connect(settings, &QAbstractButton::clicked, this, [this] { presentSettings(); });
    bottom->addWidget(settings);
    if (pieces_.makeUpdateLink) {
        if (QWidget* link = pieces_.makeUpdateLink(*this)) bottom->addWidget(link);
    }
    column->addLayout(bottom);
    row->addWidget(sidebar);

    stack_ = new QStackedWidget(this);
    stack_->setObjectName("page");
    stack_->setContentsMargins(0, 16, 0, 0);
    row->addWidget(stack_, 1);

    overlay_ = new ShellModalOverlay(modals_, this);
    navigation_->onChange([this](ShellSidebarItem item) {
        if (item != ShellSidebarItem::home && pieces_.putCardBack) pieces_.putCardBack();
        showSelection();
    });
    showSelection();
}

MainWindowView::~MainWindowView() { modals_.onChange(nullptr); }

QWidget* MainWindowView::modalLayer() const { return overlay_; }

QWidget* MainWindowView::page(ShellSidebarItem item) const {
    const auto found = pagesShown_.find(item);
    return found == pagesShown_.end() ? nullptr : found->second.data();
}

void MainWindowView::showSelection() {
    const ShellSidebarItem selection = navigation_->selection();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        static_cast<QAbstractButton*>(rows_[i])->setChecked(navigation_->pages()[i] == selection);
    QPointer<QWidget>& shown = pagesShown_[selection];
    if (!shown && pieces_.makePage) {
        shown = pieces_.makePage(selection, *this);
        if (shown) stack_->addWidget(shown);
    }
    if (shown) stack_->setCurrentWidget(shown);
}

void MainWindowView::presentSettings() {
    if (!pieces_.makeSettings) return;
    modals_.present(ShellModalSizing::windowFraction(kSettingsFraction, kSettingsMinWidth, kSettingsMinHeight), 0,
                    ModalContentMaker([this] { return pieces_.makeSettings(*this); }));
}

void MainWindowView::fitOnItsScreen() {
    QScreen* screen = this->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The manager's frame is known only once it has framed the window: until then a title bar's
    // height above and a thin edge around are kept free.
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        const int edge = 4;
        frame = QMargins(edge, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + edge, edge, edge);
    }
    const QSize room(area.width() - frame.left() - frame.right(), area.height() - frame.top() - frame.bottom());
    const QSize fitted(std::clamp(width(), minimumWidth(), std::max(minimumWidth(), room.width())),
                       std::clamp(height(), minimumHeight(), std::max(minimumHeight(), room.height())));
    // Centred on the monitor (the manager would keep only its own placement rules): the geometry set
    // is the window's inside, below the frame.
    const QPoint inside(area.x() + frame.left() + std::max(0, (room.width() - fitted.width()) / 2),
                        area.y() + frame.top() + std::max(0, (room.height() - fitted.height()) / 2));
    setGeometry(QRect(inside, fitted));
}

void MainWindowView::showEvent(QShowEvent* event) {
    // The first showing opens within the monitor it opens on: at twice the scale the default size
    // is taller than a 1080-line monitor. Later showings keep where the user left it.
    // A window opened minimised (a launch that must leave the user's field in front) is fitted when
    // it is first shown normal, so that fitting it never brings it forward.
    if (isWindow() && !fitted_ && !isMinimized()) {
        fitted_ = true;
        fitOnItsScreen();
    }
    QWidget::showEvent(event);
    if (pieces_.onAppear) pieces_.onAppear(*this);
}

}  // namespace orvel::mainwindow
