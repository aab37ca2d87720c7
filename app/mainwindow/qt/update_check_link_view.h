// The "Check for Updates" link under the sidebar's Settings button, drawn from an UpdateCheckLink:
// a small spinner and "Checking…" while a check runs (disabled meanwhile), and the "You're Up to
// Date" popover above the link.
#pragma once

#include <QPointer>
#include <QPushButton>

#include <memory>

#include "app/mainwindow/update_check_link.h"
#include "app/windowkit/qt/focus_through_busy.h"

namespace orvel::mainwindow {

class UpdateCheckLinkView final : public QPushButton {
public:
    UpdateCheckLinkView(std::shared_ptr<UpdateCheckLink> link, QString shortVersion, QWidget* parent = nullptr);
    ~UpdateCheckLinkView() override;
    QWidget* popover() const { return popover_; }
    void refresh();

protected:
    // While the popover shows: a press in any other window closes it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<UpdateCheckLink> link_;
    QString shortVersion_;
    QPointer<QWidget> popover_;
    windowkit::FocusThroughBusy focus_;
};

}  // namespace orvel::mainwindow
