// The application's faces: the tray icon with its menu (the permanent one) and the main window,
// a plain window until the main window's own views arrive. Both follow the dictation stage.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

#include "app/shell/app_presentation_policy.h"
#include "app/shell/shell_app_delegate.h"

namespace orvel {

// The window facts and activation of this Qt application. Linux has no Dock: "regular" means the
// application's windows may show and take the focus, "accessory" that it lives in the tray only.
class QtPresentationApplication final : public PresentationApplication {
public:
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool setActivationPolicy(ActivationPolicy policy) override;
    void activate() override;
    void deactivate() override {}
    std::vector<PresentationWindowFacts> windowFacts() const override;

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

class ShellScenes final : public QObject {
public:
    ShellScenes(std::shared_ptr<ShellAppDelegate> delegate, std::shared_ptr<QtPresentationApplication> presentation);

    // Opens the main window once at launch unless the user is set up and chose the tray only.
    void openMainWindowAtLaunchIfNeeded();
    void openMainWindow(const std::string& reason);

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    QWidget& mainWindow() { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildMenu();
    void refresh();

    std::shared_ptr<ShellAppDelegate> delegate_;
    std::shared_ptr<QtPresentationApplication> presentation_;
    QSystemTrayIcon tray_;
    QMenu menu_;
    QWidget window_;
    QLabel* stageLabel_ = nullptr;
    QLabel* lastTextLabel_ = nullptr;
    bool hasAutoOpenedMainWindow_ = false;
};

}  // namespace orvel
