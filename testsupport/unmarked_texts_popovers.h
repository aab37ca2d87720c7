// The help popovers of a view in the pseudo language: each question-mark button is clicked, and its
// explanation window read as testsupport/unmarked_texts.h reads a window. Header-only; Qt Widgets
// and the window kit.
#pragma once

#include <QAbstractButton>
#include <QApplication>

#include <string>
#include <vector>

#include "app/windowkit/qt/info_popover_view.h"
#include "testsupport/offscreen_application.h"
#include "testsupport/unmarked_texts.h"

namespace orvel::testsupport {

// One line per text of a shown help popover that was not looked up, naming the popover; and one
// for a help button whose popover did not open.
inline std::vector<std::string> unmarkedHelpTexts(QWidget& root, const std::set<QString>& userWords = {}) {
    std::vector<std::string> faults;
    // The buttons are no QObject classes of their own (findChildren would take every button).
    for (auto* candidate : root.findChildren<QAbstractButton*>()) {
        auto* button = dynamic_cast<windowkit::InfoPopoverButton*>(candidate);
        if (!button || !button->isVisibleTo(&root)) continue;
        button->click();
        QApplication::processEvents();
        QWidget* popover = shownWindow("popover");
        if (!popover) {
            faults.push_back(button->helpID() + ": no popover");
            continue;
        }
        for (auto& fault : unmarkedTexts(*popover, userWords)) faults.push_back(button->helpID() + ": " + fault);
        button->click();  // closed again
        QApplication::processEvents();
        flushDeletions();
    }
    return faults;
}

}  // namespace orvel::testsupport
