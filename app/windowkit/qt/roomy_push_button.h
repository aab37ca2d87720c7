// A push button whose face keeps room on each side of its title (and icon), so at any scale the
// title never touches the frame: the style's own width falls short of that for a title wider than
// its minimum button. Header-only; Qt Widgets.
#pragma once

#include <QIcon>
#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace orvel::windowkit {

class RoomyPushButton : public QPushButton {
public:
    // Room between the frame and the title on each side.
    static constexpr int kTitlePadding = 10;

    explicit RoomyPushButton(QWidget* parent = nullptr) : QPushButton(parent) {}
    explicit RoomyPushButton(const QString& title, QWidget* parent = nullptr) : QPushButton(title, parent) {}
    RoomyPushButton(const QIcon& icon, const QString& title, QWidget* parent = nullptr)
        : QPushButton(icon, title, parent) {}

    QSize sizeHint() const override { return roomy(QPushButton::sizeHint()); }
    QSize minimumSizeHint() const override { return roomy(QPushButton::minimumSizeHint()); }

private:
    QSize roomy(QSize size) const {
        if (text().isEmpty()) return size;
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect = QRect(0, 0, 1000, size.height());
        const int frame =
            option.rect.width() - style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
        int content = fontMetrics().size(Qt::TextShowMnemonic, text()).width();
        if (!icon().isNull()) content += iconSize().width() + 4;
        if (menu()) content += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
        size.setWidth(std::max(size.width(), content + 2 * kTitlePadding + frame));
        return size;
    }
};

}  // namespace orvel::windowkit
