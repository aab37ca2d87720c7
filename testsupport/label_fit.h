// Whether a shown view's texts fit: each visible label's single-line text is no wider than the
// label, and no label reaches outside the widget that holds it (its card or row). Header-only; Qt
// Widgets.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace orvel::testsupport {

// One line per label that does not fit, naming it and its text; empty when every label fits.
inline std::vector<std::string> unfittedLabels(QWidget& root) {
    std::vector<std::string> faults;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QString text = label->text();
        const QString who = (label->objectName().isEmpty() ? QString("label") : label->objectName()) + " \"" + text + "\"";
        const QRect inside = label->contentsRect();
        if (!label->wordWrap() && !text.contains('\n') && Qt::mightBeRichText(text) == false) {
            const int needed = label->fontMetrics().horizontalAdvance(text);
            if (needed > inside.width() + 1)
                faults.push_back((who + QString(" needs %1 px, has %2").arg(needed).arg(inside.width())).toStdString());
        }
        if (label->wordWrap() && label->heightForWidth(label->width()) > label->height() + 1)
            faults.push_back((who + QString(" wraps to %1 px high, has %2")
                                        .arg(label->heightForWidth(label->width()))
                                        .arg(label->height()))
                                 .toStdString());
        if (QWidget* holder = label->parentWidget(); holder && !holder->rect().contains(label->geometry()))
            faults.push_back((who + " reaches outside " + (holder->objectName().isEmpty() ? "its holder" : holder->objectName()))
                                 .toStdString());
    }
    return faults;
}

}  // namespace orvel::testsupport
