// Finds the element that holds keyboard focus in the frontmost application and reads what
// delivery needs from it: text, caret or selection, selected text, frame, the focused window's
// title. Also switches browser-like applications into exposing their accessibility tree. Every
// operation yields nothing in a process that does not act on the desktop and without accessibility
// trust (the closed guard).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"

namespace orvel::delivery {

struct FocusedTextField {
    static constexpr double kMessagingTimeoutSeconds = 2.0;
    static constexpr double kPatientRetrySeconds = 0.2;
    static constexpr int kPatientAttempts = 6;
    static constexpr int kDescendLevels = 3;
    static constexpr int kWebAreaSearchDepth = 40;

    static std::optional<std::string> string(const ElementRef& element);
    static std::optional<TextRange> selectedRange(const ElementRef& element);
    static std::optional<ScreenFrame> screenFrame(const ElementRef& element);

    static ElementRef element(const DeliveryContext& context);
    static void elementPatient(const DeliveryContext& context, std::function<void(ElementRef)> completion);
    static std::optional<std::string> frontmostWindowTitle(const DeliveryContext& context);
    static void selectedText(const DeliveryContext& context,
                             std::function<void(std::optional<std::string>)> completion);
    static bool isInsideWebArea(const ElementRef& element);
    // Whether the element is a password field: what goes into it is a secret, and what it shows is
    // a mask, never the text.
    static bool isSecure(const ElementRef& element);
    // Whether an installation folder holds a Chromium runtime (its "icudtl.dat" beside the
    // program or in a folder directly inside).
    static bool isChromiumBased(const std::filesystem::path& installFolder);
    static void enableAccessibilityIfNeeded(const DeliveryContext& context, const ElementRef& application);

    // The closed guard: a process that does not act on the desktop, or no accessibility trust.
    static bool isClosed(const DeliveryContext& context);
    // The frontmost application unless it is this process.
    static std::optional<FrontmostApplication> eligibleFrontmost(const DeliveryContext& context);
};

}  // namespace orvel::delivery
