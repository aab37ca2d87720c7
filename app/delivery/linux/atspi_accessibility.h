// Accessibility over AT-SPI: application elements by process, the focused element, and
// elements that read and write text. AT-SPI counts text offsets in characters (code points); the
// delivery rules count UTF-16 units: AtspiOffsets converts between them, the one place that does.
// Used from the main executor only. AT-SPI headers stay out of this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/delivery/delivery_desktop.h"

namespace orvel::delivery {

struct AtspiOffsets {
    // UTF-16 units before the character at `characterOffset` of the text (clamped to the end).
    static std::int64_t toUtf16(const std::string& text, std::int64_t characterOffset);
    // Characters before UTF-16 position `utf16Offset` (a position inside a pair rounds down).
    static std::int64_t toCharacters(const std::string& text, std::int64_t utf16Offset);
};

// The accessibility role names delivery reasons with, from an AT-SPI role number.
std::string axRoleForAtspiRole(int atspiRole);

class AtspiAccessibility {
public:
    // The process's one handle: libatspi keeps one connection to the accessibility bus and one call
    // timeout per process. Taken once where a desktop is opened (SystemDesktop::open) and handed on.
    static std::shared_ptr<AtspiAccessibility> shared();

    // Whether the accessibility bus answers.
    bool isAvailable();
    ElementRef applicationElement(std::int32_t pid);
    // The focused element of whichever application has the active window.
    ElementRef focusedElementAnywhere();
    // The focused element inside the active frame of whichever application has one, searched in
    // that frame only: a search from the application can return a stale field of another window.
    ElementRef focusedElementOfActiveFrame();
    // The active frame itself of whichever application (not this process) has one: one element for
    // each window, where two windows of one program share a process.
    ElementRef activeFrame();
    void setTimeout(double seconds);
    // Asks every toolkit on the bus to build its accessibility tree (the session's a11y switch).
    bool enableToolkitAccessibility();
    std::optional<bool> toolkitAccessibilityEnabled();

private:
    AtspiAccessibility() = default;
    bool initialized_ = false;
    bool available_ = false;
};

}  // namespace orvel::delivery
