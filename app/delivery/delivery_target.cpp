/*
 * Decides, before text is sent, whether the focus in front can take it, and finds the element it
 * would go to. `gate` asks the desktop about the session and the window first and only then
 * inspects the focused element, which must belong to the frontmost process. `isNotATextTarget`
 * needs evidence to refuse, so a focus that cannot be read still counts as ready. `elementPatient`
 * is the lookup with a callback; when it finds nothing it writes a probe line, rate-limited
 * through the memory that copies of the context share.
 */
#include "app/delivery/delivery_target.h"

#include <algorithm>
#include <chrono>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/internal/delivery_settings.h"
#include "app/delivery/focused_text_field.h"
#include "app/preferences/settings_keys.h"

namespace orvel::delivery {

namespace {

// An unknown process on either side gives false, so an element whose owner cannot be read is
// treated as foreign. The element itself must not be null.
bool belongsToFrontmost(const DeliveryContext& context, const ElementRef& element) {
    const auto pid = element->processIdentifier();
    const auto frontmost = BlindFieldMemo::currentFrontmostPID(*context.desktop);
    return pid && frontmost && *pid == *frontmost;
}

}  // namespace

// Being listed only makes an element a suspect for `isNotATextTarget`; a role left out, such as
// AXWebArea, is never refused there.
const std::set<std::string>& DeliveryTarget::nonTextRoles() {
    static const std::set<std::string> roles = {"AXGroup",      "AXWindow",     "AXScrollArea", "AXList",   "AXTable",
                                                "AXOutline",    "AXSplitGroup", "AXToolbar",    "AXButton", "AXImage",
                                                "AXStaticText", "AXRow",        "AXCell",       "AXBrowser"};
    return roles;
}

ElementRef DeliveryTarget::element(const DeliveryContext& context) {
    if (FocusedTextField::isClosed(context)) return nullptr;
    auto found = FocusedTextField::element(context);
    if (!found || !belongsToFrontmost(context, found)) return nullptr;
    return found;
}

// An element of the frontmost application settles the answer, secure or not. The active frame is
// asked only when there is none and the keys do not reach the window in front, as with a native
// Wayland window.
bool DeliveryTarget::focusIsPasswordField(const DeliveryContext& context) {
    if (FocusedTextField::isClosed(context)) return false;
    if (auto found = element(context)) return FocusedTextField::isSecure(found);
    return !context.desktop->reachesWindowInFront() &&
           FocusedTextField::isSecure(context.desktop->activeFrameFocusedElement());
}

// The callback holds its own copy of the context, so the caller's may be gone by then. Completion
// gets null both for no element and for a foreign one, but only the first case writes the probe
// line.
void DeliveryTarget::elementPatient(const DeliveryContext& context, std::function<void(ElementRef)> completion) {
    FocusedTextField::elementPatient(context, [context, completion](ElementRef found) {
        if (!found) {
            logBlindProbe(context, context.now());
            completion(nullptr);
            return;
        }
        if (!belongsToFrontmost(context, found)) {
            context.log("focus: element belongs to another app than the frontmost one — ignored (ticket 393)");
            completion(nullptr);
            return;
        }
        completion(found);
    });
}

// Each early return settles a doubt in favour of text. An AXGroup with a readable string gives
// false; an AXButton with no string, no range and no settable value gives true.
bool DeliveryTarget::isNotATextTarget(const ElementRef& element) {
    if (!element) return false;
    const auto role = element->role();
    if (!role) return false;
    if (!nonTextRoles().count(*role)) return false;
    if (FocusedTextField::string(element)) return false;
    if (FocusedTextField::selectedRange(element)) {
        // A range alone is not enough: the element must also list the attribute, and names that
        // cannot be read leave it a suspect.
        const auto names = element->attributeNames();
        const bool listsRange = names && std::find(names->begin(), names->end(), "AXSelectedTextRange") != names->end();
        if (listsRange) return false;
    }
    // A failed query is not equal to true, so it ends in refusal just as a plain false does.
    const auto settable = element->isValueSettable();
    if (settable == true) return false;
    return true;
}

// The first matching check wins, so a locked session gives `keyboardHeld` even with Orvel's own
// window in front. A bound process of 120 with 340 in front gives `otherApp` before anything else
// is asked.
DeliveryGate DeliveryTarget::gate(const DeliveryContext& context, std::optional<std::int32_t> boundPID) {
    if (boundPID) {
        const auto frontmost = BlindFieldMemo::currentFrontmostPID(*context.desktop);
        if (!frontmost || *frontmost != *boundPID) return DeliveryGate::otherApp;
    }
    // A locker raised over the user's window takes every key, the paste chord too: the words would
    // go into its password entry.
    if (context.desktop->actsOnDesktop() &&
        (context.desktop->keyboardHeldElsewhere() || context.desktop->sessionLocked()))
        return DeliveryGate::keyboardHeld;
    // Nothing in front that a paste could reach: the chord would go nowhere and the text be lost.
    if (context.desktop->actsOnDesktop() && !context.desktop->reachesWindowInFront()) return DeliveryGate::noWindow;
    if (FocusedTextField::isClosed(context)) return DeliveryGate::ready;
    // Orvel's own window (the guide's Stop button under a keyboard user's focus): a chord there
    // would press a button or go nowhere, and no read of our own field could tell.
    const auto frontmost = context.desktop->frontmostProcessIdentifier();
    if (frontmost && *frontmost == context.desktop->ownProcessIdentifier() && !context.desktop->ownFocusTakesText())
        return DeliveryGate::ownWindow;
    // The setting waives only the look at the focused element; the checks above still hold.
    if (preferences::SettingsKeys::boolValue(*context.defaults, preferences::SettingsKeys::kPasteIntoNonTextTargets))
        return DeliveryGate::ready;
    auto found = element(context);
    if (!found) return DeliveryGate::ready;
    return isNotATextTarget(found) ? DeliveryGate::noTextField : DeliveryGate::ready;
}

void DeliveryTarget::logBlindProbe(const DeliveryContext& context, runtime::WallTime now) {
    if (FocusedTextField::isClosed(context)) return;
    const auto app = context.desktop->frontmostApplication();
    if (!app || app->processIdentifier == context.desktop->ownProcessIdentifier()) return;
    // One record is kept, not one per application: going from one to another and back logs the
    // first again, even within the interval.
    auto& last = context.memory->lastBlindProbe;
    if (last && last->pid == app->processIdentifier) {
        const double since = std::chrono::duration<double>(now - last->at).count();
        if (since < kBlindProbeIntervalSeconds) return;
    }
    last = DeliveryMemory::BlindProbe{app->processIdentifier, now};

    auto appElement = context.desktop->applicationElement(app->processIdentifier);
    // These starting codes stay in the line when there is no application element, so a failure
    // there can mean that nothing was asked.
    int manual = AXError::kFailure;
    std::string enhanced = "err" + std::to_string(AXError::kFailure);
    int windowCode = AXError::kFailure;
    int elementCode = AXError::kFailure;
    std::string role = "none";
    if (appElement) {
        // This is more than a read: it asks the application to build its accessibility tree,
        // before the focus is queried below.
        manual = appElement->setManualAccessibility(true);
        const auto eui = appElement->enhancedUserInterface();
        if (eui.error != AXError::kSuccess)
            enhanced = "err" + std::to_string(eui.error);
        else if (eui.value)
            enhanced = *eui.value ? "true" : "false";
        else
            enhanced = "?";
        windowCode = appElement->focusedWindow().error;
        const auto focused = appElement->focusedUIElement();
        elementCode = focused.error;
        if (focused.value && *focused.value) {
            if (auto r = (*focused.value)->role()) role = *r;
        }
    }
    context.log("focus: no readable field in " + app->bundleIdentifier.value_or("unknown app") +
                " -- AXManualAccessibility set=" + std::to_string(manual) + " AXEnhancedUserInterface=" + enhanced +
                " focusedWindow=" + std::to_string(windowCode) + " focusedElement=" + std::to_string(elementCode) +
                " role=" + role + " (ticket 96)");
}

}  // namespace orvel::delivery
