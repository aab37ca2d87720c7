// The modal card holds the keyboard: a keyboard user tabbing through an open card never reaches the
// window under it, so Space can act only on the card; the card opens on its own first control and,
// once it goes, the control that opened it has the focus again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/windowkit/qt/modal_overlay.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

// Sends the press and the release straight to whichever widget holds the focus, as a real key
// would arrive, then handles pending events so that clicks and focus moves have settled. With no
// focused widget the fatal assertion leaves only this helper, and the calling test runs on.
void press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "nothing holds the focus";
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(target, &down);
    // A push button clicks on the release of Space, not on the press, so both halves are sent.
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

TEST(ShellModalOverlayTest, TheCardHoldsTheFocusAndGivesItBackToItsOpener) {
    testsupport::offscreenApplication();
    QWidget window;
    window.resize(690, 584);
    auto* column = new QVBoxLayout(&window);
    auto* opener = new QPushButton("Settings", &window);
    auto* behind = new QPushButton("Delete Kubernetes", &window);
    int deleted = 0;
    // Counts clicks on the button under the card, so a Space that gets through shows up as a
    // number.
    QObject::connect(behind, &QPushButton::clicked, [&] { ++deleted; });
    column->addWidget(opener);
    column->addWidget(behind);
    ShellModalHost host;
    // Declared after the window and the host it refers to, so it is destroyed before either of
    // them.
    ShellModalOverlay overlay(host, &window);
    window.show();
    QApplication::setActiveWindow(&window);
    // The opener has to hold the focus before the card is presented; the last expectation checks
    // that the focus returns here.
    opener->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    QPushButton* first = nullptr;
    QPushButton* second = nullptr;
    int secondPressed = 0;
    host.present(ShellModalSizing::width(300), 20, ModalContentMaker([&] {
                     auto* content = new QWidget;
                     content->setWindowTitle("Settings");
                     auto* layout = new QVBoxLayout(content);
                     first = new QPushButton("General", content);
                     second = new QPushButton("Done", content);
                     QObject::connect(second, &QPushButton::clicked, [&] { ++secondPressed; });
                     layout->addWidget(first);
                     layout->addWidget(second);
                     return content;
                 }));
    QApplication::processEvents();
    // Both pointers stay null until the content maker has run, so this must come before anything
    // uses them.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QApplication::focusWidget(), first) << "the card opens on its first control, not the backdrop";
    // Six Tabs over two buttons go round more than once, so the step from the last control back to
    // the first is covered too.
    for (int tab = 0; tab < 6; ++tab) {
        press(Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_TRUE(focused == first || focused == second)
            << "Tab " << tab + 1 << " left the card for "
            << (focused ? focused->objectName().toStdString() + " " + focused->metaObject()->className() : "nothing");
    }
    // If each Tab switches between the two buttons, the sixth ends on the first one again, and one
    // more reaches Done. The check keeps the test independent of that count.
    if (QApplication::focusWidget() != second) press(Qt::Key_Tab);
    press(Qt::Key_Space);
    EXPECT_EQ(secondPressed, 1);
    EXPECT_EQ(deleted, 0) << "nothing behind the card acts";
    EXPECT_FALSE(behind->isEnabled()) << "the window under the card takes no keys or focus";

    host.dismiss();
    QApplication::processEvents();
    EXPECT_TRUE(behind->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), opener) << "the focus goes back to the control that opened the card";
}

// A piece the window had disabled for its own reasons stays disabled once the card goes.
TEST(ShellModalOverlayTest, APieceDisabledBeforeTheCardStaysDisabledAfterIt) {
    testsupport::offscreenApplication();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* off = new QPushButton("Retranscribe", &window);
    // Disabled before the card is presented, so a dismissal that simply enabled everything in the
    // window would fail the last expectation.
    off->setEnabled(false);
    column->addWidget(off);
    ShellModalHost host;
    ShellModalOverlay overlay(host, &window);
    window.show();
    host.present(ShellModalSizing::width(300), 20, ModalContentMaker([] { return new QPushButton("OK"); }));
    QApplication::processEvents();
    host.dismiss();
    QApplication::processEvents();
    EXPECT_FALSE(off->isEnabled());
}

}  // namespace
}  // namespace orvel::windowkit
