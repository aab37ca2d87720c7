// The views in process, on Qt's offscreen platform: the sidebar lists only the pages given, the
// Settings card takes 0.87 of the window and goes on Escape, Home shows what its model publishes,
// and the hooks for later parts of the window (card hand, typing time for the cards, the
// launch-time microphone window) are reached.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include "app/mainwindow/qt/home_page_view.h"
#include "app/mainwindow/qt/learned_section_view.h"

#include <QEnterEvent>
#include "app/mainwindow/qt/main_window_view.h"
#include "app/mainwindow/qt/scroll_area_accessibility.h"
#include "app/mainwindow/qt/update_check_link_view.h"
#include "app/text/interface_text.h"
#include "app/windowkit/qt/modal_overlay.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/accessible_action.h"
#include "testsupport/accessible_labels.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/unmarked_texts.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include <unicode/locid.h>

namespace orvel::mainwindow {

using windowkit::ShellModalOverlay;

namespace {

using testsupport::named;

class FakeUsage final : public history::HomeUsageSource {
public:
    history::HistoryResult<std::vector<HomeUsageSample>> usageSamples() const override { return samples; }
    std::vector<HomeUsageSample> samples;
};

class FakeLearned final : public LearnedDictionarySource {
public:
    std::optional<LearnedDictionarySnapshot> snapshot(const std::vector<std::string>&) const override { return result; }
    std::optional<LearnedDictionarySnapshot> result;
};

struct HomeFixture {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    bool engineUp = true, accessibility = true, screen = true;
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    std::optional<WaylandRoads> wayland;
    std::shared_ptr<FakeUsage> usage = std::make_shared<FakeUsage>();
    std::shared_ptr<FakeLearned> learned = std::make_shared<FakeLearned>();

    // GNOME with accessibility on and neither typing allowed nor the recording key set up: a
    // reminder of each, and the roads' rows.
    static WaylandRoads gnomeWithoutTypingOrKey() {
        WaylandRoads roads{"GNOME", false, true, {}, true};
        roads.typesThroughAccessibility = true;
        return roads;
    }

    // Every section of Home shown: an hour's use, the engine down, and on a Wayland session (`roads`)
    // accessibility on; none on X11.
    void showEverySection(const std::optional<WaylandRoads>& roads) {
        usage->samples = {HomeUsageSample{main.clock().now(), 60, std::string(2000, 'a'), false}};
        accessibility = roads.has_value();
        wayland = roads;
        engineUp = false;
    }

    std::shared_ptr<HomeViewModel> model() {
        HomeViewModel::Dependencies d;
        d.main = &main;
        d.runLoad = [](HomeViewModel::Work work) { work(); };
        d.runProbe = [](HomeViewModel::Work work) { work(); };
        d.microphoneStatusCheck = [this] { return microphone; };
        d.accessibilityCheck = [this] { return accessibility; };
        d.screenRecordingCheck = [this] { return screen; };
        d.waylandRoadsCheck = [this] { return wayland; };
        d.defaults = &defaults;
        d.engineProbe = [this] { return engineUp; };
        d.usageSource = usage;
        d.learnedSource = learned;
        d.classifyWord = [](const std::string&) { return LearnedWordKind::english; };
        d.localComputeSamples = [] { return std::vector<engineclient::LocalComputeSample>{}; };
        d.calendar = HomeCalendar::fixedOffset(std::chrono::seconds(0));
        return HomeViewModel::make(std::move(d));
    }
};

TEST(MainWindowViewTest, SidebarListsOnlyThePagesThatExist) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    defaults.set("shell.sidebar.selection", "dictionary");
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.pages = {ShellSidebarItem::home};
    int made = 0;
    pieces.makePage = [&](ShellSidebarItem, MainWindowView&) {
        ++made;
        return new QLabel("page");
    };
    MainWindowView window(std::move(pieces));
    EXPECT_EQ(window.size(), QSize(900, 600));
    ASSERT_NE(named(window, "sidebar.home"), nullptr);
    EXPECT_EQ(named(window, "sidebar.history"), nullptr);
    EXPECT_EQ(named(window, "sidebar.dictionary"), nullptr);
    EXPECT_EQ(named<QAbstractButton>(window, "sidebar.home")->accessibleName(), "Home");
    EXPECT_TRUE(named<QAbstractButton>(window, "sidebar.home")->isChecked());
    EXPECT_EQ(made, 1);
    named<QAbstractButton>(window, "sidebar.home")->click();
    EXPECT_EQ(made, 1) << "a page is made once";
    EXPECT_EQ(defaults.stringValue("shell.sidebar.selection"), "dictionary") << "reselecting Home writes nothing";
}

// A screen reader's activate (the toggle Qt offers a checkable row) switches the page as a click
// does, and leaves one row checked; activating the shown row keeps it.
TEST(MainWindowViewTest, ActivatingASidebarRowAccessiblySwitchesThePage) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history, ShellSidebarItem::dictionary};
    std::map<ShellSidebarItem, QWidget*> made;
    pieces.makePage = [&](ShellSidebarItem item, MainWindowView&) { return made[item] = new QLabel("page"); };
    MainWindowView window(std::move(pieces));
    window.show();
    QApplication::processEvents();
    // Each row reads as a page tab (not a check box), and only the shown page's as selected.
    const auto checkedRows = [&] {
        std::vector<std::string> rows;
        for (const char* name : {"sidebar.home", "sidebar.history", "sidebar.dictionary"}) {
            auto* row = named<QAbstractButton>(window, name);
            const auto read = testsupport::readChoice(*row);
            EXPECT_EQ(read.role, QAccessible::PageTab) << name;
            if (row->isChecked() && read.chosen) rows.push_back(name);
            EXPECT_EQ(row->isChecked(), read.chosen) << name;
        }
        return rows;
    };
    for (const char* name : {"sidebar.history", "sidebar.history", "sidebar.dictionary", "sidebar.home"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(testsupport::activateAccessibly(*named<QAbstractButton>(window, name)));
        EXPECT_EQ(checkedRows(), std::vector<std::string>{name});
        const ShellSidebarItem item = std::string(name) == "sidebar.home"      ? ShellSidebarItem::home
                                      : std::string(name) == "sidebar.history" ? ShellSidebarItem::history
                                                                               : ShellSidebarItem::dictionary;
        ASSERT_TRUE(made[item]);
        EXPECT_TRUE(made[item]->isVisible());
        EXPECT_EQ(defaults.stringValue("shell.sidebar.selection"), rawValue(item));
    }
}

// To a screen reader the window is a frame (a window, not a filler of one), and a sidebar row is
// its name alone, not its name again as its description.
TEST(MainWindowViewTest, TheWindowIsAFrameAndItsRowsSayTheirNameOnce) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history};
    pieces.makePage = [](ShellSidebarItem, MainWindowView&) { return new QLabel("page"); };
    MainWindowView window(std::move(pieces));
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&window)->role(), QAccessible::Window);
    for (const char* name : {"sidebar.home", "sidebar.history"}) {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(named(window, name));
        EXPECT_EQ(row->text(QAccessible::Description).toStdString(), "") << name;
    }
}

TEST(MainWindowViewTest, LeavingHomePutsTheRaisedCardBack) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history, ShellSidebarItem::dictionary};
    pieces.makePage = [](ShellSidebarItem, MainWindowView&) { return new QLabel("page"); };
    int putBack = 0;
    pieces.putCardBack = [&] { ++putBack; };
    MainWindowView window(std::move(pieces));
    named<QAbstractButton>(window, "sidebar.history")->click();
    EXPECT_EQ(window.navigation().selection(), ShellSidebarItem::history);
    EXPECT_EQ(putBack, 1);
    named<QAbstractButton>(window, "sidebar.dictionary")->click();
    EXPECT_EQ(putBack, 2);
    named<QAbstractButton>(window, "sidebar.home")->click();
    EXPECT_EQ(putBack, 2) << "coming back to Home reopens nothing";
    EXPECT_EQ(defaults.stringValue("shell.sidebar.selection"), "home");
}

TEST(MainWindowViewTest, SettingsCardTakesMostOfTheWindowAndGoesOnEscapeOrBackdrop) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.makePage = [](ShellSidebarItem, MainWindowView&) { return new QLabel("page"); };
    pieces.makeSettings = [](MainWindowView&) { return new QLabel("settings"); };
    MainWindowView window(std::move(pieces));
    window.show();
    window.resize(900, 600);  // the default size, wider than the offscreen screen it opened to fit
    named<QAbstractButton>(window, "sidebar.settings")->click();
    ASSERT_TRUE(window.modals().presented());
    // No meta-object of its own: found by name.
    auto* overlay = static_cast<ShellModalOverlay*>(named(window, "modal.backdrop"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->card(), nullptr);
    EXPECT_EQ(overlay->card()->size(), QSize(783, 522));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(overlay, &escape);
    EXPECT_FALSE(window.modals().presented());

    named<QAbstractButton>(window, "sidebar.settings")->click();
    ASSERT_TRUE(window.modals().presented());
    QMouseEvent onCard(QEvent::MouseButtonPress, QPointF(5, 5), overlay->card()->mapToGlobal(QPointF(5, 5)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay->card(), &onCard);
    EXPECT_TRUE(window.modals().presented()) << "a click on the card stays there";
    QMouseEvent onBackdrop(QEvent::MouseButtonPress, QPointF(3, 3), overlay->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                           Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &onBackdrop);
    EXPECT_FALSE(window.modals().presented());
}

TEST(HomePageViewTest, ShowsWhatTheModelPublishes) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.usage->samples = {HomeUsageSample{now, 60, std::string(2000, 'a'), false}};
    f.microphone = MicrophonePermissionStatus::restricted;
    f.screen = false;
    auto model = f.model();
    std::vector<std::optional<double>> saved;
    int handsMade = 0;
    QPointer<QLabel> madeHand;
    HomeCardsHooks cards;
    cards.hasHand = [] { return true; };
    cards.makeHand = [&](QWidget* parent) {
        ++handsMade;
        madeHand = new QLabel("hand", parent);
        return madeHand.data();
    };
    cards.setSavedTypingTime = [&](std::optional<double> seconds) { saved.push_back(seconds); };
    HomePageView page(model, nullptr, nullptr, cards);
    page.resize(690, 584);
    page.show();
    f.main.runUntilIdle();
    QWidget& content = *page.widget();

    EXPECT_NE(named(content, "home.reminder.microphone"), nullptr);
    EXPECT_EQ(named(content, "home.reminder.microphone.turnOn"), nullptr) << "no input source: nothing to turn on";
    EXPECT_NE(named(content, "home.reminder.screenRecording.turnOn"), nullptr);
    EXPECT_EQ(named(content, "home.reminder.accessibility"), nullptr);
    ASSERT_NE(named(content, "home.stat.moments.value"), nullptr);
    EXPECT_EQ(named<QLabel>(content, "home.stat.moments.value")->text(), "1");
    // 2000 keystrokes at 200 a minute, less a minute of speaking: 9 minutes.
    EXPECT_EQ(named<QLabel>(content, "home.stat.timeSaved.value")->text(), "9m");
    EXPECT_NE(named(content, "home.stat.energy"), nullptr);
    EXPECT_EQ(named(content, "home.readiness.allReady"), nullptr) << "not everything is ready";
    EXPECT_EQ(named(content, "home.readiness.engine.value"), nullptr) << "the engine is ready: no engine row";
    EXPECT_EQ(named(content, "home.learned"), nullptr) << "no dictionary: no learned section";
    ASSERT_TRUE(madeHand);
    // Scrolled to the end, the page's last lines stand above the hand, not under it.
    EXPECT_GE(content.layout()->contentsMargins().bottom(), 20 + madeHand->height());
    EXPECT_EQ(handsMade, 1);
    ASSERT_FALSE(saved.empty());
    EXPECT_DOUBLE_EQ(saved.back().value_or(-1), 540);
    page.hide();
    EXPECT_FALSE(model->isStarted());
}

// Every interface language in the window's usual size, with every section of the page shown:
// usage, streaks, a reminder, readiness and the engine row.
// Every name a screen reader meets under an accessible element, depth first.
void collectNames(QAccessibleInterface* node, std::vector<std::string>& names, int depth = 0) {
    if (!node || depth > 40) return;
    if (!node->text(QAccessible::Name).isEmpty()) names.push_back(node->text(QAccessible::Name).toStdString());
    for (int i = 0; i < node->childCount(); ++i) collectNames(node->child(i), names, depth + 1);
}

// Every button Tab reaches on Home shows when it holds the focus.
TEST(HomePageViewTest, EveryButtonShowsTheFocus) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.usage->samples = {HomeUsageSample{now, 60, std::string(2000, 'a'), false}};
    auto model = f.model();
    HomePageView page(model, nullptr, nullptr, {});
    page.resize(690, 584);
    page.show();
    f.main.runUntilIdle();
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(page), std::vector<std::string>{});
}

// A figure showed its value named "Active days: 12" over its caption "Active days", and a screen
// reader read it twice; the stat cards and readiness rows the same. Each is now read once, whole.
TEST(HomePageViewTest, EachFigureIsReadOnce) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.usage->samples = {HomeUsageSample{now, 60, std::string(2000, 'a'), false}};
    auto model = f.model();
    HomePageView page(model, nullptr, nullptr, {});
    page.resize(690, 584);
    page.show();
    f.main.runUntilIdle();
    std::vector<std::string> names;
    collectNames(QAccessible::queryAccessibleInterface(page.widget()), names);
    for (const char* caption : {"Active days", "Current streak", "Longest streak", "Typing time saved",
                                "Moments of your voice", "Recording Shortcut", "Processing"}) {
        SCOPED_TRACE(caption);
        std::vector<std::string> heard;
        for (const auto& name : names)
            if (name.starts_with(caption)) heard.push_back(name);
        ASSERT_EQ(heard.size(), 1u) << testing::PrintToString(heard);
        EXPECT_TRUE(heard[0].starts_with(std::string(caption) + ": ")) << heard[0] << ": its value is not read";
    }
}

// Tab reached the cards of the hand before "Turn On Screen Reading" above them: the page's content,
// made again after the hand, came after it in the focus order. The order now follows the page.
TEST(HomePageViewTest, TabReachesThePageBeforeTheCardsBelowIt) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.usage->samples = {HomeUsageSample{now, 60, std::string(2000, 'a'), false}};
    f.screen = false;
    auto model = f.model();
    HomeCardsHooks cards;
    cards.hasHand = [] { return true; };
    cards.makeHand = [](QWidget* parent) {
        auto* hand = new QWidget(parent);
        auto* row = new QHBoxLayout(hand);
        for (const char* card : {"card.first", "card.second"}) {
            auto* button = new QPushButton(card, hand);
            button->setObjectName(card);
            row->addWidget(button);
        }
        return hand;
    };
    HomePageView page(model, nullptr, nullptr, cards);
    page.resize(690, 584);
    page.show();
    f.main.runUntilIdle();
    ASSERT_NE(named(*page.widget(), "home.reminder.screenRecording.turnOn"), nullptr);
    // The order Tab walks, from the page on.
    std::vector<std::string> order;
    QWidget* at = &page;
    do {
        at = at->nextInFocusChain();
        if ((at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(&page) && !at->objectName().isEmpty())
            order.push_back(at->objectName().toStdString());
    } while (at != &page);
    const auto place = [&](const std::string& name) { return std::find(order.begin(), order.end(), name); };
    ASSERT_NE(place("card.first"), order.end()) << testing::PrintToString(order);
    EXPECT_LT(place("home.reminder.screenRecording.turnOn"), place("card.first")) << testing::PrintToString(order);
    EXPECT_LT(place("card.first"), place("card.second"));
}

TEST(HomePageViewTest, EveryLabelFitsItsCardInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        // An X11 session without accessibility, and a GNOME one whose typing only accessibility reaches.
        for (const auto& wayland :
             {std::optional<WaylandRoads>(), std::optional(HomeFixture::gnomeWithoutTypingOrKey())}) {
            HomeFixture f;
            f.showEverySection(wayland);
            auto model = f.model();
            HomePageView page(model, nullptr, nullptr, HomeCardsHooks{});
            page.resize(690, 584);
            page.show();
            f.main.runUntilIdle();
            if (wayland) {
                EXPECT_NE(named(*page.widget(), "home.reminder.typing"), nullptr);
            }
            EXPECT_EQ(testsupport::unfittedLabels(*page.widget()), std::vector<std::string>{})
                << language << (wayland ? " on GNOME" : "");
            page.hide();
        }
    }
}

// In the pseudo language every text of the window's sidebar and of the Home page is looked up, with
// every section of the page shown: on X11 without accessibility, and on GNOME with its roads.
TEST(HomePageViewTest, EveryTextShownIsLookedUp) {
    testsupport::offscreenApplication();
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    for (const auto& wayland : {std::optional<WaylandRoads>(), std::optional(HomeFixture::gnomeWithoutTypingOrKey())}) {
        HomeFixture f;
        f.showEverySection(wayland);
        auto model = f.model();
        MainWindowPieces pieces;
        pieces.defaults = &f.defaults;
        pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history, ShellSidebarItem::dictionary};
        HomePageView* home = nullptr;
        pieces.makePage = [&](ShellSidebarItem item, MainWindowView&) -> QWidget* {
            if (item != ShellSidebarItem::home) return new QWidget;
            home = new HomePageView(model, nullptr, nullptr, HomeCardsHooks{});
            return home;
        };
        MainWindowView window(std::move(pieces));
        window.show();
        f.main.runUntilIdle();
        QApplication::processEvents();
        ASSERT_NE(home, nullptr);
        EXPECT_EQ(testsupport::unmarkedTexts(window), std::vector<std::string>{});
        EXPECT_EQ(testsupport::unnamedTabStops(window), std::vector<std::string>{})
            << "nothing unnamed takes the focus";
    }
}

// The figures in the interface language's own digits, grouping and units: the words dictated
// (12,345), the energy saved, and the typing time.
TEST(HomePageViewTest, FiguresInTheInterfaceLanguagesForm) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    std::string words;
    for (int i = 0; i < 12345; ++i) words += "word ";
    // With 62,501 minutes of audio the energy saved is 5 kWh: 1,680 g of CO2, in the energy card's help.
    struct Case {
        const char* language;
        std::string count, grams;
    };
    const Case cases[] = {{"en", "12,345", "1,680 g"},
                          {"de", "12.345", "1.680 g"},
                          {"fr", "12\u202F345", "1\u202F680 g"},
                          {"ru", "12\u00A0345", "1\u00A0680 г"},
                          {"it", "12.345", "1.680 g"}};
    for (const auto& [language, count, grams] : cases) {
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        HomeFixture f;
        f.usage->samples = {HomeUsageSample{f.main.clock().now(), 60, words, false},
                            HomeUsageSample{f.main.clock().now(), 62'500 * 60, "", false}};
        auto model = f.model();
        HomePageView page(model, nullptr, nullptr, HomeCardsHooks{});
        page.resize(690, 584);
        page.show();
        f.main.runUntilIdle();
        ASSERT_NE(named(*page.widget(), "home.stat.words.value"), nullptr) << language;
        EXPECT_EQ(named<QLabel>(*page.widget(), "home.stat.words.value")->text().toStdString(), count) << language;
        ASSERT_NE(named(*page.widget(), "home.stat.energy"), nullptr) << language;
        const std::string help = named(*page.widget(), "home.stat.energy")->toolTip().toStdString();
        EXPECT_NE(help.find(grams), std::string::npos) << language << ": " << help;
        page.hide();
    }
}

// The deck changes often (a card opens, closes, is answered); the page's figures are built once
// for them all, and only the hand and the room kept for it follow.
TEST(HomePageViewTest, TheHandComesGoesAndNarrowsOverTheSameContent) {
    testsupport::offscreenApplication();
    HomeFixture f;
    auto model = f.model();
    bool dealt = true;
    int handsMade = 0;
    QPointer<QLabel> hand;
    std::function<void()> deckChanged;
    HomeCardsHooks cards;
    cards.hasHand = [&] { return dealt; };
    cards.makeHand = [&](QWidget* parent) {
        ++handsMade;
        hand = new QLabel("three cards in the hand", parent);
        return hand.data();
    };
    cards.watchHand = [&](std::function<void()> changed) { deckChanged = std::move(changed); };
    HomePageView page(model, nullptr, nullptr, cards);
    page.resize(690, 584);
    page.show();
    f.main.runUntilIdle();
    ASSERT_TRUE(deckChanged && hand);
    QWidget* content = page.widget();
    const auto bottomRoom = [&] { return page.widget()->layout()->contentsMargins().bottom(); };
    const auto centred = [&] {
        const QWidget* viewport = hand->parentWidget();
        return hand->geometry() == QRect(QPoint((viewport->width() - hand->sizeHint().width()) / 2,
                                                viewport->height() - hand->sizeHint().height()),
                                         hand->sizeHint());
    };
    EXPECT_TRUE(centred());

    // A card opens or closes: nothing moves. One is answered: the narrower hand is centred again.
    deckChanged();
    hand->setText("two cards");
    deckChanged();
    EXPECT_TRUE(centred());
    EXPECT_EQ(handsMade, 1);

    // The last card played out, then a new hand dealt.
    dealt = false;
    deckChanged();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(hand);
    EXPECT_EQ(bottomRoom(), 20);
    dealt = true;
    deckChanged();
    ASSERT_TRUE(hand);
    EXPECT_EQ(handsMade, 2);
    EXPECT_TRUE(centred());
    EXPECT_TRUE(hand->isVisible());
    EXPECT_GE(bottomRoom(), 20 + hand->height()) << "the page's last lines would stand under the hand";
    EXPECT_EQ(page.widget(), content);
}

TEST(HomePageViewTest, ReadinessAndLearnedWords) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    f.learned->result = LearnedDictionarySnapshot{{{"Orvel", now, true}}, 1, {}};
    auto model = f.model();
    HomePageView page(model, nullptr, nullptr, HomeCardsHooks{});
    page.show();
    f.main.runUntilIdle();
    EXPECT_NE(named(*page.widget(), "home.readiness.allReady"), nullptr);
    EXPECT_EQ(named(*page.widget(), "home.usage.heading"), nullptr) << "no dictation yet";
    EXPECT_NE(named(*page.widget(), "home.learned"), nullptr);

    f.engineUp = false;
    f.main.advance(HomeViewModel::kEngineRecheckInterval);
    EXPECT_EQ(named<QWidget>(*page.widget(), "home.readiness.engine.value")->accessibleName(),
              "Engine: The engine isn't answering — quit and reopen Orvel");
}

TEST(HomePageViewTest, ScrollRequestWaitsForTheLearnedWords) {
    testsupport::offscreenApplication();
    HomeFixture f;
    const runtime::WallTime now = f.main.clock().now();
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.makePage = [](ShellSidebarItem, MainWindowView&) { return new QLabel("page"); };
    MainWindowView window(std::move(pieces));
    window.requestScrollToLearned();
    auto model = f.model();
    HomePageView page(model, &window, nullptr, HomeCardsHooks{});
    page.resize(600, 300);
    page.show();
    f.main.runUntilIdle();
    EXPECT_TRUE(window.hasScrollToLearnedRequest()) << "nothing learned yet: the request waits";
    f.learned->result = LearnedDictionarySnapshot{{{"Orvel", now, false}}, 0, {}};
    model->loadUsage();
    f.main.runUntilIdle();
    EXPECT_FALSE(window.hasScrollToLearnedRequest()) << "carried out once the words arrived";
}

TEST(UpdateCheckLinkViewTest, PlugsIntoTheSidebarAndFollowsTheCheck) {
    testsupport::offscreenApplication();
    runtime::ManualExecutor main;
    bool checking = false;
    int checks = 0;
    UpdateCheckSeam seam;
    seam.isChecking = [&] { return checking; };
    seam.setChecking = [&](bool value) { checking = value; };
    seam.hasChecker = true;
    seam.checkNow = [&](const std::function<bool()>&) {
        ++checks;
        return true;
    };
    auto link = UpdateCheckLink::make(main, seam);
    runtime::InMemorySettingsStore defaults;
    MainWindowPieces pieces;
    pieces.defaults = &defaults;
    pieces.makePage = [](ShellSidebarItem, MainWindowView&) { return new QLabel("page"); };
    pieces.makeUpdateLink = [&](MainWindowView&) { return new UpdateCheckLinkView(link, "1.2.3"); };
    MainWindowView window(std::move(pieces));
    window.show();
    auto* view = named<QPushButton>(window, "sidebar.checkForUpdates");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->accessibleName(), "Check for Updates");
    // The flat link shows the keyboard's focus as the sidebar's rows do.
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(window), std::vector<std::string>{});
    view->click();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(view->accessibleName(), "Checking…");
    EXPECT_FALSE(view->isEnabled());
    checking = false;
    link->upToDateArrived();
    EXPECT_TRUE(view->isEnabled());
    ASSERT_NE(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);
    main.advance(std::chrono::seconds(4));
    EXPECT_EQ(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);

    // A click outside closes it before its time; one on it leaves it.
    link->upToDateArrived();
    auto* popover = static_cast<UpdateCheckLinkView*>(view)->popover();
    ASSERT_NE(popover, nullptr);
    const auto press = [](QWindow* target, QPoint at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &event);
    };
    press(popover->windowHandle(), QPoint(5, 5));
    EXPECT_NE(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);
    press(window.windowHandle(), QPoint(300, 200));
    EXPECT_EQ(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);

    // Another application taking the focus closes it too.
    link->upToDateArrived();
    ASSERT_NE(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &inactive);
    EXPECT_EQ(static_cast<UpdateCheckLinkView*>(view)->popover(), nullptr);
}

TEST(HomeLearnedSectionTest, ANeighbourEnteredFirstKeepsTheHover) {
    testsupport::offscreenApplication();
    LearnedStats stats;
    stats.wordCount = 3;
    stats.composition = {{LearnedWordKind::nameOrTerm, 1}, {LearnedWordKind::english, 2}};
    HomeLearnedSection section(stats, nullptr, nullptr);
    QWidget* names = named(section, "home.learned.legend.0");
    QWidget* english = named(section, "home.learned.legend.1");
    ASSERT_TRUE(names && english);
    auto enter = [](QWidget* row) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), row->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(row, &event);
    };
    auto leave = [](QWidget* row) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(row, &event);
    };
    enter(names);
    EXPECT_EQ(section.hovered(), LearnedWordKind::nameOrTerm);
    enter(english);  // the enter of the next row arrives before the leave of the last
    leave(names);
    EXPECT_EQ(section.hovered(), LearnedWordKind::english);
    leave(english);
    EXPECT_EQ(section.hovered(), std::nullopt);
    EXPECT_EQ(named(section, "home.learned.showInDictionary"), nullptr) << "no top words: no link";
}

// The month chart's labels, its counts and the word chips speak the interface language even where
// Qt's and ICU's defaults name another (a German desktop with English messages): each month column
// is an element of its own for assistive technology, with the label drawn under its bar.
TEST(HomeLearnedSectionTest, MonthsAndCountsInTheInterfaceLanguageNotTheDesktops) {
    testsupport::offscreenApplication();
    const icu::Locale before = icu::Locale::getDefault();
    struct Restore {
        icu::Locale locale;
        ~Restore() {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(locale, status);
            QLocale::setDefault(QLocale::system());
            text::InterfaceText::use(std::nullopt);
        }
    } restore{before};
    // 2026-11-16 and 2026-12-16, 12:00 UTC: the same months in every time zone.
    const auto november = runtime::WallTime{} + std::chrono::seconds(1794830400);
    const auto december = runtime::WallTime{} + std::chrono::seconds(1797422400);
    LearnedStats stats;
    stats.wordCount = 12346;
    stats.composition = {{LearnedWordKind::nameOrTerm, 12346}};
    stats.months = {{november, 1, false}, {december, 12345, true}};
    stats.topWords = {{"Orvel", 1234}};
    struct Case {
        std::optional<std::string> language;
        const char* desktop;
        const char* november;
        const char* december;
        const char* chip;
    };
    const Case cases[] = {
        {std::nullopt, "de_DE", "Nov: 1 new word", "Dec: 12,345 new words · This month so far", "Orvel: 1,234"},
        {"de", "en_US", "Nov: 1 neues Wort", "Dez: 12.345 neue Wörter", "Orvel: 1.234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.december);
        text::InterfaceText::use(c.language);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.desktop), status);
        QLocale::setDefault(QLocale(c.desktop));
        HomeLearnedSection section(stats, nullptr, nullptr);
        auto* first = named(section, "home.learned.month.0");
        auto* second = named(section, "home.learned.month.1");
        ASSERT_TRUE(first && second) << "a column per month";
        EXPECT_EQ(first->accessibleName().toStdString(), c.november);
        EXPECT_EQ(second->accessibleName().toStdString().substr(0, std::string(c.december).size()), c.december);
        ASSERT_NE(named(section, "home.learned.chip.Orvel"), nullptr);
        EXPECT_EQ(named(section, "home.learned.chip.Orvel")->accessibleName().toStdString(), c.chip);
    }
}

// A screen reader counts a scroll area's parts, then asks for each in a separate message; the page
// may lose its scroll bar in between. The part past the new end is absent, not read from past the
// end of a list.
TEST(ScrollAreaAccessibilityTest, APartAskedForAfterTheScrollBarWentIsAbsent) {
    testsupport::offscreenApplication();
    ScrollAreaAccessibility::install();
    QScrollArea area;
    auto* content = new QWidget;
    content->setMinimumSize(200, 2000);
    area.setWidget(content);
    area.resize(300, 300);
    area.show();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Client);
    ASSERT_EQ(iface->childCount(), 2);
    QAccessibleInterface* bar = iface->child(1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(iface->indexOfChild(bar), 1);

    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(iface->child(1), nullptr);
    EXPECT_EQ(iface->child(-1), nullptr);
    ASSERT_NE(iface->child(0), nullptr);
    EXPECT_EQ(iface->child(0)->object(), area.viewport());
    EXPECT_EQ(iface->indexOfChild(bar), -1);

    // Scroll areas Qt describes in its own way keep that description.
    QPlainTextEdit text;
    QAccessibleInterface* textFace = QAccessible::queryAccessibleInterface(&text);
    ASSERT_NE(textFace, nullptr);
    EXPECT_NE(textFace->role(), QAccessible::Client);
}

// The dictionary legend names every language in the interface language, the way it names
// "German and English".
TEST(LearnedPaletteTest, LegendNamesLanguagesInTheInterfaceLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    struct Case {
        const char* language;
        const char* english;
        const char* german;
        const char* chinese;
    };
    for (const Case& c : {Case{"de", "Englisch", "Deutsch", "Chinesisch"}, Case{"ja", "英語", "ドイツ語", "中国語"},
                          Case{"fr", "Anglais", "Allemand", "Chinois"}}) {
        SCOPED_TRACE(c.language);
        ASSERT_TRUE(text::InterfaceText::use(std::string(c.language)));
        EXPECT_EQ(LearnedPalette::name(LearnedWordKind::english).toStdString(), c.english);
        EXPECT_EQ(LearnedPalette::name(LearnedWordKind::german).toStdString(), c.german);
        EXPECT_EQ(LearnedPalette::name(LearnedWordKind::chinese).toStdString(), c.chinese);
    }
}

}  // namespace
}  // namespace orvel::mainwindow
