// The floating learned-term banner on Qt's offscreen platform: its title and Undo button fit the
// banner's width in every interface language, for one line, two lines and a deferral.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPushButton>

#include "app/learning/learned_term_prompt.h"
#include "app/termbanner/qt/learned_term_banner_window.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"
#include "testsupport/label_fit.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/pseudo_language.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::termbanner {
namespace {

using learning::LearnedTermPrompt;

// Finds the panel by the object name its constructor sets, because the factory returns a window
// interface that gives no access to the widget.
QWidget* shownPanel() { return testsupport::shownWindow("learnedBanner.window"); }

TEST(LearnedTermBannerWindowTest, TitleAndUndoFitInEveryLanguage) {
    testsupport::offscreenApplication();
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        // English is chosen by passing no language at all; the other languages must each find
        // their catalog, or the test stops here.
        if (std::string(language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(language)) << "the build's catalog";
        LearnedTermPrompt::Added word;
        word.word = true;
        LearnedTermPrompt::Added rule;
        rule.rule = true;
        LearnedTermPrompt::Added both = word;
        both.rule = true;
        // Built inside the language loop because title() and tx() give finished strings: a banner
        // made before the switch would keep the earlier language's text and the fit would be
        // measured on the wrong words.
        const std::vector<std::pair<std::string, ShellLearnedTermBannerState::Banner>> banners = {
            {"a word", {1, LearnedTermPrompt::title({{{"kubernetis", "Kubernetes"}, word}}), text::tx("Undo"), {}}},
            {"a word and a rule",
             {2,
              LearnedTermPrompt::title({{{"kubernetis", "Kubernetes"}, both}, {{"orvel", "Orvel"}, rule}}),
              text::tx("Undo"),
              {}}},
            {"a deferral",
             {3,
              learning::LearnedTermDeferral::title(learning::DeferralReason::mainAppRunning, {{"orvel", "Orvel"}}),
              text::tx("Got it"),
              {}}},
        };
        for (const auto& [what, banner] : banners) {
            SCOPED_TRACE(what);
            // With no field and a pill of 0 only the position on the screen changes; the width
            // under test is fixed by the panel itself.
            auto window = learnedTermBannerWindowFactory()(
                banner, [] {}, 0, std::nullopt);
            window->orderFront();
            // Lets the pending show and layout events run, so that the widths read below are those
            // of the laid-out panel.
            QApplication::processEvents();
            QWidget* panel = shownPanel();
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(testsupport::unfittedLabels(*panel), std::vector<std::string>{});
            auto* undo = panel->findChild<QPushButton*>("learnedBanner.undo");
            ASSERT_NE(undo, nullptr);
            // The panel's width is fixed and the title takes the stretch, so a label too long for
            // the row would show up as a button narrower than its own size hint.
            EXPECT_GE(undo->width(), undo->sizeHint().width()) << undo->text().toStdString();
            window->orderOut();
            window.reset();
            // The window's destructor only calls deleteLater() on the panel. Running that deletion
            // now keeps the old panel from lingering under the same object name when the next one
            // is looked up.
            testsupport::flushDeletions();
        }
    }
}

// In the pseudo language the banner's title and button are looked up around the learned words, and
// to a screen reader the banner is a window (a frame), not a filler.
TEST(LearnedTermBannerWindowTest, EveryTextShownIsLookedUp) {
    testsupport::offscreenApplication();
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    LearnedTermPrompt::Added word;
    word.word = true;
    LearnedTermPrompt::Added rule;
    rule.rule = true;
    // Made after the pseudo language is in force, for the texts are looked up as the banners are
    // built.
    const std::vector<ShellLearnedTermBannerState::Banner> banners = {
        {1,
         LearnedTermPrompt::title({{{"kubernetis", "Kubernetes"}, word}, {{"orvel", "Orvel"}, rule}}),
         text::tx("Undo"),
         {}},
        {2,
         learning::LearnedTermDeferral::title(learning::DeferralReason::mainAppRunning, {{"orvel", "Orvel"}}),
         text::tx("Got it"),
         {}},
    };
    for (const auto& banner : banners) {
        SCOPED_TRACE(banner.title);
        auto window = learnedTermBannerWindowFactory()(
            banner, [] {}, 0, std::nullopt);
        window->orderFront();
        QApplication::processEvents();
        QWidget* panel = shownPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->role(), QAccessible::Window);
        // The learned words are passed as exceptions: they come from the user's corrections, not
        // from a catalog, so they carry no mark even when the sentence around them does.
        EXPECT_EQ(testsupport::unmarkedTexts(*panel, {"kubernetis", "Kubernetes", "orvel", "Orvel"}),
                  std::vector<std::string>{});
        window->orderOut();
        window.reset();
        testsupport::flushDeletions();
    }
}

}  // namespace
}  // namespace orvel::termbanner
