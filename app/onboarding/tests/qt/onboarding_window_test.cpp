// The setup guide's window on Qt's offscreen platform: every page a first run and a replay show, in
// every interface language, with each label fitting its place and no button narrower than its title,
// and in the pseudo language with every text looked up.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "app/onboarding/onboarding_flow.h"
#include "app/onboarding/onboarding_steps.h"
#include "app/onboarding/permission_environment.h"
#include "app/onboarding/tests/fake_desktop_shortcut_binding.h"
#include "app/onboarding/tests/fake_permission_environment.h"
#include "app/onboarding/qt/onboarding_window.h"
#include "app/preferences/settings_keys.h"
#include "app/text/interface_text.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/updates/update_check_policy.h"
#include "app/windowkit/qt/card_return_keys.h"
#include "testsupport/focus_shown.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/recording_keyboard.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::onboarding {
namespace {

using Step = OnboardingFlow::Step;

// Returns a readable line for each visible button that is narrower than its size hint or not
// wholly inside root, so a failure says which button and by how many pixels. A button with both
// faults is listed twice.
std::vector<std::string> squeezedButtons(QWidget& root) {
    std::vector<std::string> faults;
    for (auto* button : root.findChildren<QPushButton*>()) {
        // Visibility is asked relative to root, so buttons on hidden pages are passed over whether
        // or not root itself is on the screen.
        if (!button->isVisibleTo(&root)) continue;
        if (button->width() < button->sizeHint().width())
            faults.push_back(button->text().toStdString() + " has " + std::to_string(button->width()) + " px of " +
                             std::to_string(button->sizeHint().width()));
        // A widget's position is given in its parent's coordinates, so the corner is mapped to
        // root before the rectangles are compared.
        if (!root.rect().contains(QRect(button->mapTo(&root, QPoint(0, 0)), button->size())))
            faults.push_back(button->text().toStdString() + " reaches outside the window");
    }
    return faults;
}

// Walks one flow from the welcome page to the last for each language. The dependencies start out
// refusing or lacking things, so the pages for a refused or missing item are laid out as well as
// the plain ones.
TEST(OnboardingWindowTest, EveryPageFitsInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    // Right Alt is AltGr: the speech test says why the recording key is another.
    const testsupport::RecordingKeyboardScope keyboard(preferences::RecordingKeyboard::Use::altGr);
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru", "qps"}) {
        // An optional, so that the pseudo language is entered in the qps round alone and left at
        // the end of that round. Being declared before the flow and the window, it is destroyed
        // after them.
        std::optional<testsupport::PseudoLanguageScope> pseudo;
        const bool pseudoLanguage = std::string(language) == "qps";
        if (pseudoLanguage) {
            pseudo.emplace();
            ASSERT_TRUE(pseudo->ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
        } else if (std::string(language) == "en") {
            // English is chosen by passing no language at all; the other languages must find their
            // catalog or the test stops.
            text::InterfaceText::use(std::nullopt);
        } else {
            ASSERT_TRUE(text::InterfaceText::use(language)) << language << ": the build's catalog";
        }
        // Made anew in each round, because progress is kept in the settings and would carry over
        // to the next language. What the callbacks capture by reference is declared ahead of the
        // flow and the window, so it outlives both.
        runtime::InMemorySettingsStore defaults;
        runtime::ManualExecutor main;
        FakePermissionEnvironment env;
        // Denied, so that the guide stops at the microphone step after the welcome page.
        env.microphone = MicrophonePermissionStatus::denied;
        bool modelMissing = true;
        // The flow learns each status through these callbacks. Changing env or a captured local
        // moves the guide when the flow asks again, as in flow->refresh().
        OnboardingFlow::Dependencies d;
        d.defaults = &defaults;
        d.main = &main;
        d.microphoneStatusCheck = [&] { return env.microphoneStatus(); };
        d.accessibilityCheck = [&] { return env.accessibilityTrusted(); };
        d.screenRecordingCheck = [&] { return env.screenRecordingGranted(); };
        d.requestScreenRecording = [&] { env.requestScreenRecording(); };
        d.startGuideRecording = [] {};
        int intoPasswordFields = 0;
        d.passwordFieldDictations = [&] { return intoPasswordFields; };
        // Reports one missing package until modelMissing is cleared, which holds the guide at the
        // models step. An empty status means that nothing is missing.
        d.modelStatusCheck = [&] {
            engineclient::ModelInventory::Status status;
            if (modelMissing) status.missing.push_back({"pocketsphinx-en-us", 1000});
            return status;
        };
        // The text is looked up when the callback runs, so the hint comes in the language of the
        // current round.
        d.modelInstallHint = [] {
            return text::tx(
                "Orvel hears you through PocketSphinx and its US English model, which is not installed on this "
                "computer. Install the Debian package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us), then "
                "check again.");
        };
        // A Wayland session (GNOME's typing permission, sway's lines): every step the guide can show.
        auto shortcut = std::make_shared<FakeDesktopShortcutBinding>();
        // The test keeps its own pointer to the binding, so that it can fill in a shortcut later
        // in the walk and have the flow find it.
        d.desktopShortcut = shortcut;
        d.typing = TypingConsent::notAvailableYet("GNOME");
        // The lambda answers false, which makes the later request for a screenshot end in a
        // refusal.
        d.screenshot = ScreenshotConsent::asking("GNOME", [] { return false; });
        auto flow = OnboardingFlow::make(std::move(d));
        OnboardingWindow window(flow, defaults);
        window.resize(560, 460);
        window.show();
        std::map<std::string, std::string> indicators;  // page: the step indicator's name
        // Run on each page state: lets Qt finish pending layout, notes the step indicator, then
        // measures. It uses expectations, not assertions, so that one bad page does not stop the
        // walk through the rest.
        const auto check = [&](const std::string& page) {
            QApplication::processEvents();
            // A page already taken down may still have its label in the window, so only a visible
            // one is read. A page without an indicator adds no entry.
            for (auto* dots : window.findChildren<QLabel*>("onboarding.stepIndicator"))
                if (dots->isVisibleTo(&window)) indicators[page] = dots->accessibleName().toStdString();
            // Compared with an empty list instead of being tested for emptiness, so that a failure
            // prints the offending entries.
            EXPECT_EQ(testsupport::unfittedLabels(window), std::vector<std::string>{}) << language << ", " << page;
            EXPECT_EQ(squeezedButtons(window), std::vector<std::string>{}) << language << ", " << page;
            EXPECT_EQ(testsupport::crampedButtons(window), std::vector<std::string>{}) << language << ", " << page;
            // A text reported here was shown without going through the catalog. The package name
            // is excepted along with the words of the config lines.
            if (pseudoLanguage) {
                // The config lines are the desktop's language, not ours.
                EXPECT_EQ(testsupport::unmarkedTexts(window, {"pocketsphinx-en-us", "bindsym", "--no-repeat",
                                                              "Mod4+Mod1+d", "exec", "OrvelShell"}),
                          std::vector<std::string>{})
                    << page;
            }
            // Every button Tab reaches on the page shows when it holds the focus (once: no language
            // changes how a ring is drawn).
            if (std::string(language) == "en") {
                EXPECT_EQ(testsupport::buttonsHidingTheFocus(window), std::vector<std::string>{}) << page;
            }
        };
        check("welcome");
        // The step is asserted after each move to a new one; otherwise check could measure the
        // wrong page and report it under the expected name.
        flow->advanceFromWelcome();
        ASSERT_EQ(flow->step(), Step::microphone);
        check("no microphone");
        flow->continueWithoutMicrophone();
        ASSERT_EQ(flow->step(), Step::accessibility);
        check("accessibility");
        // This step is left by granting the permission and refreshing, not by a call that
        // continues past it.
        env.accessibility = true;
        flow->refresh();
        ASSERT_EQ(flow->step(), Step::screenRecording);
        check("screen reading");
        // The request does not move the guide on: the same step is measured again with
        // screenshotRefused set, and then left by an explicit call.
        flow->requestScreenRecordingAccess();
        ASSERT_TRUE(flow->state().screenshotRefused);
        check("screenshot refused");
        flow->continuePastScreenRecording();
        ASSERT_EQ(flow->step(), Step::recordingShortcut);
        check("recording shortcut");
        // Checked twice, before and after the binding has a shortcut filled in, so that both
        // answers of the page are measured.
        flow->checkRecordingShortcut();
        check("recording shortcut not found");
        shortcut->current = {true, true, "Super+Alt+D", {}};
        flow->checkRecordingShortcut();
        check("recording shortcut bound");
        flow->continuePastRecordingShortcut();
        ASSERT_EQ(flow->step(), Step::allowTyping);
        check("allow typing");
        // Typing was set up as not available yet, so the request is refused, and the user must
        // still be able to go on from there.
        flow->requestTyping();
        check("typing refused");
        flow->continuePastTyping();
        ASSERT_EQ(flow->step(), Step::models);
        check("models missing");
        modelMissing = false;
        flow->refresh();
        ASSERT_EQ(flow->step(), Step::firstUtterance);
        check("speech test");
        // The note comes from the altGr keyboard set at the top of the test. It has to be visible
        // in each language, while its wording is compared in English.
        auto* keyNote = window.findChild<QLabel*>("onboarding.recordingKey");
        ASSERT_TRUE(keyNote) << language;
        EXPECT_TRUE(keyNote->isVisibleTo(&window)) << language;
        if (std::string(language) == "en") {
            EXPECT_EQ(keyNote->text().toStdString(),
                      "AltGr (Right Alt) types characters such as @ and € on this keyboard, so the dictation key is "
                      "Right Control.");
        }
        // The flow reads this count through passwordFieldDictations. Raising it during the speech
        // test and refreshing is what sets the flag in the state.
        ++intoPasswordFields;
        flow->refresh();
        ASSERT_TRUE(flow->state().firstUtteranceIntoPasswordField) << language;
        check("speech test into a password field");
        flow->skipSpeechTest();
        check("update consent");
        flow->answerUpdateConsent(true);
        check("finished");
        window.hide();
        // Each page of its own has a number of its own (the Wayland pages once shared "Step 2 of 3"),
        // and the speech test's is the count.
        std::set<std::string> numbered;
        for (const char* page : {"screen reading", "recording shortcut", "allow typing", "speech test"})
            numbered.insert(indicators[page]);
        // The set drops duplicates, so four pages leave four entries only if their indicators
        // differ. Two pages that both said "Step 2 of 3" would leave three.
        EXPECT_EQ(numbered.size(), 4u) << language;
        if (std::string(language) == "en") {
            // The shortcut page third and the speech test fifth leave a number for the typing page
            // between them. The pages after the speech test add nothing to the total.
            EXPECT_EQ(indicators["recording shortcut"], "Step 3 of 5");
            EXPECT_EQ(indicators["speech test"], "Step 5 of 5");
        }
    }
}

// A build without an update key ended the guide with "You can turn updates on any time in
// Settings", where the switch is disabled; it now ends with what to do next.
TEST(OnboardingWindowTest, AKeylessBuildsLastPagePointsToNoSwitch) {
    testsupport::offscreenApplication();
    // An updater that can neither check nor install, for the flow to find in place of a working
    // one.
    struct KeylessChecker final : updates::UpdateChecking {
        bool automaticallyChecks() const override { return false; }
        void setAutomaticallyChecks(bool) override {}
        std::optional<runtime::WallTime> lastCheckDate() const override { return std::nullopt; }
        void checkForUpdates() override {}
        bool isStarted() const override { return false; }
        void checkOnceNow() override {}
        bool canInstallUpdates() const override { return false; }
    } checker;
    runtime::InMemorySettingsStore defaults;
    // These flags mark the welcome, screen reading and speech test steps as done. With both
    // permissions granted and no model missing, the flow then opens at the update consent without
    // a walk through the earlier pages.
    for (const auto& key :
         {preferences::SettingsKeys::kHasLeftWelcome.name, preferences::SettingsKeys::kHasDecidedScreenRecording.name,
          preferences::SettingsKeys::kHasFinishedSpeechTest.name})
        defaults.set(key, true);
    runtime::ManualExecutor main;
    FakePermissionEnvironment env;
    env.microphone = MicrophonePermissionStatus::authorized;
    env.accessibility = true;
    OnboardingFlow::Dependencies d;
    d.defaults = &defaults;
    d.main = &main;
    d.microphoneStatusCheck = [&] { return env.microphoneStatus(); };
    d.accessibilityCheck = [&] { return env.accessibilityTrusted(); };
    d.screenRecordingCheck = [&] { return env.screenRecordingGranted(); };
    d.modelStatusCheck = [] { return engineclient::ModelInventory::Status{}; };
    auto flow = OnboardingFlow::make(std::move(d));
    // The flow is given a plain pointer, so the checker has to outlive it, which its earlier
    // declaration ensures.
    flow->updateChecker = &checker;
    OnboardingWindow window(flow, defaults);
    window.resize(560, 460);
    window.show();
    ASSERT_EQ(flow->step(), Step::updateConsent);
    flow->answerUpdateConsent(false);
    ASSERT_EQ(flow->step(), Step::finished);
    QApplication::processEvents();
    // Only labels visible in the window are gathered, so one left from the consent page can
    // neither satisfy nor spoil the counts.
    std::vector<std::string> texts;
    for (auto* label : window.findChildren<QLabel*>())
        if (label->isVisibleTo(&window)) texts.push_back(label->text().toStdString());
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "You can turn updates on any time in Settings."), 0);
    // Whole texts are compared, so the sentence needs a label of its own, and a second copy of it
    // on the page would fail too.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Press your dictation key, speak — the text appears."), 1);
}

// Walking the speech test from the keyboard: Space on Stop brought up the transcribing page, whose
// only control (Skip) did not take the focus, and the focus was lost with the page before. Each page
// now starts with the focus on a control of its own.
TEST(OnboardingWindowTest, TheSpeechTestKeepsTheFocusOnItsPageWhileItTranscribes) {
    testsupport::offscreenApplication();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    FakePermissionEnvironment env;
    env.accessibility = true;
    OnboardingFlow::Dependencies d;
    d.defaults = &defaults;
    d.main = &main;
    d.microphoneStatusCheck = [&] { return env.microphoneStatus(); };
    d.accessibilityCheck = [&] { return env.accessibilityTrusted(); };
    d.screenRecordingCheck = [&] { return env.screenRecordingGranted(); };
    d.modelStatusCheck = [] { return engineclient::ModelInventory::Status{}; };
    // These callbacks start and stop nothing, so the pages change by the flow's own state. With
    // dictationBusy answering true, the transcribing page stays up and its focus can be examined.
    d.startGuideRecording = [] {};
    d.stopGuideRecording = [] {};
    d.dictationBusy = [] { return true; };  // the engine is still at the recording
    auto flow = OnboardingFlow::make(std::move(d));
    OnboardingWindow window(flow, defaults);
    window.resize(560, 460);
    window.show();
    // QApplication::focusWidget() looks in the active window, and no user activates one on the
    // offscreen platform, so it is done by hand.
    QApplication::setActiveWindow(&window);
    // Gives the object name of the focused widget, or "nothing". Events are processed twice so
    // that work queued during the first pass, which may include a focus change, is done before the
    // answer.
    const auto focused = [] {
        QApplication::processEvents();
        QApplication::processEvents();
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName().toStdString() : std::string("nothing");
    };
    // Sends both press and release, because a QPushButton is clicked when Space is released. Both
    // go to the widget that had the focus before the press, even if the page changes in between.
    const auto pressSpace = [&] {
        QWidget* target = QApplication::focusWidget();
        // A failure here leaves the lambda but not the test. The assertion on focused() ahead of
        // each press is what stops the walk.
        ASSERT_TRUE(target) << "nothing holds the focus";
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
    };
    flow->advanceFromWelcome();
    flow->continueWithoutMicrophone();
    // Passes the accessibility step, which the fake already grants.
    flow->refresh();
    ASSERT_EQ(flow->step(), Step::screenRecording);
    flow->continuePastScreenRecording();
    // The walk holds whether or not the flow stops at the models step: a refresh reads the empty
    // inventory and goes on.
    if (flow->step() == Step::models) flow->refresh();
    ASSERT_EQ(flow->step(), Step::firstUtterance);
    ASSERT_EQ(focused(), "onboarding.startRecording");
    pressSpace();
    ASSERT_EQ(focused(), "onboarding.stop");
    pressSpace();
    // Read before the phase is asserted but judged after it, since the focus says nothing about
    // this page if the flow is not transcribing.
    const std::string onTranscribing = focused();
    ASSERT_EQ(OnboardingSteps::speechPhase(flow->state()), OnboardingSteps::SpeechPhase::transcribing);
    EXPECT_EQ(onTranscribing, "onboarding.skip");
}

// The guide's Wayland pages from the keyboard: Return on a focused "Copy the Lines" or Later did
// nothing outside a dialog (Space pressed them), on every desktop whose toolkit theme leaves Return
// to the application. With the application's Return, each does what a click does.
TEST(OnboardingWindowTest, ReturnPressesTheFocusedCopyTheLinesAndLater) {
    testsupport::offscreenApplication();
    // Switched on for the whole application and before any key is sent, since the events below
    // rely on it.
    windowkit::pressFocusedButtonsOnReturn();
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    FakePermissionEnvironment env;
    env.microphone = MicrophonePermissionStatus::authorized;
    env.accessibility = true;
    OnboardingFlow::Dependencies d;
    d.defaults = &defaults;
    d.main = &main;
    d.microphoneStatusCheck = [&] { return env.microphoneStatus(); };
    d.accessibilityCheck = [&] { return env.accessibilityTrusted(); };
    d.screenRecordingCheck = [&] { return env.screenRecordingGranted(); };
    d.requestScreenRecording = [&] { env.requestScreenRecording(); };
    d.startGuideRecording = [] {};
    d.modelStatusCheck = [] { return engineclient::ModelInventory::Status{}; };
    // The binding and the typing consent put the shortcut and typing steps into the walk, each
    // with a Later button to press.
    d.desktopShortcut = std::make_shared<FakeDesktopShortcutBinding>();  // sway's: lines to copy
    d.typing = TypingConsent::notAvailableYet("GNOME");
    d.screenshot = ScreenshotConsent::asking("GNOME", [] { return false; });
    auto flow = OnboardingFlow::make(std::move(d));
    OnboardingWindow window(flow, defaults);
    window.resize(560, 460);
    window.show();
    QApplication::setActiveWindow(&window);
    // Gives the named button the focus and sends Return straight to it. That it holds the focus is
    // asserted first, because the handling under test concerns the focused button.
    const auto returnOn = [&](const char* name) {
        QApplication::processEvents();
        QPushButton* button = nullptr;  // the page shown now, not one the guide has taken down
        // Both steps name their button onboarding.later, so a search by name alone could return
        // the one on the page already left.
        for (auto* candidate : window.findChildren<QPushButton*>(name))
            if (candidate->isVisibleTo(&window)) button = candidate;
        ASSERT_TRUE(button) << name << " on " << int(flow->step());
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus()) << name;
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(button, &down);
        QApplication::sendEvent(button, &up);
        QApplication::processEvents();
    };
    flow->advanceFromWelcome();
    flow->refresh();
    // The screen reading step is passed if the flow stops there; the test itself depends on the
    // assertion that follows.
    if (flow->step() == Step::screenRecording) flow->continuePastScreenRecording();
    ASSERT_EQ(flow->step(), Step::recordingShortcut);
    // Emptied so that lines found afterwards come from this key press and not from something
    // copied earlier.
    QApplication::clipboard()->clear();
    returnOn("onboarding.copyShortcutLines");
    EXPECT_NE(QApplication::clipboard()->text().toStdString().find("bindsym"), std::string::npos)
        << "Return copied no lines: \"" << QApplication::clipboard()->text().toStdString() << "\"";
    // The same name is pressed on two pages: the first press must lead to the typing step, the
    // second must leave it, whichever step comes next.
    returnOn("onboarding.later");
    EXPECT_EQ(flow->step(), Step::allowTyping) << "Return on the shortcut's Later";
    returnOn("onboarding.later");
    EXPECT_NE(flow->step(), Step::allowTyping) << "Return on the typing step's Later";
}

// A build without a signing key: the last page says why it offers no automatic updates, with the
// box unticked and out of reach, in every language.
TEST(OnboardingWindowTest, ABuildThatCannotUpdateSaysWhyInsteadOfOfferingUpdates) {
    // Holds no state, so one object serves the flows of all rounds, and being declared outside the
    // loop it outlives each of them.
    struct KeylessChecker final : updates::UpdateChecking {
        bool automaticallyChecks() const override { return false; }
        void setAutomaticallyChecks(bool) override {}
        std::optional<runtime::WallTime> lastCheckDate() const override { return std::nullopt; }
        void checkForUpdates() override {}
        bool isStarted() const override { return false; }
        void checkOnceNow() override {}
        bool canInstallUpdates() const override { return false; }
    } checker;
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << language;
        runtime::InMemorySettingsStore defaults;
        // Takes the flow straight to the update consent, which is asserted before the window is
        // built.
        for (const auto& key : {preferences::SettingsKeys::kHasLeftWelcome.name,
                                preferences::SettingsKeys::kHasDecidedScreenRecording.name,
                                preferences::SettingsKeys::kHasFinishedSpeechTest.name})
            defaults.set(key, true);
        runtime::ManualExecutor main;
        FakePermissionEnvironment env;
        env.microphone = MicrophonePermissionStatus::authorized;
        env.accessibility = true;
        OnboardingFlow::Dependencies d;
        d.defaults = &defaults;
        d.main = &main;
        d.microphoneStatusCheck = [&] { return env.microphoneStatus(); };
        d.accessibilityCheck = [&] { return env.accessibilityTrusted(); };
        d.screenRecordingCheck = [&] { return env.screenRecordingGranted(); };
        d.modelStatusCheck = [] { return engineclient::ModelInventory::Status{}; };
        auto flow = OnboardingFlow::make(std::move(d));
        flow->updateChecker = &checker;
        ASSERT_EQ(flow->step(), Step::updateConsent);
        OnboardingWindow window(flow, defaults);
        window.resize(560, 460);
        window.show();
        QApplication::processEvents();
        auto* box = window.findChild<QCheckBox*>("onboarding.allowUpdates");
        ASSERT_NE(box, nullptr) << language;
        // Both checks are needed: a box that is unticked but enabled would still offer what this
        // build cannot do.
        EXPECT_FALSE(box->isChecked()) << language;
        EXPECT_FALSE(box->isEnabled()) << language;
        // Looked up in the language of the round, so that one comparison serves them all.
        const QString why = text::qtx("This copy of Orvel has no key to check updates with, so it installs none.");
        bool said = false;
        // isVisible() is true only if the window itself is shown as well, so this search depends
        // on the show() above.
        for (auto* label : window.findChildren<QLabel*>()) said = said || (label->isVisible() && label->text() == why);
        EXPECT_TRUE(said) << language;
        // The walk through all pages sets no update checker, so this variant of the consent page
        // has its fit measured here.
        EXPECT_EQ(testsupport::unfittedLabels(window), std::vector<std::string>{}) << language;
        EXPECT_EQ(squeezedButtons(window), std::vector<std::string>{}) << language;
        window.hide();
    }
}

}  // namespace
}  // namespace orvel::onboarding
