// A checkable control bound to a stored value. It acts on every change of its state, however the
// change came (a click, Space, or the Toggle of a screen reader, switch access or voice control, which
// emits no click), and showing the stored value changes the state without acting on it.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <functional>

namespace orvel::windowkit {

inline constexpr const char* kShowingStoredValue = "orvelShowingStoredValue";

// `act` runs with the new state after each change the user made.
inline void actOnToggle(QAbstractButton* button, QObject* context, std::function<void(bool)> act) {
    QObject::connect(button, &QAbstractButton::toggled, context, [button, act = std::move(act)](bool on) {
        if (!button->property(kShowingStoredValue).toBool()) act(on);
    });
}

// Shows `on` without acting on it: the other listeners (accessibility's state change among them) still
// hear the change.
inline void showChecked(QAbstractButton* button, bool on) {
    if (button->isChecked() == on) return;
    button->setProperty(kShowingStoredValue, true);
    button->setChecked(on);
    button->setProperty(kShowingStoredValue, false);
}

}  // namespace orvel::windowkit
