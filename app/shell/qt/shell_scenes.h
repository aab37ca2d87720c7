// The application's faces: the tray icon with its menu (the permanent one), which follows the
// dictation stage, and the main window with its sidebar and pages.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <memory>

#include "app/runtime/executor.h"
#include "app/launch/app_presentation_policy.h"
#include "app/shell/shell_app_delegate.h"

namespace orvel::shell {

class MainWindowScene;

// The window facts and activation of this Qt application. Linux has no Dock: "regular" means the
// application's windows may show and take the focus, "accessory" that it lives in the tray only.
class QtPresentationApplication final : public launch::PresentationApplication {
public:
    launch::ActivationPolicy activationPolicy() const override { return policy_; }
    bool setActivationPolicy(launch::ActivationPolicy policy) override;
    void activate() override;
    void deactivate() override {}
    std::vector<launch::PresentationWindowFacts> windowFacts() const override;

private:
    launch::ActivationPolicy policy_ = launch::ActivationPolicy::regular;
};

class ShellScenes final : public QObject {
public:
    ShellScenes(std::shared_ptr<ShellAppDelegate> delegate, std::shared_ptr<QtPresentationApplication> presentation,
                std::shared_ptr<runtime::Executor> main);
    ~ShellScenes() override;

    // Opens the main window once at launch unless the user is set up and chose the tray only.
    // `keepTheFocus`: a launch that dictates leaves the field in front the focus (the window opens
    // minimised). `mayTakeTheFocus`: the window may come forward with the keyboard; where it may not,
    // it opens beside the user's window and leaves it the focus.
    void openMainWindowAtLaunchIfNeeded(bool keepTheFocus = false, bool mayTakeTheFocus = true);
    void openMainWindow(const std::string& reason);

    QMenu& menu() { return menu_; }
    QWidget& mainWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildMenu();
    void refresh();

    std::shared_ptr<ShellAppDelegate> delegate_;
    std::shared_ptr<QtPresentationApplication> presentation_;
    QSystemTrayIcon tray_;
    QMenu menu_;
    std::unique_ptr<MainWindowScene> scene_;
    bool hasAutoOpenedMainWindow_ = false;
};

}  // namespace orvel::shell
