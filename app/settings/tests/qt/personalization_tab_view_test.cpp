// The Personalization tab on Qt's offscreen platform over an in-memory store: the controls reach
// the model, rows carry "Move Up"/"Move Down" for assistive technology, the Add menu and the
// suggestion line follow the list, and appearing writes nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QDropEvent>
#include <QPushButton>

#include <deque>

#include <unicode/locid.h>

#include "app/settings/qt/personalization_tab_view.h"
#include "app/settings/tests/qt/tab_width.h"
#include "app/text/interface_text.h"
#include "testsupport/accessible_action.h"
#include "testsupport/accessible_labels.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/tab_order.h"
#include "testsupport/unmarked_texts.h"
#include "testsupport/unmarked_texts_popovers.h"

namespace orvel::settings {

using namespace preferences;

namespace {

using testsupport::named;

struct ViewFixture {
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    std::deque<std::function<void()>> background;
    std::vector<DatedText> history;
    int learnedShown = 0;
    std::vector<bool> learningWrites;

    std::unique_ptr<PersonalizationTabView> make() {
        testsupport::offscreenApplication();
        PersonalizationTab::Dependencies d;
        d.defaults = &defaults;
        d.switchDefaults = &defaults;
        d.preferredLanguages = {"en-Latn-US"};
        d.launchedWith = ShellLanguagePreference::system;
        d.main = &main;
        d.runInBackground = [this](PersonalizationTab::Work work) { background.push_back(std::move(work)); };
        d.readHistoryTexts = [this] { return std::optional(history); };
        d.storeLearningNotifications = [this](bool on) { learningWrites.push_back(on); };
        auto view = std::make_unique<PersonalizationTabView>(PersonalizationTab::make(std::move(d)),
                                                             [this] { ++learnedShown; });
        view->resize(580, 900);
        return view;
    }
    // The tab on screen over the stored list `spoken`, settled.
    std::unique_ptr<PersonalizationTabView> shownWith(const std::string& spoken) {
        defaults.set("SpokenLanguages", spoken);
        auto view = make();
        view->show();
        settle();
        return view;
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            main.runUntilIdle();
            while (!background.empty()) {
                auto work = std::move(background.front());
                background.pop_front();
                work();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QWidget* languageRow(QWidget& view, int position) {
    return named(view, "settings.personalization.row." + QString::number(position));
}

bool shown(QWidget& root, const QString& name) {
    auto* widget = named(root, name);
    return widget && widget->isVisible();
}

TEST(PersonalizationTabViewTest, ControlsWriteOnlyWhenUsedAndRowsMoveForAssistiveTechnology) {
    ViewFixture f;
    f.defaults.set("SpokenLanguages", std::string("zh,de"));
    auto view = f.make();
    view->show();
    f.settle();
    EXPECT_EQ(f.defaults.storedValues().size(), 1u) << "appearing writes nothing";
    EXPECT_FALSE(shown(*view, "settings.personalization.restart"));
    EXPECT_TRUE(shown(*view, "settings.personalization.script.simplified")) << "Chinese is listed";

    auto* combo = named<QComboBox>(*view, "settings.personalization.interfaceLanguage");
    ASSERT_EQ(combo->count(), 12);
    const int german = combo->findText("Deutsch");
    ASSERT_GE(german, 0);
    Q_EMIT combo->activated(german);
    EXPECT_EQ(f.defaults.stringValue("AppLanguagePreference"), "de");
    EXPECT_TRUE(shown(*view, "settings.personalization.restart"));
    EXPECT_EQ(named<QAbstractButton>(*view, "settings.personalization.restart")->accessibleName(), "Jetzt neu starten");

    // "Move Up" on the second row, through the accessibility interface.
    auto* second = named(*view, "settings.personalization.row.1");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->accessibleName().startsWith("2 Deutsch, Mixed in most"))
        << second->accessibleName().toStdString();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(second);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_EQ(accessible->actionInterface()->actionNames(), (QStringList{"Move Up", "Move Down"}));
    {
        // What a screen reader says for them is in the interface language.
        const testsupport::InterfaceLanguageScope interfaceLanguage;
        ASSERT_TRUE(text::InterfaceText::use("de"));
        EXPECT_EQ(accessible->actionInterface()->localizedActionName("Move Up"), "Nach oben");
        EXPECT_EQ(accessible->actionInterface()->localizedActionName("Move Down"), "Nach unten");
    }
    accessible->actionInterface()->doAction("Move Up");
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "de,zh");
    EXPECT_TRUE(
        named(*view, "settings.personalization.row.0")->accessibleName().startsWith("1 Deutsch, Base language"));

    // The Add menu lists what is missing; at three the menu is off and the limit shows.
    auto* add = named<QPushButton>(*view, "settings.personalization.addLanguage");
    ASSERT_EQ(add->menu()->actions().size(), 8);
    add->menu()->actions().at(0)->trigger();  // the first missing language in declaration order: English
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "de,zh,en");
    EXPECT_FALSE(add->isEnabled());
    f.settle();
    EXPECT_EQ(named(*view, "settings.personalization.row.2")->accessibleName(), "3 English, Mixed in sometimes");

    named<QAbstractButton>(*view, "settings.personalization.remove.zh")->click();
    f.settle();
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "de,en");
    EXPECT_FALSE(shown(*view, "settings.personalization.script.simplified")) << "no Chinese, no script row";
    named<QAbstractButton>(*view, "settings.personalization.remove.de")->click();
    f.settle();
    auto* last = named<QAbstractButton>(*view, "settings.personalization.remove.en");
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->isEnabled()) << "the last language stays";

    auto* learning = named<QCheckBox>(*view, "settings.personalization.learningNotifications");
    EXPECT_TRUE(learning->isChecked());
    named<QAbstractButton>(*view, "settings.personalization.goToHome")->click();
    EXPECT_EQ(f.learnedShown, 1);
}

// A screen reader's Toggle emits no click: the learning switch and the script's segments still write.
TEST(PersonalizationTabViewTest, TheSwitchAndTheScriptSegmentsWriteOnTheirAccessibleToggle) {
    ViewFixture f;
    auto view = f.shownWith("en,zh");
    const QString toggle = QAccessibleActionInterface::toggleAction();
    auto* traditional = named<QAbstractButton>(*view, "settings.personalization.script.traditional");
    ASSERT_TRUE(traditional);
    ASSERT_TRUE(testsupport::doAccessibleAction(*traditional, toggle));
    f.settle();
    EXPECT_EQ(f.defaults.stringValue("ChineseOutputScript"), "traditional");
    EXPECT_TRUE(traditional->isChecked());
    // The segments read as the radio buttons of one choice, the chosen one checked.
    for (const char* segment : {"simplified", "traditional"}) {
        const auto read = testsupport::readChoice(
            *named<QAbstractButton>(*view, QString("settings.personalization.script.") + segment));
        EXPECT_EQ(read.role, QAccessible::RadioButton) << segment;
        EXPECT_EQ(read.chosen, segment == std::string("traditional")) << segment;
    }
    auto* learning = named<QCheckBox>(*view, "settings.personalization.learningNotifications");
    ASSERT_TRUE(learning && learning->isChecked());
    ASSERT_TRUE(testsupport::doAccessibleAction(*learning, toggle));
    f.settle();
    EXPECT_EQ(f.learningWrites, std::vector<bool>{false});
    EXPECT_FALSE(learning->isChecked());
}

// Keys as a keyboard user presses them, on whatever holds the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "nothing holds the focus";
    QKeyEvent down(QEvent::KeyPress, key, modifiers);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
}

std::string focusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : "nothing";
}

// The spoken languages could be reordered only by a drag or a screen reader's Move Up. Now a row is
// a Tab stop that says its keys, Alt+Up and Alt+Down move its language with the focus on it, and
// Tab walks the rows and their Remove buttons in the order they stand, a language added later too.
TEST(PersonalizationTabViewTest, ALanguageIsReorderedFromTheKeyboard) {
    ViewFixture f;
    auto view = f.shownWith("en,zh");
    QApplication::setActiveWindow(view.get());
    auto* first = named<QWidget>(*view, "settings.personalization.row.0");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(first)->text(QAccessible::Description).toStdString(),
              "Alt+Up and Alt+Down move this language");
    first->setFocus(Qt::TabFocusReason);

    const struct {
        Qt::Key key;
        const char* order;
        const char* focused;
    } steps[] = {
        {Qt::Key_Down, "zh,en", "settings.personalization.row.1"},
        {Qt::Key_Down, "zh,en", "settings.personalization.row.1"},  // already last
        {Qt::Key_Up, "en,zh", "settings.personalization.row.0"},
        {Qt::Key_Up, "en,zh", "settings.personalization.row.0"},  // already first
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.order);
        press(step.key, Qt::AltModifier);
        f.settle();
        EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), step.order);
        EXPECT_EQ(focusName(), step.focused);
    }
    press(Qt::Key_Down);  // without Alt: nothing moves
    f.settle();
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "en,zh");

    view->model().add(preferences::SpokenLanguage::de);
    f.settle();
    named<QWidget>(*view, "settings.personalization.row.0")->setFocus(Qt::TabFocusReason);
    std::vector<std::string> walked;
    for (int i = 0; i < 5; ++i) {
        press(Qt::Key_Tab);
        walked.push_back(focusName());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"settings.personalization.remove.en", "settings.personalization.row.1",
                                                "settings.personalization.remove.zh", "settings.personalization.row.2",
                                                "settings.personalization.remove.de"}));
}

// A language removed from the keyboard left the focus wherever Qt put it. The focus goes to the next
// language's Remove button, to the previous one's when the last went, and to the one row left when
// its language can no longer be removed.
TEST(PersonalizationTabViewTest, AfterARemoveTheFocusGoesToTheNextLanguage) {
    const struct {
        const char* spoken;
        const char* removed;
        const char* left;
        const char* focused;
    } cases[] = {
        {"en,zh,de", "zh", "en,de", "settings.personalization.remove.de"},
        {"en,zh,de", "de", "en,zh", "settings.personalization.remove.zh"},
        {"en,zh", "en", "zh", "settings.personalization.row.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spoken) + " without " + c.removed);
        ViewFixture f;
        auto view = f.shownWith(c.spoken);
        QApplication::setActiveWindow(view.get());
        named<QWidget>(*view, QString("settings.personalization.remove.") + c.removed)->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Space);
        f.settle();
        EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), c.left);
        EXPECT_EQ(focusName(), c.focused);
    }
}

// Tab reached the spoken languages at the top of the tab after "Go to Home" at its bottom. It now
// walks the tab as it stands.
TEST(PersonalizationTabViewTest, TabWalksTheTabAsItStands) {
    ViewFixture f;
    auto view = f.shownWith("en,zh,de");
    QWidget* first = testsupport::firstTabStop(*view);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(testsupport::tabStepsAgainstTheScreen(*view, *first), std::vector<std::string>{});
}

TEST(PersonalizationTabViewTest, RowsReorderLiveUnderADragAndStoreOnTheDrop) {
    ViewFixture f;
    auto view = f.shownWith("zh,de,en");
    auto row = [&](int position) { return languageRow(*view, position); };
    QMimeData payload;
    payload.setText("en");
    // The third row's drag has begun; it passes the second row, then the first.
    view->model().dragBegan(SpokenLanguage::en);
    for (int target : {1, 0}) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(row(target), &enter);
        EXPECT_TRUE(enter.isAccepted());
    }
    EXPECT_TRUE(row(0)->accessibleName().startsWith("1 English")) << row(0)->accessibleName().toStdString();
    EXPECT_NE(row(0)->graphicsEffect(), nullptr) << "the dragged language's row is faded";
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "zh,de,en") << "nothing stored before the drop";
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row(0), &drop);
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "en,zh,de");
    EXPECT_EQ(row(0)->graphicsEffect(), nullptr);

    // A drag that ends elsewhere puts the stored order back on screen.
    view->model().dragBegan(SpokenLanguage::de);
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row(0), &enter);
    EXPECT_TRUE(row(0)->accessibleName().startsWith("1 Deutsch"));
    view->model().dragEnded();
    EXPECT_TRUE(row(0)->accessibleName().startsWith("1 English"));
    for (int position : {0, 1, 2}) EXPECT_EQ(row(position)->graphicsEffect(), nullptr) << position;
}

TEST(PersonalizationTabViewTest, ALiveMoveSlidesEachMovedLanguageToItsNewRow) {
    ViewFixture f;
    auto view = f.shownWith("zh,de,en");
    auto row = [&](int position) { return languageRow(*view, position); };
    const QPoint slots[] = {row(0)->pos(), row(1)->pos(), row(2)->pos()};
    ASSERT_LT(slots[0].y(), slots[1].y());
    ASSERT_LT(slots[1].y(), slots[2].y());
    auto slide = [&](int position) { return row(position)->findChild<QPropertyAnimation*>("slide"); };

    // English, dragged from the third row, passes over the second: English and German trade rows,
    // each starting from where it stood.
    view->model().dragBegan(SpokenLanguage::en);
    QMimeData payload;
    payload.setText("en");
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row(1), &enter);
    ASSERT_TRUE(row(1)->accessibleName().startsWith("2 English"));
    QPropertyAnimation* english = slide(1);
    ASSERT_NE(english, nullptr);
    ASSERT_NE(slide(2), nullptr);
    EXPECT_EQ(slide(0), nullptr) << "the first row did not move";
    english->pause();  // each slide runs on its own clock from here
    slide(2)->pause();
    QCoreApplication::sendPostedEvents();  // the rows' new texts re-place them; the slides go on
    EXPECT_EQ(row(1)->pos(), slots[2]);
    EXPECT_EQ(row(2)->pos(), slots[1]);
    EXPECT_EQ(row(0)->pos(), slots[0]);
    EXPECT_EQ(english->duration(), 150);
    // Eased in and out: a quarter of the way in time is less than a quarter of the way.
    english->setCurrentTime(150 / 4);
    const int quarter = slots[2].y() - (slots[2].y() - slots[1].y()) / 4;
    EXPECT_GT(row(1)->pos().y(), quarter);
    EXPECT_LT(row(1)->pos().y(), slots[2].y());
    english->setCurrentTime(150);
    slide(2)->setCurrentTime(150);
    EXPECT_EQ(row(1)->pos(), slots[1]);
    EXPECT_EQ(row(2)->pos(), slots[2]);

    // The drop stores the order without moving anything further.
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &payload, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row(1), &drop);
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "zh,en,de");
    for (int position : {1, 2}) EXPECT_EQ(slide(position)->state(), QAbstractAnimation::Stopped) << position;

    // Moving for assistive technology is immediate.
    view->model().moveUp(2);
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "zh,de,en");
    for (int position : {1, 2}) {
        EXPECT_EQ(slide(position)->state(), QAbstractAnimation::Stopped) << position;
        EXPECT_EQ(row(position)->pos(), slots[position]);
    }
}

TEST(PersonalizationTabViewTest, SuggestionLineOffersAddAndThenConfirms) {
    ViewFixture f;
    f.defaults.set("SpokenLanguages", std::string("en"));
    const runtime::WallTime now = f.main.clock().now();
    for (int i = 0; i < 40; ++i)
        f.history.push_back({now - std::chrono::hours(2),
                             i < 5 ? "Wir treffen uns morgen früh im Büro und besprechen die neuen Aufgaben"
                                   : "We meet tomorrow morning in the office and talk about the new tasks"});
    auto view = f.make();
    EXPECT_FALSE(shown(*view, "settings.personalization.suggestion"));
    view->show();
    f.settle();
    ASSERT_TRUE(shown(*view, "settings.personalization.suggestion"));
    auto* add = named<QAbstractButton>(*view, "settings.personalization.suggestion.add");
    ASSERT_TRUE(add->isVisible());
    add->click();
    EXPECT_EQ(f.defaults.stringValue("SpokenLanguages"), "en,de");
    f.settle();
    EXPECT_TRUE(shown(*view, "settings.personalization.suggestion"));
    EXPECT_FALSE(add->isVisible()) << "a confirmation has no button";
}

// The sentence about the spoken languages names them in the language the sentence is in, so the
// fit check below measures what each language shows; a German desktop with English messages reads
// English names, not "Chinesisch".
TEST(PersonalizationTabViewTest, TheEffectLineNamesLanguagesInTheLanguageShown) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    const std::pair<const char*, const char*> chinese[] = {
        {"en", "Chinese"}, {"de", "Chinesisch"}, {"zh-Hans", "中文"}, {"zh-Hant", "中文"},
        {"it", "cinese"},  {"ko", "중국어"},     {"es", "chino"},     {"pt", "chinês"},
        {"fr", "chinois"}, {"ja", "中国語"},     {"ru", "китайский"}};
    for (const auto& [language, name] : chinese) {
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        ViewFixture f;
        auto view = f.shownWith("zh,de,en");
        const QString line = named<QLabel>(*view, "settings.personalization.effect")->text();
        EXPECT_TRUE(line.contains(QString::fromUtf8(name))) << language << ": " << line.toStdString();
        if (std::string(language) == "en") {
            EXPECT_TRUE(line.startsWith("Polish keeps Chinese, German, and English as you spoke them."))
                << line.toStdString();
        }
    }
}

// Every interface language at the sheet's width.
TEST(PersonalizationTabViewTest, EveryLabelFitsInEveryLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        ViewFixture f;
        f.defaults.set("SpokenLanguages", std::string("zh,de,en"));
        f.defaults.set("AppLanguagePreference", std::string("ja"));
        auto view = f.make();
        view->resize(kTabWidth, 900);
        view->show();
        f.settle();
        EXPECT_EQ(testsupport::unfittedLabels(*view), std::vector<std::string>{}) << language;
        EXPECT_EQ(testsupport::needlesslyWrappedLabels(*view), std::vector<std::string>{}) << language;
        EXPECT_EQ(testsupport::unfittedControls(*view), std::vector<std::string>{}) << language;
        EXPECT_EQ(testsupport::crampedButtons(*view), std::vector<std::string>{}) << language;
        EXPECT_EQ(testsupport::unfittedPopovers(*view), std::vector<std::string>{}) << language;
    }
}

// Every picker is labelled, for a screen reader, by the label beside it, and nothing that takes the
// focus names nothing.
TEST(PersonalizationTabViewTest, EveryPickerIsLabelledByItsLabel) {
    ViewFixture f;
    auto view = f.make();
    view->resize(kTabWidth, 900);
    view->show();
    f.settle();
    EXPECT_EQ(testsupport::unlabelledControls(*view), std::vector<std::string>{});
    EXPECT_EQ(testsupport::unnamedTabStops(*view), std::vector<std::string>{});
}

// Every button Tab reaches shows when it holds the focus: the rows' Remove and move buttons, the
// switch and the script segments among them.
TEST(PersonalizationTabViewTest, EveryButtonShowsTheFocus) {
    ViewFixture f;
    auto view = f.make();
    view->resize(kTabWidth, 900);
    view->show();
    f.settle();
    EXPECT_EQ(testsupport::buttonsHidingTheFocus(*view), std::vector<std::string>{});
}

// In the pseudo language every text the tab shows is looked up; the language picker names each
// language in its own name, and ICU names the spoken languages in the pseudo language's locale (its
// root, which gives each its own name): no text of the catalog.
TEST(PersonalizationTabViewTest, EveryTextShownIsLookedUp) {
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    ViewFixture f;
    f.defaults.set("SpokenLanguages", std::string("zh,de,en"));
    auto view = f.make();
    view->resize(kTabWidth, 900);
    view->show();
    f.settle();
    std::set<QString> ownNames;
    for (const char* name : {"English", "Deutsch", "简体中文", "繁體中文", "Italiano", "한국어", "Español", "Português",
                             "Français", "日本語", "Русский", "中文"})
        ownNames.insert(QString::fromUtf8(name));
    EXPECT_EQ(testsupport::unmarkedTexts(*view, ownNames), std::vector<std::string>{});
    EXPECT_EQ(testsupport::unmarkedHelpTexts(*view, ownNames), std::vector<std::string>{}) << "the help popovers";
}

}  // namespace
}  // namespace orvel::settings
