// The recording indicator's window on Qt's offscreen platform over a real controller: the tiles ease
// into their hover size, the hint tags and the close button's colours fade, and the window's shape
// keeps a tag until it has faded out. Each motion is run on its own clock, never waited for.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QEnterEvent>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>
#include <map>
#include <set>

#include "app/dictation/qt/recording_pill_window.h"
#include "app/dictation/tests/pill_controller_rig.h"
#include "app/dictation/unfinished_recovery.h"
#include "app/text/interface_text.h"
#include "testsupport/eventually.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/pseudo_language.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::dictation {
namespace {

using Kind = DictationController::Stage::Kind;

class RecordingPillWindowTest : public ::testing::Test, protected testing::PillControllerRig {
protected:
    void SetUp() override {
        testsupport::offscreenApplication();
        controller->start();
        engine->answerAvailability(true);
        main.runUntilIdle();
    }

    void open() {
        window = std::make_unique<RecordingPillWindow>(controller, RecordingPillWindow::Platform{});
        window->orderFront();
    }
    QWidget& control(const QString& name) {
        auto* widget = testsupport::named(*window, name);
        if (!widget) throw std::runtime_error("no control " + name.toStdString());
        return *widget;
    }
    QVariantAnimation& motion(const QString& name) {
        auto* animation = window->findChild<QVariantAnimation*>(name);
        if (!animation) throw std::runtime_error("no motion " + name.toStdString());
        return *animation;
    }
    static void enter(QWidget& widget) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&widget, &event);
    }
    static void leave(QWidget& widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&widget, &event);
    }
    // Holds a motion at `ms` after its start; at its duration it ends as it would on its own.
    static void at(QVariantAnimation& animation, int ms) {
        animation.pause();
        animation.setCurrentTime(ms);
    }
    static void finish(QVariantAnimation& animation) { at(animation, animation.duration()); }

    // The opacity of the hint tag with this text, or -1 when none is on screen.
    double hint(const std::string& text) const {
        for (const auto& shown : window->hintsShown())
            if (shown.text == text) return shown.opacity;
        return -1;
    }
    // Whether the window's shape (it has no compositor here) still lets this tag show.
    bool shaped(const std::string& text) const {
        for (const auto& shown : window->hintsShown())
            if (shown.text == text) return window->mask().contains(shown.rect.center().toPoint());
        return false;
    }

    std::unique_ptr<RecordingPillWindow> window;
};

TEST_F(RecordingPillWindowTest, TilesEaseIntoTheirHoverSizeAndHintsFadeBetweenThem) {
    press();
    ASSERT_TRUE(controller->stage().is(Kind::listening));
    open();
    QWidget& discard = control("pill.xmark");
    QWidget& confirm = control("pill.checkmark");
    EXPECT_TRUE(window->hintsShown().empty());

    enter(discard);
    EXPECT_DOUBLE_EQ(window->tileScale("xmark"), 1.0) << "the growth starts from rest";
    EXPECT_DOUBLE_EQ(hint("Discard"), 0.0) << "the tag fades in";
    QVariantAnimation& grow = motion("pill.xmark.scale");
    QVariantAnimation& fade = motion("pill.hint.fade");
    EXPECT_EQ(grow.duration(), 120);
    EXPECT_EQ(fade.duration(), 100);
    at(grow, 60);
    at(fade, 50);
    // Eased out: past the linear midpoint halfway through, not yet at the end.
    EXPECT_GT(window->tileScale("xmark"), 1.03);
    EXPECT_LT(window->tileScale("xmark"), 1.06);
    EXPECT_GT(hint("Discard"), 0.5);
    EXPECT_LT(hint("Discard"), 1.0);
    finish(grow);
    finish(fade);
    EXPECT_DOUBLE_EQ(window->tileScale("xmark"), 1.06);
    EXPECT_DOUBLE_EQ(hint("Discard"), 1.0);
    EXPECT_TRUE(shaped("Discard"));

    // Over to the confirm tile, its enter arriving before the discard tile's leave: one tile
    // shrinks as the other grows, and "Discard" fades out, still inside the window's shape, as
    // "Confirm" fades in.
    enter(confirm);
    leave(discard);
    EXPECT_DOUBLE_EQ(hint("Discard"), 1.0);
    EXPECT_DOUBLE_EQ(hint("Confirm"), 0.0);
    at(fade, 50);
    EXPECT_GT(hint("Discard"), 0.0);
    EXPECT_TRUE(shaped("Discard"));
    finish(fade);
    finish(grow);
    finish(motion("pill.checkmark.scale"));
    EXPECT_DOUBLE_EQ(window->tileScale("xmark"), 1.0);
    EXPECT_DOUBLE_EQ(window->tileScale("checkmark"), 1.06);
    EXPECT_EQ(hint("Discard"), -1) << "gone once faded";
    EXPECT_DOUBLE_EQ(hint("Confirm"), 1.0);
    EXPECT_TRUE(shaped("Confirm"));

    // A first Escape press takes the row over with the same fade.
    controller->escapePressed();
    EXPECT_DOUBLE_EQ(hint("Press Esc again to discard"), 0.0);
    finish(fade);
    EXPECT_DOUBLE_EQ(hint("Press Esc again to discard"), 1.0);
    EXPECT_EQ(hint("Confirm"), -1);

    // The row leaves with its stage at once.
    controller->discard(DictationController::DiscardReason::pill);
    main.runUntilIdle();
    EXPECT_TRUE(window->hintsShown().empty());
}

TEST_F(RecordingPillWindowTest, TheCloseHintEasesInAndOutWithThePointer) {
    controller->pasteLastDictation();  // nothing to re-paste yet: a problem with its bubble
    ASSERT_TRUE(controller->stage().is(Kind::problem));
    open();
    QWidget& close = control("pill.bubble.close");
    enter(close);
    EXPECT_DOUBLE_EQ(hint("Close"), 0.0);
    QVariantAnimation& fade = motion("pill.closeHint.fade");
    QVariantAnimation& colours = motion("pill.bubble.close.hover");
    EXPECT_EQ(fade.duration(), 120);
    EXPECT_EQ(colours.state(), QAbstractAnimation::Running);
    finish(fade);
    finish(colours);
    EXPECT_DOUBLE_EQ(hint("Close"), 1.0);
    EXPECT_TRUE(shaped("Close"));

    leave(close);
    EXPECT_DOUBLE_EQ(hint("Close"), 1.0) << "fading out from full";
    EXPECT_EQ(colours.state(), QAbstractAnimation::Running);
    finish(fade);
    EXPECT_EQ(hint("Close"), -1);
}

// A screen reader heard "Listening…" and then nothing for the seconds of transcription: the alert
// kept its name. Each stage change is now said once, each by an alert of its own whose name a late
// reader still reads as it was, and "Polishing…" only for a polish that is not skipped.
TEST(RecordingPillAnnouncementTest, EachStageOfADictationIsSaidOnce) {
    using namespace std::chrono_literals;
    testsupport::offscreenApplication();
    testing::PillControllerRig rig;
    rig.controller->start();
    rig.engine->answerAvailability(true);
    rig.main.runUntilIdle();
    RecordingPillWindow::Platform platform;
    RecordingPillWindow window(rig.controller, platform);
    // What a reader is told: each alert's name as it shows, and again once the dictation is over.
    struct Heard final : QObject {
        std::vector<std::string> said;
        std::vector<QPointer<QWidget>> alerts;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Show && widget && widget->objectName() == "pill.announcement") {
                said.push_back(widget->accessibleName().toStdString());
                alerts.emplace_back(widget);
            }
            return false;
        }
    } heard;
    qApp->installEventFilter(&heard);
    const auto settle = [&](std::chrono::milliseconds time) {
        rig.main.advance(time);
        QApplication::processEvents();
    };
    rig.press();
    window.orderFront();
    settle(100ms);
    rig.controller->confirm();
    settle(100ms);
    EXPECT_TRUE(rig.controller->stage().is(Kind::transcribing));
    settle(200ms);  // the indicator's frames go on: nothing is said again
    for (int step = 0; step < 100 && !rig.controller->stage().is(Kind::polishing); ++step) settle(50ms);
    ASSERT_TRUE(rig.controller->stage().is(Kind::polishing));
    EXPECT_TRUE(testsupport::eventually([&] {
        QApplication::processEvents();
        return heard.said.size() == 3;
    })) << "Polishing… is said";
    settle(5s);
    ASSERT_TRUE(rig.controller->stage().is(Kind::idle));
    qApp->removeEventFilter(&heard);
    EXPECT_EQ(heard.said, (std::vector<std::string>{"Listening…", "Transcribing…", "Polishing…"}));
    std::vector<std::string> readLate;
    for (const auto& alert : heard.alerts) readLate.push_back(alert ? alert->accessibleName().toStdString() : "");
    EXPECT_EQ(readLate, heard.said) << "an alert read after the next stage began";
}

// F6 put the focus on the bubble's button and not one pixel changed: the window is activated after
// the focus is set, and the ring showed only for a focus the keyboard had moved inside the window.
TEST(RecordingPillBubbleTest, TheBubbleKeyShowsTheFocusOnItsButton) {
    testsupport::offscreenApplication();
    testing::PillControllerRig rig;
    rig.controller->start();
    rig.engine->answerAvailability(true);
    rig.main.runUntilIdle();
    rig.microphone = MicrophonePermissionStatus::denied;
    rig.press();
    ASSERT_TRUE(rig.controller->stage().is(Kind::problem));
    RecordingPillWindow::Platform platform;
    platform.microphoneStatus = [&rig] { return rig.microphone; };
    RecordingPillWindow window(rig.controller, platform);
    window.orderFront();
    QApplication::processEvents();
    auto* bubble = testsupport::named(window, "pill.bubble");
    ASSERT_NE(bubble, nullptr);
    const QImage before = bubble->grab().toImage();
    ASSERT_TRUE(window.focusBubbleActions());
    QApplication::setActiveWindow(&window);  // as the window system's focus arrives
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "pill.bubble.microphone");
    EXPECT_TRUE(testsupport::visiblyDifferent(bubble->grab().toImage(), before)) << "no ring shown";
}

// The problem bubble's title, message and buttons, measured on the shown window once its layout has
// run, in every interface language (and at 2x, where ctest runs it again under QT_SCALE_FACTOR=2): a
// problem without a button, the missing microphone's long message with its button, both, and the
// end of a cut-short dictation offered to copy. The message wraps whole: no line of it is cut and no
// button lies over it.
TEST(RecordingPillBubbleTest, EveryTextFitsInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    struct Case {
        const char* what;
        bool microphoneDenied;
        bool accessibilityOff;
        bool offersCopy = false;
    };
    const Case cases[] = {{"nothing to paste", false, false},
                          {"no microphone", true, false},
                          {"no microphone, accessibility off", true, true},
                          {"the end of a dictation cut short offered to copy", false, false, true}};
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            testing::PillControllerRig rig;
            rig.controller->start();
            rig.engine->answerAvailability(true);
            rig.main.runUntilIdle();
            if (c.microphoneDenied) {
                rig.microphone = MicrophonePermissionStatus::denied;
                rig.press();
            } else if (c.offersCopy) {
                rig.controller->announceWhenFree(text::tx(UnfinishedDictationRecovery::kPartlyTypedAnnouncement),
                                                 "five percent more");
            } else {
                rig.controller->pasteLastDictation();
            }
            ASSERT_TRUE(rig.controller->stage().is(Kind::problem));
            RecordingPillWindow::Platform platform;
            platform.microphoneStatus = [&rig] { return rig.microphone; };
            platform.accessibilityEnabled = [off = c.accessibilityOff] { return !off; };
            RecordingPillWindow window(rig.controller, platform);
            window.orderFront();
            QApplication::processEvents();
            auto* bubble = testsupport::named(window, "pill.bubble");
            ASSERT_NE(bubble, nullptr);
            ASSERT_TRUE(bubble->isVisible());
            const std::size_t buttons =
                (c.microphoneDenied ? 1 : 0) + (c.accessibilityOff ? 1 : 0) + (c.offersCopy ? 1 : 0);
            std::vector<QPushButton*> shown;
            for (auto* button : bubble->findChildren<QPushButton*>())
                if (button->isVisibleTo(bubble)) shown.push_back(button);
            EXPECT_EQ(shown.size(), buttons) << "one button per action";
            EXPECT_EQ(testsupport::unfittedLabels(*bubble), std::vector<std::string>{});
            auto* message = testsupport::named(window, "pill.bubble.message");
            ASSERT_NE(message, nullptr);
            for (auto* button : shown) {
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
                EXPECT_TRUE(bubble->rect().contains(button->geometry())) << button->text().toStdString();
                EXPECT_FALSE(button->geometry().intersects(message->geometry()))
                    << button->text().toStdString() << " lies over the message";
            }
            EXPECT_TRUE(window.rect().contains(bubble->geometry()));
            // A screen reader is told which key reaches the buttons, in every language.
            EXPECT_EQ(bubble->accessibleDescription().contains("F6"), buttons > 0)
                << bubble->accessibleDescription().toStdString();
        }
    }
}

// In the pseudo language every text the indicator shows is looked up: its window's name, the tiles'
// names and hint tags while listening, and each problem's bubble. To a screen reader it is a window
// (a frame), not a filler.
TEST(RecordingPillPseudoLanguageTest, EveryTextShownIsLookedUp) {
    testsupport::offscreenApplication();
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    for (const char* stage : {"idle", "listening", "nothing to paste", "microphone denied"}) {
        SCOPED_TRACE(stage);
        testing::PillControllerRig rig;
        rig.controller->start();
        rig.engine->answerAvailability(true);
        rig.main.runUntilIdle();
        const std::string what = stage;
        if (what == "listening") rig.press();
        if (what == "nothing to paste") rig.controller->pasteLastDictation();
        if (what == "microphone denied") {
            rig.microphone = MicrophonePermissionStatus::denied;
            rig.press();
        }
        RecordingPillWindow window(rig.controller, RecordingPillWindow::Platform{});
        window.orderFront();
        QApplication::processEvents();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);
        EXPECT_EQ(testsupport::unmarkedTexts(window), std::vector<std::string>{});
        if (what != "listening") continue;
        for (const char* tile : {"pill.xmark", "pill.checkmark"}) {
            QWidget* control = testsupport::named(window, tile);
            ASSERT_NE(control, nullptr) << tile;
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(control, &enter);
            QApplication::processEvents();
            ASSERT_FALSE(window.hintsShown().empty()) << tile;
            for (const auto& shown : window.hintsShown())
                EXPECT_FALSE(testsupport::hasUnmarkedLetters(shown.text)) << shown.text;
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(control, &leave);
        }
    }
}

// The capsule's shape at each scale, in device pixels: each end is the other's mirror image (at
// 1.25x a mask Qt scales from logical pixels rounds the two ends apart), and at 2x its curve steps
// in device pixels, so it has about twice the distinct row widths of the 1x shape.
TEST(RecordingPillShapeTest, TheCapsulesEndsMatchAndItsCurveStepsInDevicePixels) {
    QPainterPath capsule;
    const QRectF pill(7, 3, 150, 36);
    capsule.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    std::map<double, std::size_t> widths;
    for (const double ratio : {1.0, 1.25, 1.5, 2.0}) {
        const QRegion shape = shapeInDevicePixels({capsule}, ratio);
        const QRect bounds = shape.boundingRect();
        EXPECT_NEAR(bounds.width(), pill.width() * ratio, 1) << ratio;
        EXPECT_NEAR(bounds.height(), pill.height() * ratio, 1) << ratio;
        std::set<int> rowWidths;
        for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
            int left = bounds.right() + 1, right = bounds.left() - 1;
            for (const QRect& r : shape) {
                if (r.top() > y || r.bottom() < y) continue;
                left = std::min(left, r.left());
                right = std::max(right, r.right());
            }
            ASSERT_LE(left, right) << ratio << "x, row " << y;
            EXPECT_LE(std::abs((left - bounds.left()) - (bounds.right() - right)), 1)
                << ratio << "x, row " << y << ": the ends differ";
            rowWidths.insert(right - left);
        }
        widths[ratio] = rowWidths.size();
    }
    EXPECT_GE(widths[2.0], 2 * widths[1.0] - 2) << "the curve steps in whole logical pixels";
}

// Over Qt's own screens: two 1920x1080 monitors side by side (ctest's RecordingPillTwoMonitors runs
// declare them, at 2x and 1.25x). The centre of each, in device pixels as X11 gives a window's place,
// finds that monitor; at 2x the right one's centre is no logical point of any screen.
TEST(RecordingPillScreenTest, QtsScreensAreFoundByTheirDevicePixels) {
    testsupport::offscreenApplication();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2) GTEST_SKIP() << "needs two screens: run as RecordingPillTwoMonitors.AtScale*";
    for (QScreen* screen : screens) {
        const QRect logical = screen->geometry();
        const QPoint centre = logical.topLeft() + QPoint(int(logical.width() * screen->devicePixelRatio() / 2),
                                                         int(logical.height() * screen->devicePixelRatio() / 2));
        EXPECT_EQ(screenAtDevicePoint(centre), screen) << screen->name().toStdString() << " at " << centre.x();
    }
    EXPECT_EQ(screenAtDevicePoint(QPoint(3840, 540)), nullptr);
}

TEST(RecordingPillScreenTest, TheActiveWindowsDevicePointFindsItsMonitorAtEveryScale) {
    // Two 1920×1080 monitors side by side on one X screen, as Qt lays them out at each scale: the
    // origins stay in device pixels, the sizes shrink by the ratio.
    const auto side = [](double ratio) {
        const QSize size(int(std::lround(1920 / ratio)), int(std::lround(1080 / ratio)));
        return std::vector<ScreenArea>{{QRect(QPoint(0, 0), size), ratio}, {QRect(QPoint(1920, 0), size), ratio}};
    };
    struct Case {
        double ratio;
        QPoint centre;
        std::optional<std::size_t> screen;
    };
    for (const Case& c : std::vector<Case>{{1, {2880, 540}, 1},
                                           {2, {2880, 540}, 1},
                                           {2, {960, 540}, 0},
                                           {1.25, {2880, 540}, 1},
                                           {1.25, {1919, 1079}, 0},
                                           {1.25, {3839, 1079}, 1},
                                           {2, {3840, 540}, std::nullopt},
                                           {2, {100, -1}, std::nullopt}}) {
        EXPECT_EQ(screenHoldingDevicePoint(side(c.ratio), c.centre), c.screen)
            << c.ratio << "x at " << c.centre.x() << "," << c.centre.y();
    }
    // A second monitor below the first, at a ratio of its own.
    const std::vector<ScreenArea> stacked{{QRect(0, 0, 1280, 800), 1}, {QRect(0, 800, 1920, 1080), 2}};
    EXPECT_EQ(screenHoldingDevicePoint(stacked, {3000, 900}), 1u);
    EXPECT_EQ(screenHoldingDevicePoint(stacked, {1000, 700}), 0u);
}

}  // namespace
}  // namespace orvel::dictation
