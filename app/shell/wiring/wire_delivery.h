// Delivery at the cursor as the root wires it: the application's delivery context and clipboard
// hold, the whole-dictation paster, and what dictation control reads of the frontmost application
// through them (the chat trailing-period rule's category, trust and focused field, the name).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/pasteboard.h"
#include "app/delivery/user_input_watch.h"
#include "app/runtime/delivery_log.h"
#include "app/delivery/cursor_text_paster.h"
#include "app/textcleanup/chat_trailing_period.h"

namespace orvel::shell {

struct DeliveryWiring {
    // The desktop and the clipboard hold every delivery of the application goes through, marked with
    // the application's identifier, reading the application's settings and logging to the delivery log.
    struct Cursor {
        delivery::DeliveryContext context;
        delivery::StreamingClipboardHold::Environment hold;
        // The application's one memory of an unreadable field and one watch of the user's input,
        // handed to the live field and the tail editor.
        std::shared_ptr<delivery::BlindFieldMemo> blindFields;
        std::shared_ptr<delivery::UserInputWatch> userInput;
    };
    static Cursor cursor(runtime::Executor& main, const delivery::SystemDesktop& systemDesktop,
                         std::shared_ptr<delivery::Pasteboard> board, std::shared_ptr<runtime::SettingsStore> defaults,
                         delivery::SystemDeliveryOptions desktop, const runtime::DeliveryLogWriter& log);
    // The re-paste key that reaches Orvel over the desktop's native windows, as the user presses it,
    // read from the desktop's settings when asked; `defaults` holds the user's double tap.
    static std::optional<std::string> rePasteKey(const runtime::SettingsStore& defaults);
    // The whole-dictation paste at the cursor; each delivered text goes on to `recordDelivery`.
    static std::shared_ptr<delivery::CursorTextPaster> wholeDictationPaster(
        const Cursor& cursor, std::function<void(const std::string&)> recordDelivery);

    // The chat trailing-period rule's view of the desktop, from the delivery layer's frontmost
    // application and its focused element; a desktop this process does not act on lets it read no field.
    static textcleanup::ChatTrailingPeriod::Environment chatTrailingPeriod(delivery::DeliveryContext context);
    // The text to paste for the frontmost application.
    static std::function<std::string(const std::string&)> prepareForPaste(delivery::DeliveryContext context);
    static std::function<std::optional<std::string>()> frontmostAppName(delivery::DeliveryContext context);
    // The frontmost application's identifier, none while this application is in front (the polish
    // route's per-application choice).
    static std::function<std::optional<std::string>()> frontmostBundleIdentifier(delivery::DeliveryContext context);
};

}  // namespace orvel::shell
