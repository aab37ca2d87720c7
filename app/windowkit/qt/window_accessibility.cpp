#include "app/windowkit/qt/window_accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace orvel::windowkit {

namespace {

constexpr const char* kRoleProperty = "orvelAccessibleRole";
constexpr const char* kReadAsProperty = "orvelReadAs";

// A container read as one text: its name is its source's, and it has no parts of its own.
class OneTextAccessible final : public QAccessibleWidget {
public:
    explicit OneTextAccessible(QWidget* container) : QAccessibleWidget(container, QAccessible::StaticText) {}
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            if (auto* source = qobject_cast<QWidget*>(widget()->property(kReadAsProperty).value<QObject*>())) {
                if (!source->accessibleName().isEmpty()) return source->accessibleName();
                if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(source))
                    return read->text(QAccessible::Name);
            }
        return QAccessibleWidget::text(kind);
    }
};

// A checkable button as a page tab (selected) or a radio button (checked), with the one action that
// chooses it: choosing what is already chosen changes nothing, as with a tab or a radio button.
class ChoiceButtonAccessible final : public QAccessibleWidget {
public:
    ChoiceButtonAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const bool chosen = button()->isChecked();
        if (role() == QAccessible::PageTab) {
            state.selectable = true;
            state.selected = chosen;
        } else {
            state.checkable = true;
            state.checked = chosen;
        }
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) text = button()->text().remove('&');
        return text;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) names << chooseAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != chooseAction()) return QAccessibleWidget::doAction(action);
        if (button()->isEnabled() && !button()->isChecked()) button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QString chooseAction() const { return role() == QAccessible::PageTab ? pressAction() : toggleAction(); }
};

QAccessibleInterface* exposedAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    if (widget->property(kReadAsProperty).isValid()) return new OneTextAccessible(widget);
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    const auto exposed = static_cast<QAccessible::Role>(role.toInt());
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button && (exposed == QAccessible::PageTab || exposed == QAccessible::RadioButton))
        return new ChoiceButtonAccessible(button, exposed);
    return new QAccessibleWidget(widget, exposed);
}

void expose(QWidget& widget, QAccessible::Role role) {
    static const bool installed = (QAccessible::installFactory(&exposedAccessible), true);
    (void)installed;
    widget.setProperty(kRoleProperty, static_cast<int>(role));
    // A name or title set earlier may already have made Qt's interface for the widget (when a
    // screen reader listens): that one is let go, so the next reader meets the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&widget); made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void exposeAsWindow(QWidget& window) { expose(window, QAccessible::Window); }

void exposeAsDialog(QWidget& dialog) { expose(dialog, QAccessible::Dialog); }

void exposeAsDialog(QWidget& dialog, const QString& title) {
    exposeAsDialog(dialog);
    dialog.setAccessibleName(title);
}

void exposeAsToolTip(QWidget& tip) { expose(tip, QAccessible::ToolTip); }

void exposeAsAlert(QWidget& alert) { expose(alert, QAccessible::AlertMessage); }

void exposeAsPageTab(QAbstractButton& button) {
    expose(button, QAccessible::PageTab);
    // Qt tells of a checked change only: a tab's selection is told as well, so a reader hears it.
    QObject::connect(&button, &QAbstractButton::toggled, &button, [&button] {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(&button, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void exposeAsRadioButton(QAbstractButton& button) { expose(button, QAccessible::RadioButton); }

void readAsOneText(QWidget& container, QWidget& source) {
    container.setProperty(kReadAsProperty, QVariant::fromValue(static_cast<QObject*>(&source)));
    expose(container, QAccessible::StaticText);
}

}  // namespace orvel::windowkit
