// The controls the shell draws itself show when they hold the keyboard's focus: a sidebar row, an
// icon button (the settings card's ×), a help button and a flat (link-like) push button, plain or
// with a style sheet, each look different focused, and the same again once the focus has gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "app/runtime/executor.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "app/windowkit/qt/sidebar_row.h"
#include "testsupport/focus_shown.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

TEST(FocusRingTest, EachControlTheShellDrawsShowsTheFocus) {
    testsupport::offscreenApplication();
    runtime::ManualExecutor main;
    QWidget window;
    auto* line = new QHBoxLayout(&window);
    auto* elsewhere = new QLineEdit(&window);
    InfoPopoverGroup help(main, &window);
    QPushButton* flat = new RoomyPushButton("Privacy Policy", &window);
    QPushButton* link = new QPushButton("Go to Home", &window);
    link->setStyleSheet("text-align: left; padding: 0;");
    for (QPushButton* button : {flat, link}) {
        button->setFlat(true);
        showFocusWhenFlat(*button);
    }
    QWidget* controls[] = {new SidebarRow("house", "Home", 11, &window),
                           new ShellIconButton("xmark", ShellIconButton::Ground::circle(24), std::nullopt, &window),
                           new InfoPopoverButton(help, "example", "Example", "Help text.", "About Example", &window),
                           flat, link};
    line->addWidget(elsewhere);
    for (QWidget* control : controls) line->addWidget(control);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    elsewhere->setFocus();
    testsupport::pressTab(window);  // the focus moved by the keyboard, as the styles show it
    for (QWidget* control : controls) {
        SCOPED_TRACE(control->metaObject()->className());
        elsewhere->setFocus();
        QApplication::processEvents();
        const QImage unfocused = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_NE(control->grab().toImage(), unfocused) << "no focus shown";
        elsewhere->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(control->grab().toImage(), unfocused);
    }
}

}  // namespace
}  // namespace orvel::windowkit
