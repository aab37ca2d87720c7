// What assistive technology meets for each kind of window the application opens: a window is a
// frame, a card presented over a window, a dialog or a prompt is a dialog (or, for a prompt, the
// alert Qt makes of it), and a help popover a tool tip, never the filler Qt gives a plain widget.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>

#include <memory>

#include "app/runtime/executor.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/modal_overlay.h"
#include "app/windowkit/qt/prompt_box.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/shell_modal_host.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

QAccessible::Role roleOf(QWidget& widget) { return QAccessible::queryAccessibleInterface(&widget)->role(); }

TEST(WindowAccessibilityTest, WindowsAreFramesAndWhatIsPresentedOverThemDialogs) {
    testsupport::offscreenApplication();
    QWidget window;
    window.setWindowTitle("Orvel");
    exposeAsWindow(window);
    ShellModalHost host;
    ShellModalOverlay overlay(host, &window);
    window.resize(600, 400);
    window.show();
    host.present(ShellModalSizing::width(300), 16, ModalContentMaker([] {
                     auto* content = new QLabel("Misheard text");
                     content->setWindowTitle("Add a rewrite rule");
                     return content;
                 }));
    QApplication::processEvents();
    EXPECT_EQ(roleOf(window), QAccessible::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name), "Orvel") << "named by its title";
    ASSERT_NE(overlay.card(), nullptr);
    EXPECT_EQ(roleOf(*overlay.card()), QAccessible::Dialog) << "the presented card";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(overlay.card())->text(QAccessible::Name).toStdString(),
              "Add a rewrite rule")
        << "named by its content's title";

    QWidget sheet(&window);
    exposeAsDialog(sheet);
    EXPECT_EQ(roleOf(sheet), QAccessible::Dialog) << "a sheet drawn inside its window";

    // A help popover, a window of its own beside its button.
    runtime::ManualExecutor main;
    InfoPopoverGroup help(main, &window);
    auto* button = new InfoPopoverButton(help, "example", "Example", "Help text.", "About Example", &window);
    button->show();
    button->click();
    QApplication::processEvents();
    ASSERT_NE(help.popover(), nullptr);
    EXPECT_EQ(roleOf(*help.popover()), QAccessible::ToolTip) << "the help popover";

    // Qt's own dialogs already say what they are.
    QDialog dialog;
    EXPECT_EQ(roleOf(dialog), QAccessible::Dialog);
    const std::unique_ptr<QMessageBox> prompt(makePromptBox());
    const QAccessible::Role promptRole = roleOf(*prompt);
    EXPECT_TRUE(promptRole == QAccessible::AlertMessage || promptRole == QAccessible::Dialog) << promptRole;
}

}  // namespace
}  // namespace orvel::windowkit
