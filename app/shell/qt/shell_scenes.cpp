#include "app/shell/qt/shell_scenes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include "app/onboarding/permission_environment.h"
#include "app/runtime/settings_store.h"
#include "app/shell/qt/main_window_scene.h"
#include "app/text/unicode_text.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/runtime/qt/window_front.h"
#include "app/text/interface_text.h"

namespace orvel::shell {

using dictation::DictationController;
using Kind = DictationController::Stage::Kind;

namespace {

QIcon trayIconImage() {
    // Drawn here rather than shipped: a microphone capsule on a round badge.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(40, 90, 200));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 60, 60);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(24, 12, 16, 28, 8, 8);
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(18, 20, 28, 26, 180 * 16, 180 * 16);
    painter.drawLine(32, 46, 32, 54);
    return QIcon(pixmap);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool QtPresentationApplication::setActivationPolicy(launch::ActivationPolicy policy) {
    policy_ = policy;
    return true;
}

void QtPresentationApplication::activate() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && widget->windowType() != Qt::Popup) {
            widget->raise();
            widget->activateWindow();
        }
    }
}

std::vector<launch::PresentationWindowFacts> QtPresentationApplication::windowFacts() const {
    std::vector<launch::PresentationWindowFacts> facts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isWindow()) continue;
        const auto flags = widget->windowFlags();
        launch::PresentationWindowFacts fact;
        fact.isVisible = widget->isVisible();
        // Window types share bits (a popup is a window too): compare the type, not single bits.
        const Qt::WindowType type = widget->windowType();
        const bool floating = (flags & Qt::WindowStaysOnTopHint) || type == Qt::Popup || type == Qt::ToolTip ||
                              type == Qt::Tool || type == Qt::SplashScreen;
        fact.level = floating ? 3 : 0;
        const bool titled = (type == Qt::Window || type == Qt::Dialog) && !(flags & Qt::FramelessWindowHint);
        fact.styleMask = titled ? 1u : 0u;
        facts.push_back(fact);
    }
    return facts;
}

ShellScenes::ShellScenes(std::shared_ptr<ShellAppDelegate> delegate,
                         std::shared_ptr<QtPresentationApplication> presentation,
                         std::shared_ptr<runtime::Executor> main)
    : delegate_(std::move(delegate)),
      presentation_(std::move(presentation)),
      scene_(std::make_unique<MainWindowScene>(delegate_, std::move(main))) {
    scene_->window().installEventFilter(this);

    tray_.setIcon(trayIconImage());
    tray_.setContextMenu(&menu_);
    QObject::connect(&menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // A click on the icon does what a click on a running application's Dock icon does: opens (or
    // raises) the main window and brings the application forward. The menu is on the other button.
    QObject::connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) openMainWindow("DockReopen");
    });
    // "Quit Orvel" on Ctrl+Q, wherever the application has the keyboard.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &scene_->window());
    quit->setContext(Qt::ApplicationShortcut);
    QObject::connect(quit, &QShortcut::activated, this, [this] { delegate_->quitCoordinator()->requestQuit(); });
    rebuildMenu();
    refresh();
    tray_.show();

    delegate_->controller()->addStageObserver([this](const auto&, const auto&) { refresh(); });
}

ShellScenes::~ShellScenes() = default;

QWidget& ShellScenes::mainWindow() { return scene_->window(); }

void ShellScenes::refresh() {
    const auto& controller = *delegate_->controller();
    const auto& stage = controller.stage();
    std::optional<std::string> phase;
    if (controller.destination() == dictation::RecordingDestination::feedbackInbox &&
        (stage.is(Kind::listening) || stage.is(Kind::transcribing) || stage.is(Kind::polishing))) {
        phase = text::tx("Feedback note…");
    } else {
        phase = stage.menuBarPhaseText();
    }
    if (stage.is(Kind::problem)) {
        tray_.setToolTip(q("ⓘ " + stage.message));
    } else {
        tray_.setToolTip(q(phase.value_or("Orvel")));
    }
}

void ShellScenes::rebuildMenu() {
    menu_.clear();
    const auto& controller = *delegate_->controller();
    if (controller.stage().is(Kind::problem) && !controller.stage().message.empty()) {
        auto* message = menu_.addAction(q(controller.stage().message));
        message->setEnabled(false);
        // The action that fixes the problem, where the desktop has one: the sound settings for a
        // missing microphone.
        const auto& permissions = scene_->permissions();
        if (permissions && permissions->microphoneStatus() != mainwindow::MicrophonePermissionStatus::authorized) {
            auto* sound = menu_.addAction(text::qtx("Open Sound Settings"));
            sound->setObjectName("tray.openSoundSettings");
            QObject::connect(sound, &QAction::triggered, this,
                             [permissions] { permissions->openMicrophoneSettings(); });
        }
        menu_.addSeparator();
    }
    QObject::connect(menu_.addAction(text::qtx("Open Main Window")), &QAction::triggered, this,
                     [this] { openMainWindow("MenuOpenMainWindow"); });
    auto* updates = menu_.addAction(text::qtx("Check for Updates…"));
    updates->setObjectName("tray.checkForUpdates");
    // One check at a time, whichever of the tray, the link and Settings started it.
    updates->setEnabled(!delegate_->updates().center || !delegate_->updates().center->isChecking());
    QObject::connect(updates, &QAction::triggered, this, [this] { delegate_->updates().checkForUpdatesFromMenu(); });
    menu_.addSeparator();
    auto* copy = menu_.addAction(text::qtx("Copy Last Transcription"));
    copy->setEnabled(!controller.lastDeliveredText().empty());
    QObject::connect(copy, &QAction::triggered, this, [this] { delegate_->copyLastTranscription(); });
    auto* retry = menu_.addAction(text::qtx("Retranscribe Last Recording (to Clipboard)"));
    retry->setEnabled(controller.lastDictation() && controller.lastDictation()->audioURL.has_value());
    QObject::connect(retry, &QAction::triggered, this, [this] { delegate_->controller()->retryLastDictation(); });
    menu_.addSeparator();
    auto* quit = menu_.addAction(text::qtx("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, this, [this] { delegate_->quitCoordinator()->requestQuit(); });
}

void ShellScenes::openMainWindowAtLaunchIfNeeded(bool keepTheFocus, bool mayTakeTheFocus) {
    if (hasAutoOpenedMainWindow_) return;
    hasAutoOpenedMainWindow_ = true;
    switch (launch::MainWindowReach::atLaunch(delegate_->defaults(), QSystemTrayIcon::isSystemTrayAvailable())) {
        case launch::MainWindowReach::AtLaunch::stayClosed: return;
        case launch::MainWindowReach::AtLaunch::openMinimised: mainWindow().showMinimized(); return;
        case launch::MainWindowReach::AtLaunch::open:
            if (keepTheFocus) {
                mainWindow().showMinimized();
            } else if (mayTakeTheFocus) {
                openMainWindow("LaunchAutoOpen");
            } else {
                // Mapped with no claim on the keyboard (a user time of 0): the window manager leaves
                // the focus where the user has it, however late the window comes up.
                refresh();
                mainWindow().setAttribute(Qt::WA_ShowWithoutActivating, true);
                mainWindow().show();
                mainWindow().setAttribute(Qt::WA_ShowWithoutActivating, false);
            }
            return;
    }
}

void ShellScenes::openMainWindow(const std::string& reason) {
    refresh();
    runtime::bringToFront(mainWindow());
    launch::AppPresentationPolicy::activateForUserFacingWindow(reason, *presentation_, delegate_->defaults());
}

bool ShellScenes::eventFilter(QObject* watched, QEvent* event) {
    // Only the user's own close (from the window manager) is turned into a minimise: the toolkit's
    // quit closes every window too, and an ignored close would stop the quit.
    if (watched == &mainWindow() && event->type() == QEvent::Close && event->spontaneous() &&
        launch::MainWindowReach::onClose(delegate_->defaults(), QSystemTrayIcon::isSystemTrayAvailable()) ==
            launch::MainWindowCloseAction::minimiseToTaskbar) {
        // The taskbar entry stays for the user to click; the window comes back from it as it was.
        event->ignore();
        mainWindow().showMinimized();
        return true;
    }
    if (watched == &mainWindow() && event->type() == QEvent::Close) {
        launch::AppPresentationPolicy::restoreAccessoryIfNeededAfterUserFacingWindowClosed(
            "userFacingWindowWillClose", *presentation_, delegate_->defaults(), [this](std::function<void()> decision) {
                QMetaObject::invokeMethod(this, std::move(decision), Qt::QueuedConnection);
            });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvel::shell
