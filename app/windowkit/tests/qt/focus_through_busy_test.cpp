// A control disabled while its work runs keeps the keyboard's focus: it has it back once enabled,
// also when the program moved the focus meanwhile, unless the user pressed a key; a control that
// had no focus takes none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/windowkit/qt/focus_through_busy.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

TEST(FocusThroughBusyTest, TheBusyControlHasTheFocusBackUnlessTheUserMovedIt) {
    testsupport::offscreenApplication();
    struct Case {
        const char* what;
        bool focusedBefore;
        bool programMovesOn;
        bool userPressesAKey;
        const char* focusAfter;
    };
    const Case cases[] = {
        {"the focus comes back", true, false, false, "Export"},
        {"the program's move is undone", true, true, false, "Export"},
        {"the user's key stands", true, false, true, "Next"},
        {"no focus is taken", false, false, false, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* first = new QPushButton("First", &window);
        auto* control = new QPushButton("Export", &window);
        auto* next = new QPushButton("Next", &window);
        auto* other = new QPushButton("Other", &window);
        for (auto* button : {first, control, next, other}) column->addWidget(button);
        window.show();
        QApplication::setActiveWindow(&window);
        (c.focusedBefore ? control : other)->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();

        FocusThroughBusy focus;
        focus.setEnabled(*control, false);
        EXPECT_FALSE(control->isEnabled());
        EXPECT_FALSE(control->hasFocus());
        if (c.programMovesOn) other->setFocus(Qt::OtherFocusReason);
        if (c.userPressesAKey) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
            QApplication::sendEvent(QApplication::focusWidget(), &down);
        }
        focus.setEnabled(*control, true);
        EXPECT_TRUE(control->isEnabled());
        auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->text(), c.focusAfter);
        // Enabled again and again, with no spell between, it takes nothing.
        other->setFocus(Qt::TabFocusReason);
        focus.setEnabled(*control, true);
        EXPECT_TRUE(other->hasFocus());
    }
}

}  // namespace
}  // namespace orvel::windowkit
