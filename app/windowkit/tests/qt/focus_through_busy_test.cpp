// A control disabled while its work runs keeps the keyboard's focus: it has it back once enabled,
// unless the user moved the focus meanwhile; a control that had no focus takes none.
#include <gtest/gtest.h>

#include <QApplication>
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
        bool userMovesOn;
        const char* focusAfter;
    };
    const Case cases[] = {
        {"the focus comes back", true, false, "Export"},
        {"the user's move stands", true, true, "Other"},
        {"no focus is taken", false, false, "Other"},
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
        if (c.userMovesOn) other->setFocus(Qt::TabFocusReason);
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
