// Qt dialogs of the update flow; see update_questions.h.
#include "app/shell/qt/update_questions.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/updates/qt/update_alert_view.h"
#include "app/windowkit/qt/prompt_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace orvel::shell {

// The closures capture nothing and build a new box at each call, so they may be called again and
// hold no state between calls. Only the card is shared with the caller.
UpdatesPlatform qtUpdatesPlatform(std::shared_ptr<updates::UpdateCardPresenting> card) {
    UpdatesPlatform p;
    p.card = std::move(card);
    p.showAlert = [](const std::string& title, const std::string& informative) {
        updates::openUpdateAlert(title, informative);
    };
    // The answer is the tick alone: however the box is closed, the checkbox state is returned, so
    // a user who just presses Continue gives true. isReask changes the headline and nothing else.
    p.askConsentAtLaunch = [](bool isReask) {
        const std::unique_ptr<QMessageBox> prompt(windowkit::makePromptBox());
        QMessageBox& box = *prompt;
        box.setObjectName("updateConsentQuestion");
        box.setWindowTitle("Orvel");
        box.setText(isReask ? text::qtx("Orvel can now check for updates automatically.")
                            : text::qtx("Keep Orvel up to date?"));
        box.setInformativeText(
            text::qtx("Orvel looks for a new version once a day and asks before installing anything."));
        auto* check = new QCheckBox(text::qtx("Check for updates automatically"), &box);
        check->setObjectName("updateConsentQuestion.automatic");
        check->setChecked(true);
        // The box takes ownership of the checkbox here, so it must not be deleted separately.
        box.setCheckBox(check);
        auto* proceed = box.addButton(text::qtx("Continue"), QMessageBox::AcceptRole);
        proceed->setObjectName("updateConsentQuestion.continue");
        // Blocks the caller in a nested event loop until the box closes; other events are still
        // handled meanwhile.
        box.exec();
        // Read before prompt goes out of scope, which destroys the box and the checkbox with it.
        return check->isChecked();
    };
    p.confirmCheck = [] {
        const std::unique_ptr<QMessageBox> prompt(windowkit::makePromptBox());
        QMessageBox& box = *prompt;
        box.setObjectName("updateConfirmation");
        box.setWindowTitle("Orvel");
        box.setText(text::qtx("Turn on automatic checks and check now?"));
        auto* yes = box.addButton(text::qtx("Turn On and Check"), QMessageBox::AcceptRole);
        yes->setObjectName("updateConfirmation.turnOn");
        box.setDefaultButton(yes);
        box.addButton(text::qtx("Not Now"), QMessageBox::RejectRole)->setObjectName("updateConfirmation.notNow");
        box.exec();
        // Compared by pointer, so Not Now, Escape or a closed window all give false.
        return box.clickedButton() == yes;
    };
    return p;
}

}  // namespace orvel::shell
