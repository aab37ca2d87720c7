// Where delivered text would go and whether it may go there: narrows the focused element to one
// of the frontmost application, tells a text target from a container or a control, logs a probe
// when no field can be found, and answers the gate before each paste. Without positive evidence
// (a listed non-text role and no sign of text) the gate lets the paste go ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/runtime/clock.h"

namespace orvel::delivery {

// `noWindow`: no window in front that this process's keys and clipboard reach. `ownWindow`: this
// process's own window in front, with no field of its own focused. `keyboardHeld`: another program
// holds the keyboard (a screen locker, a menu), or the session is locked.
enum class DeliveryGate { ready, otherApp, noTextField, noWindow, ownWindow, keyboardHeld };

struct DeliveryTarget {
    static constexpr double kBlindProbeIntervalSeconds = 30.0;

    static const std::set<std::string>& nonTextRoles();

    static ElementRef element(const DeliveryContext& context);
    // Whether the focused field of the window in front (X11's, or a native Wayland window's as
    // accessibility sees it) is a password field.
    static bool focusIsPasswordField(const DeliveryContext& context);
    static void elementPatient(const DeliveryContext& context, std::function<void(ElementRef)> completion);
    static bool isNotATextTarget(const ElementRef& element);
    static DeliveryGate gate(const DeliveryContext& context, std::optional<std::int32_t> boundPID);
    // At most once per application every kBlindProbeIntervalSeconds (the context's memory keeps the last).
    static void logBlindProbe(const DeliveryContext& context, runtime::WallTime now);
};

}  // namespace orvel::delivery
