// A sidebar row of the main window (and of other sidebars, such as the settings card's): icon and
// title with the whole row clickable; the selected row has the selected fill and never the hover
// fill.
#pragma once

#include <QAbstractButton>
#include <QString>

namespace orvel::windowkit {

class SidebarRow final : public QAbstractButton {
public:
    SidebarRow(const QString& icon, const QString& title, int leadingPadding, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString icon_;
    int leading_;
};

}  // namespace orvel::windowkit
