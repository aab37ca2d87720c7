// Finding a text a window shows without looking it up: the window is built in the pseudo language
// (testsupport/pseudo_language.h), and every text the window shows is read, from its
// widgets (labels, buttons, each choice of a picker, placeholders, tool tips, tab titles) and from
// its accessibility tree (names and descriptions, the children a view draws itself). A text with a
// letter outside the marks was never looked up; the user's own words, passed in, the product's name,
// the month names and clock marks of the formatted dates and Qt's own standard buttons are not texts.
// Header-only; Qt Widgets.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "app/text/interface_format.h"
#include "testsupport/pseudo_language.h"

namespace orvel::testsupport {

namespace unmarked_detail {

// What is left of a shown text once its marked pieces (placeholders filled in, so one may hold
// another) and the user's words are taken out.
inline QString unmarkedPart(QString shown, const std::set<QString>& userWords) {
    if (Qt::mightBeRichText(shown)) shown = QTextDocumentFragment::fromHtml(shown).toPlainText();
    shown.remove(QRegularExpression("&(?=[^&])"));  // a mnemonic's mark
    // Longest first, so a word inside another ("中文" in "简体中文") takes only what is left.
    std::vector<QString> words(userWords.begin(), userWords.end());
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& word : words)
        if (!word.isEmpty()) shown.replace(word, " ");
    static const QRegularExpression innermost(QStringLiteral("⟦[^⟦⟧]*⟧"));
    for (QString before; before != shown;) {
        before = shown;
        shown.replace(innermost, " ");
    }
    return shown;
}

inline bool hasLetter(const QString& text) {
    for (const QChar c : text)
        if (c.isLetter()) return true;
    return false;
}

// The words a formatted date brings in the interface language's locale: ICU's, not the catalog's.
inline std::set<QString> dateWords() {
    std::set<QString> words = {"AM", "PM"};
    using namespace std::chrono;
    for (unsigned month = 1; month <= 12; ++month) {
        const auto when = sys_days(year(2026) / month / 15);
        words.insert(QString::fromStdString(text::InterfaceFormat::monthAbbreviation(when, {}, "UTC")));
    }
    return words;
}

class Collector {
public:
    Collector(std::set<QString> userWords, std::vector<std::string>& faults)
        : userWords_(std::move(userWords)), faults_(faults) {
        userWords_.insert("Orvel");
        userWords_.merge(dateWords());
    }

    void check(const QString& where, const QString& shown) {
        if (shown.trimmed().isEmpty()) return;
        if (!hasLetter(unmarkedPart(shown, userWords_))) return;
        const std::string fault = (where + ": \"" + shown + "\"").toStdString();
        if (seen_.insert(fault).second) faults_.push_back(fault);
    }

private:
    std::set<QString> userWords_;
    std::vector<std::string>& faults_;
    std::set<std::string> seen_;
};

// A standard button of a message box or button box ("OK", "Cancel"): Qt names it from its own
// translations, loaded for the interface language, so its text is not the catalog's. A name given to
// it (its accessible name) still is.
inline bool isQtsStandardButton(QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button) return false;
    for (QObject* up = button->parent(); up; up = up->parent())
        if (auto* buttons = qobject_cast<QDialogButtonBox*>(up))
            return buttons->standardButton(button) != QDialogButtonBox::NoButton;
    return false;
}

inline QString nameOf(QObject* object, const char* kind) {
    return object && !object->objectName().isEmpty() ? object->objectName() : QString(kind);
}

inline void readAccessible(QAccessibleInterface* node, Collector& collector, int depth) {
    if (!node || !node->isValid() || depth > 40) return;
    if (node->state().invisible) return;
    const QString who = nameOf(node->object(), "accessible");
    auto* widget = qobject_cast<QWidget*>(node->object());
    const bool ownName = !isQtsStandardButton(node->object()) || (widget && !widget->accessibleName().isEmpty());
    if (ownName) collector.check(who + " accessible name", node->text(QAccessible::Name));
    collector.check(who + " accessible description", node->text(QAccessible::Description));
    // An editable field's value is the user's; a static text's or a button's is the window's.
    if (node->role() == QAccessible::StaticText) collector.check(who + " text", node->text(QAccessible::Value));
    for (int i = 0; i < node->childCount(); ++i) readAccessible(node->child(i), collector, depth + 1);
}

}  // namespace unmarked_detail

// One line per text a shown window (or view) holds that was not looked up in the catalog, naming
// where it is; empty when every text is marked.
inline std::vector<std::string> unmarkedTexts(QWidget& root, const std::set<QString>& userWords = {}) {
    using namespace unmarked_detail;
    std::vector<std::string> faults;
    Collector collector(userWords, faults);
    std::vector<QWidget*> widgets{&root};
    for (QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root)) continue;
        const QString who = nameOf(widget, widget->metaObject()->className());
        if (widget->isWindow()) collector.check(who + " title", widget->windowTitle());
        collector.check(who + " tool tip", widget->toolTip());
        collector.check(who + " accessible name", widget->accessibleName());
        collector.check(who + " accessible description", widget->accessibleDescription());
        if (auto* label = qobject_cast<QLabel*>(widget)) collector.check(who, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !isQtsStandardButton(button))
            collector.check(who, button->text());
        if (auto* group = qobject_cast<QGroupBox*>(widget)) collector.check(who, group->title());
        if (auto* line = qobject_cast<QLineEdit*>(widget))
            collector.check(who + " placeholder", line->placeholderText());
        if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            collector.check(who + " placeholder", edit->placeholderText());
            if (edit->isReadOnly()) collector.check(who, edit->toPlainText());
        }
        if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            collector.check(who + " placeholder", edit->placeholderText());
            if (edit->isReadOnly()) collector.check(who, edit->toPlainText());
        }
        if (auto* picker = qobject_cast<QComboBox*>(widget))
            for (int i = 0; i < picker->count(); ++i) collector.check(who + " choice", picker->itemText(i));
        if (auto* tabs = qobject_cast<QTabBar*>(widget))
            for (int i = 0; i < tabs->count(); ++i) collector.check(who + " tab", tabs->tabText(i));
    }
    readAccessible(QAccessible::queryAccessibleInterface(&root), collector, 0);
    return faults;
}

}  // namespace orvel::testsupport
