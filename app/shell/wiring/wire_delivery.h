// What dictation control reads of the frontmost application through the delivery layer: the chat
// trailing-period rule's category, trust and focused field, and the application's name.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/textcleanup/chat_trailing_period.h"

namespace orvel {

struct DeliveryWiring {
    // The chat trailing-period rule's view of the desktop, from the delivery layer's frontmost
    // application and its focused element; the test-process detection stays the rule's own.
    static textcleanup::ChatTrailingPeriod::Environment chatTrailingPeriod(DeliveryContext context);
    // The text to paste for the frontmost application.
    static std::function<std::string(const std::string&)> prepareForPaste(DeliveryContext context);
    static std::function<std::optional<std::string>()> frontmostAppName(DeliveryContext context);
};

}  // namespace orvel
