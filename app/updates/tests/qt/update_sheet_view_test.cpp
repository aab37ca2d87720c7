// The update sheet on Qt's offscreen platform: closing it with Escape or the title bar answers the
// card as its "Later" (an offer) or "Cancel" (a download) would, so the updater is never left
// waiting; a sheet the driver dismisses itself answers nothing more.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>

#include <string>
#include <vector>

#include "app/updates/qt/update_card_view.h"
#include "testsupport/offscreen_application.h"

namespace orvel::updates {
namespace {

// Opens the update sheet through its presenter, closes it in one of three ways and checks which
// card actions were called. The lookup goes by the name updateSheet, and each case relies on it
// twice: it must find the dialog while the sheet is shown and give null once it is gone. Queued
// work has to run between the closing and the checks, so that nothing still waiting in the event
// loop is missed.
QDialog* openSheet() { return testsupport::shownWindow<QDialog>("updateSheet"); }

// processEvents does not deliver deferred deletes by itself, so deletions get their own step,
// after the queued work that may request them.
void runQueued() {
    QCoreApplication::processEvents();
    testsupport::flushDeletions();
}

TEST(UpdateSheetView, ClosingTheSheetAnswersItAsLaterOrCancel) {
    testsupport::offscreenApplication();
    enum class Close { escape, titleBar, byDriver };
    struct Case {
        const char* name;
        bool downloading;
        Close close;
        std::vector<std::string> answered;
    } cases[] = {
        {"offer, Escape", false, Close::escape, {"later"}},
        {"offer, title bar", false, Close::titleBar, {"later"}},
        {"download, Escape", true, Close::escape, {"cancel"}},
        {"download, title bar", true, Close::titleBar, {"cancel"}},
        {"dismissed by the driver", false, Close::byDriver, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateProgressModel model;
        model.showAvailable("1.2", "1.1");
        if (c.downloading) model.startDownload();
        // Declared before the presenter and so destroyed after it; the reference the actions hold
        // stays valid for as long as the presenter lives.
        std::vector<std::string> answered;
        UpdateCardActions actions;
        actions.install = [&] { answered.push_back("install"); };
        actions.later = [&] { answered.push_back("later"); };
        actions.skip = [&] { answered.push_back("skip"); };
        actions.cancel = [&] { answered.push_back("cancel"); };
        QtUpdateCardPresenter presenter;
        presenter.presentSheet(model, actions);
        QDialog* sheet = openSheet();
        ASSERT_NE(sheet, nullptr);
        switch (c.close) {
            case Close::escape: {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(sheet, &press);
                break;
            }
            case Close::titleBar: {
                QCloseEvent close;
                QApplication::sendEvent(sheet, &close);
                break;
            }
            case Close::byDriver: presenter.dismiss(); break;
        }
        runQueued();
        // The whole list is compared, so a repeated answer fails too: Escape on an offer must give
        // one "later", not two.
        EXPECT_EQ(answered, c.answered);
        EXPECT_FALSE(presenter.isShowing());
        EXPECT_EQ(openSheet(), nullptr);
    }
}

}  // namespace
}  // namespace orvel::updates
