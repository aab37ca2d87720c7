// The Personalization tab's model over an in-memory store, a manual main executor and a background
// queue the test runs by hand: what it reads once, what each control writes, the one path of list
// edits, drag and drop (including a drag that ends without a drop), and the suggestion loads,
// where a result computed for an older list never wins.
#include <gtest/gtest.h>

#include <deque>

#include "app/settings/tabs/personalization_tab.h"

namespace orvel::settings {

using namespace preferences;

namespace {

using Kind = SpokenLanguageSuggestion::Outcome::Kind;
using L = SpokenLanguage;

// The two sentences differ clearly in vocabulary, so a history mixed from them has a known share
// of German texts.
const std::string kGerman = "Wir treffen uns morgen früh im Büro und besprechen die neuen Aufgaben gemeinsam";
const std::string kEnglish = "We meet tomorrow morning in the office and talk about the new tasks together";

// Everything the tab depends on, held in one place so a test can set it up and look at it
// afterwards. Nothing runs by itself: work waits in `main` or `background` until the test runs it.
// The tab gets pointers and callbacks into this object, so the fixture must outlive the tab and
// stay where it is; the tests declare it first for that reason.
struct Fixture {
    runtime::InMemorySettingsStore defaults;
    runtime::InMemorySettingsStore legacy{"com.orvelapp.orvel"};
    runtime::ManualExecutor main;
    std::deque<std::function<void()>> background;
    // Without a value the history counts as unreadable, while an empty vector is a history that
    // was read and holds nothing.
    std::optional<std::vector<DatedText>> history = std::vector<DatedText>{};
    int relaunches = 0;
    bool relaunchStarts = true;
    // One entry for each write, so a test sees both the value and how often it was stored.
    std::vector<bool> learningWrites;
    ShellLanguagePreference launchedWith = ShellLanguagePreference::en;
    std::vector<std::string> preferred = {"en-Latn-US"};

    // `preferred` and `launchedWith` are handed over here, so a test sets them before calling
    // this. `history` and `relaunchStarts` are looked up when their callbacks run and can still be
    // changed afterwards.
    std::shared_ptr<PersonalizationTab> make() {
        PersonalizationTab::Dependencies d;
        d.defaults = &defaults;
        d.switchDefaults = &legacy;
        d.preferredLanguages = preferred;
        d.launchedWith = launchedWith;
        d.main = &main;
        d.runInBackground = [this](PersonalizationTab::Work work) { background.push_back(std::move(work)); };
        d.readHistoryTexts = [this] { return history; };
        d.relaunch = [this] {
            ++relaunches;
            return relaunchStarts;
        };
        d.learningNotifications = true;
        d.storeLearningNotifications = [this](bool on) { learningWrites.push_back(on); };
        return PersonalizationTab::make(std::move(d));
    }
    // Runs the queued reads (newest first when asked) and then the main thread.
    void finishLoads(bool newestFirst = false) {
        // The main executor runs first because a load reaches the background queue through it;
        // with an empty queue the loop below would end at once.
        main.runUntilIdle();
        while (!background.empty()) {
            // The work is copied out before its entry is popped, since popping destroys the entry.
            // Taking from the back runs the youngest load first, which lets a test reverse the
            // order of completion.
            auto work = newestFirst ? background.back() : background.front();
            newestFirst ? background.pop_back() : background.pop_front();
            work();
        }
        // Results come back through the main executor, so the tab shows them only after this
        // second run.
        main.runUntilIdle();
    }
    std::optional<std::string> stored(const char* key) const { return defaults.stringValue(key); }
    // `german` texts in German among `total`, all from the last day.
    void seedHistory(int german, int total, std::chrono::hours age = std::chrono::hours(24)) {
        history = std::vector<DatedText>{};
        // The first `german` entries are German and the rest English: seedHistory(5, 40) gives 5
        // German and 35 English texts, all with the same age. The age counts back from the manual
        // clock, not the real one.
        for (int i = 0; i < total; ++i) history->push_back({main.clock().now() - age, i < german ? kGerman : kEnglish});
    }
};

TEST(PersonalizationTab, ReadsOnceAndWritesNothingWhenItAppears) {
    Fixture f;
    // Neither an unknown stored value nor the act of loading may cause a write, which the
    // comparison with `before` checks at the end.
    f.defaults.set("AppLanguagePreference", std::string("klingon"));
    f.defaults.set("SpokenLanguages", std::string("de,zh"));
    const auto before = f.defaults.storedValues();
    auto tab = f.make();
    tab->loadSuggestion();
    f.finishLoads();
    EXPECT_EQ(tab->language(), ShellLanguagePreference::system) << "unrecognised counts as system";
    EXPECT_TRUE(tab->relaunchOwed()) << "launched with en";
    EXPECT_EQ(tab->spoken(), (std::vector<L>{L::de, L::zh}));
    // The row for Chinese characters depends on Chinese being in the spoken list, here as its
    // second entry.
    EXPECT_TRUE(tab->showsChineseCharacters());
    EXPECT_TRUE(tab->learningNotifications());
    EXPECT_EQ(f.defaults.storedValues(), before);
    EXPECT_EQ(f.relaunches, 0);
}

// Walks one tab through a series of choices, so each step starts from the state the last one left.
// Until update() stores a list, the spoken languages are derived from the interface language;
// afterwards they stay put.
TEST(PersonalizationTab, InterfaceLanguageOwesARestartOnlyAwayFromTheLaunchChoice) {
    Fixture f;
    f.launchedWith = ShellLanguagePreference::zhHans;
    f.preferred = {"zh-Hans-CN"};
    f.defaults.set("AppLanguagePreference", std::string("zh-Hans"));
    auto tab = f.make();
    EXPECT_FALSE(tab->relaunchOwed());
    EXPECT_EQ(tab->spoken(), std::vector<L>{L::zh}) << "never stored: follows the interface";
    EXPECT_TRUE(tab->showsSameAsInterface(0));

    // The launch choice stays zhHans throughout, so choosing German owes a restart, and going back
    // to zhHans further down cancels it.
    tab->chooseLanguage(ShellLanguagePreference::de);
    EXPECT_EQ(f.stored("AppLanguagePreference"), "de");
    EXPECT_TRUE(tab->relaunchOwed());
    EXPECT_EQ(tab->restartButtonTitle(), "Jetzt neu starten") << "offered in the language just chosen";
    EXPECT_EQ(tab->restartLabel(), "Sprache der Oberfläche");
    EXPECT_EQ(tab->spoken(), std::vector<L>{L::de}) << "the unstored list follows the new choice";
    EXPECT_FALSE(tab->showsChineseCharacters());
    // The list shown is derived, not saved: storing it here would freeze it and it could no longer
    // follow the next choice.
    EXPECT_FALSE(f.defaults.hasStoredValue("SpokenLanguages"));
    EXPECT_TRUE(tab->restartNow());
    EXPECT_EQ(f.relaunches, 1);
    // From here the relaunch callback reports failure, and restartNow() passes that on without
    // clearing the owed restart.
    f.relaunchStarts = false;
    EXPECT_FALSE(tab->restartNow());
    EXPECT_TRUE(tab->relaunchOwed()) << "a failed restart leaves the row";

    // What is compared is the choice itself, not the language it leads to: "system" differs from
    // the explicit zhHans even though the preferred language is Chinese too.
    tab->chooseLanguage(ShellLanguagePreference::system);
    EXPECT_TRUE(tab->relaunchOwed()) << "launched with an explicit choice";
    EXPECT_EQ(tab->restartButtonTitle(), "Restart now") << "the application's own language";
    tab->chooseLanguage(ShellLanguagePreference::zhHans);
    EXPECT_FALSE(tab->relaunchOwed());

    // A stored list does not follow the interface.
    tab->update({L::en, L::zh});
    tab->chooseLanguage(ShellLanguagePreference::de);
    EXPECT_EQ(tab->spoken(), (std::vector<L>{L::en, L::zh}));
    EXPECT_FALSE(tab->showsSameAsInterface(0));
    tab->chooseLanguage(ShellLanguagePreference::zhHant);
    EXPECT_FALSE(tab->showsSameAsInterface(0)) << "the first row is English";
    // Chinese is one spoken language for both scripts, so a first row of zh matches the zhHant
    // interface here just as it matched zhHans at the start.
    tab->update({L::zh, L::en});
    EXPECT_TRUE(tab->showsSameAsInterface(0));
    EXPECT_FALSE(tab->showsSameAsInterface(1));
}

// Each case starts from a fresh fixture holding "zh,de", so no edit depends on another. An edit
// that changes nothing still leaves a valid stored list and still asks for a new suggestion.
TEST(PersonalizationTab, EveryListEditGoesThroughOnePathAndIsStoredEvenWhenRefused) {
    struct Case {
        const char* name;
        std::function<void(PersonalizationTab&)> edit;
        const char* storedAfter;
    };
    const std::vector<Case> cases = {
        {"add", [](PersonalizationTab& t) { t.add(L::en); }, "zh,de,en"},
        {"add a listed one", [](PersonalizationTab& t) { t.add(L::de); }, "zh,de"},
        {"remove the first", [](PersonalizationTab& t) { t.remove(L::zh); }, "de"},
        {"move up the second", [](PersonalizationTab& t) { t.moveUp(1); }, "de,zh"},
        {"move up the first", [](PersonalizationTab& t) { t.moveUp(0); }, "zh,de"},
        {"move down the last", [](PersonalizationTab& t) { t.moveDown(1); }, "zh,de"},
        {"duplicates and a fourth",
         [](PersonalizationTab& t) {
             // Five entries shrink to three: the second ja is a duplicate, which leaves ja, ko,
             // ru, en, and en falls beyond the limit of three.
             t.update({L::ja, L::ja, L::ko, L::ru, L::en});
         },
         "ja,ko,ru"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.defaults.set("SpokenLanguages", std::string("zh,de"));
        auto tab = f.make();
        c.edit(*tab);
        EXPECT_EQ(f.stored("SpokenLanguages"), c.storedAfter);
        // Every edit reloads the suggestion.
        f.main.runUntilIdle();
        // Exactly one load is queued for each edit, including those that left the list as it was.
        EXPECT_EQ(f.background.size(), 1u);
    }

    Fixture f;
    f.defaults.set("SpokenLanguages", std::string("de"));
    auto tab = f.make();
    // The list keeps between one and three languages: with only German left nothing can be
    // removed, and after English and Chinese are added a fourth is turned away.
    EXPECT_FALSE(tab->canRemove());
    EXPECT_TRUE(tab->canAdd());
    // Languages already listed are left out of the choices, so this count goes down as the list
    // grows.
    EXPECT_EQ(tab->addable().size(), 9u);
    tab->remove(L::de);
    EXPECT_EQ(f.stored("SpokenLanguages"), "de") << "the last language stays";
    tab->add(L::en);
    tab->add(L::zh);
    EXPECT_FALSE(tab->canAdd());
    tab->add(L::ja);
    EXPECT_EQ(f.stored("SpokenLanguages"), "de,en,zh");
    EXPECT_EQ(PersonalizationTab::role(0), "Base language");
    EXPECT_EQ(PersonalizationTab::role(1), "Mixed in most");
    EXPECT_EQ(PersonalizationTab::role(2), "Mixed in sometimes");
}

// While a drag is under way the visible order and the stored one differ. dropped() saves the
// visible order; dragEnded() without a drop returns to the stored one.
TEST(PersonalizationTab, DragReordersLiveStoresOnTheDropAndAnAbandonedDragPutsTheStoredOrderBack) {
    Fixture f;
    f.defaults.set("SpokenLanguages", std::string("zh,de,en"));
    auto tab = f.make();
    tab->dragBegan(L::en);
    // The dragged row is inserted at the place of the row it enters, and the others move along:
    // zh,de,en becomes zh,en,de, and entering zh then gives en,zh,de.
    tab->dragEntered(L::de);
    tab->dragEntered(L::zh);
    EXPECT_EQ(tab->spoken(), (std::vector<L>{L::en, L::zh, L::de}));
    EXPECT_EQ(f.stored("SpokenLanguages"), "zh,de,en") << "nothing stored before the drop";
    tab->dropped();
    // The end of the drag is also reported after a successful drop, and then it must not undo the
    // order just stored.
    tab->dragEnded();
    EXPECT_EQ(f.stored("SpokenLanguages"), "en,zh,de");
    EXPECT_EQ(tab->dragging(), std::nullopt);

    // Without a drop the stored order comes back and nothing stays half-transparent.
    tab->dragBegan(L::de);
    // Insertion and not a swap: en,zh,de turns into de,en,zh, where exchanging the two rows would
    // have given de,zh,en.
    tab->dragEntered(L::en);
    EXPECT_EQ(tab->spoken(), (std::vector<L>{L::de, L::en, L::zh}));
    tab->dragEnded();
    EXPECT_EQ(tab->spoken(), (std::vector<L>{L::en, L::zh, L::de}));
    EXPECT_EQ(tab->dragging(), std::nullopt);
    EXPECT_EQ(f.stored("SpokenLanguages"), "en,zh,de");

    // A drop on the dragged row itself changes nothing but stores the list again.
    f.defaults.remove("SpokenLanguages");
    // With the key removed above, the value can only come back through a new write from the order
    // the tab holds in memory.
    tab->dragBegan(L::zh);
    tab->dragEntered(L::zh);
    tab->dropped();
    EXPECT_EQ(f.stored("SpokenLanguages"), "en,zh,de");
}

TEST(PersonalizationTab, SuggestsALanguageFromTheLastThirtyDaysAndAddsIt) {
    Fixture f;
    f.defaults.set("SpokenLanguages", std::string("en"));
    f.seedHistory(5, 40);
    auto tab = f.make();
    tab->loadSuggestion();
    f.finishLoads();
    ASSERT_TRUE(tab->suggestion());
    // Five German texts among forty are enough for a suggestion, although English clearly
    // outweighs them.
    EXPECT_EQ(*tab->suggestion(), (SpokenLanguageSuggestion::Outcome{Kind::suggest, L::de}));
    EXPECT_EQ(tab->suggestionText(), "Your recent dictations often contain German words.");

    tab->add(tab->suggestion()->language);
    EXPECT_EQ(f.stored("SpokenLanguages"), "en,de");
    // Adding the language queued another load. German is just as frequent in the history, but it
    // is now listed, so the outcome changes from suggest to confirm.
    f.finishLoads();
    ASSERT_TRUE(tab->suggestion());
    EXPECT_EQ(tab->suggestion()->kind, Kind::confirm);
    EXPECT_EQ(tab->suggestionText(),
              "Your recent dictations often contain German words — that language is already on your list.");

    // Older than 30 days, or no readable history: no line.
    for (auto history :
         {std::optional<std::vector<DatedText>>(), std::optional<std::vector<DatedText>>(std::vector<DatedText>{})}) {
        // The line from the step before is still showing, so these loads must actively clear it,
        // for an unreadable history as well as an empty one.
        f.history = history;
        tab->loadSuggestion();
        f.finishLoads();
        EXPECT_EQ(tab->suggestion(), std::nullopt);
    }
    // All forty texts are German, but at 31 days they lie just outside the window. Taking German
    // off the list below makes sure that age alone keeps the line away.
    f.seedHistory(40, 40, std::chrono::hours(24 * 31));
    tab->update({L::en});
    f.finishLoads();
    EXPECT_EQ(tab->suggestion(), std::nullopt);
}

// The outcome kind tells which list won: suggest would belong to [en] and confirm to [en, de].
// Both completion orders must end in confirm, so a result counts by the list it was made for and
// not by when it arrives.
TEST(PersonalizationTab, ALoadStartedForAnOlderListNeverWins) {
    for (const bool newestFirst : {false, true}) {
        SCOPED_TRACE(newestFirst ? "newest finishes first" : "oldest finishes first");
        Fixture f;
        f.defaults.set("SpokenLanguages", std::string("en"));
        f.seedHistory(5, 40);
        auto tab = f.make();
        tab->loadSuggestion();  // for [en]: would suggest German
        tab->add(L::de);        // the reload for [en, de] confirms it
        f.finishLoads(newestFirst);
        ASSERT_TRUE(tab->suggestion());
        EXPECT_EQ(tab->suggestion()->kind, Kind::confirm);
    }
}

TEST(PersonalizationTab, ScriptAndLearningSwitchWriteOnChange) {
    Fixture f;
    f.defaults.set("SpokenLanguages", std::string("en,zh"));
    auto tab = f.make();
    EXPECT_EQ(tab->script(), OutputScript::simplified);
    tab->chooseScript(OutputScript::traditional);
    EXPECT_EQ(f.stored("ChineseOutputScript"), "traditional");
    // Removing Chinese only hides the control. The stored script survives, so it is still there if
    // Chinese is added again.
    tab->remove(L::zh);
    EXPECT_FALSE(tab->showsChineseCharacters());
    EXPECT_EQ(f.stored("ChineseOutputScript"), "traditional") << "hiding the row keeps the script";
    tab->setLearningNotifications(false);
    // The switch writes through its own callback, once and with the new value.
    EXPECT_EQ(f.learningWrites, std::vector<bool>{false});
    EXPECT_FALSE(tab->learningNotifications());
    EXPECT_FALSE(tab->effectLine().empty());
}

}  // namespace
}  // namespace orvel::settings
