// The window kit's views in process, on Qt's offscreen platform: where a small icon button takes
// its clicks and its hover.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>

#include "app/windowkit/qt/shell_icon_button.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

TEST(ShellIconButtonTest, OnlyTheCircularGroundIsHit) {
    testsupport::offscreenApplication();
    // A circle 24 across has its centre at (12, 12) and a radius of 12. The point (1, 1) is 11
    // away on both axes, about 15.6 in all, so it is inside the square widget but outside the
    // circle.
    ShellIconButton circle("xmark", ShellIconButton::Ground::circle(24));
    EXPECT_EQ(circle.size(), QSize(24, 24));
    int clicks = 0;
    QObject::connect(&circle, &QAbstractButton::clicked, [&] { ++clicks; });
    circle.show();
    // Events go directly to the button, so its own hit test decides whether they count. A click
    // needs both the press and the release.
    auto press = [&](QPoint at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, circle.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, circle.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier);
        QApplication::sendEvent(&circle, &down);
        QApplication::sendEvent(&circle, &up);
    };
    press(QPoint(1, 1));
    EXPECT_EQ(clicks, 0) << "the square's corner lies outside the circle";
    press(QPoint(12, 12));
    EXPECT_EQ(clicks, 1);
    // The corner is tried before the centre, while no earlier move has set the hover, so a hover
    // seen here could come only from this point.
    QMouseEvent corner(QEvent::MouseMove, QPointF(1, 1), circle.mapToGlobal(QPointF(1, 1)), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&circle, &corner);
    EXPECT_FALSE(circle.isHoveredForStyle());
    QMouseEvent centre(QEvent::MouseMove, QPointF(12, 12), circle.mapToGlobal(QPointF(12, 12)), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&circle, &centre);
    EXPECT_TRUE(circle.isHoveredForStyle());
}

}  // namespace
}  // namespace orvel::windowkit
