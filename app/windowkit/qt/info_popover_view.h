// Help popovers on screen: the question-mark buttons of one page and the single explanation window
// their coordinator opens beside the button. While an explanation is open an application event
// filter watches Escape, presses elsewhere and the application losing the focus.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "app/windowkit/info_popover_coordinator.h"

namespace orvel::windowkit {

class InfoPopoverGroup;

class InfoPopoverButton final : public QAbstractButton {
public:
    InfoPopoverButton(InfoPopoverGroup& group, const std::string& id, const QString& title, const QString& message,
                      const QString& accessibleName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(22, 22); }
    const std::string& helpID() const { return id_; }
    QString title() const { return title_; }
    QString message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    InfoPopoverGroup& group_;
    std::string id_;
    QString title_, message_;
    bool hovering_ = false;
};

// One page's help buttons and their coordinator.
class InfoPopoverGroup final : public QObject {
public:
    InfoPopoverGroup(runtime::Executor& main, QObject* parent = nullptr);
    ~InfoPopoverGroup() override;

    InfoPopoverCoordinator& coordinator() { return *coordinator_; }
    QWidget* popover() const { return popover_; }
    void add(InfoPopoverButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    bool onHelpButton(const QPoint& globalPosition) const;

    std::shared_ptr<InfoPopoverCoordinator> coordinator_;
    std::map<std::string, QPointer<InfoPopoverButton>> buttons_;
    QPointer<QWidget> popover_;
    std::string popoverID_;
};

}  // namespace orvel::windowkit
