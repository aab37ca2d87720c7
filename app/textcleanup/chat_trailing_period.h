// Drops the full stop (or ellipsis) at the end of a short dictation pasted into a chat application,
// where messages carry no closing period, unless the user is writing punctuated prose there.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::textcleanup {

struct ChatTrailingPeriod {
    static constexpr const char* kChatCategory = "public.app-category.social-networking";

    // Where the text will go.
    struct Target {
        std::optional<std::string> category;         // the frontmost application's declared category
        std::optional<std::string> lineBeforeCaret;  // last line of the field before the insertion point
        std::size_t selectionLength = 0;             // UTF-16 units; 0 when nothing is selected or unread
    };

    struct Utf16Range {
        std::size_t location = 0;
        std::size_t length = 0;
    };
    // One read of the focused field; each part is absent when it could not be read.
    struct FocusedField {
        std::optional<std::string> value;
        std::optional<Utf16Range> selectedRange;
    };

    // What the target needs of the desktop, each replaceable. The system record reads nothing; the
    // application supplies the frontmost application's category, whether this process may read the
    // field at all (not when it does not act on the desktop), the accessibility trust and the focused-field read of the
    // delivery layer.
    struct Environment {
        std::function<std::optional<std::string>()> frontmostApplicationCategory;
        // None or false: the field is not read and the period stays.
        std::function<bool()> mayReadField;
        std::function<bool()> isAccessibilityTrusted;
        // The focused element of the frontmost application, read once; none when there is no element.
        std::function<std::optional<FocusedField>()> focusedField;

        static Environment system();
    };

    static Target liveTarget(const Environment& environment);
    static std::string apply(const std::string& text, const Target& target);
    static int sentenceCount(std::string_view text);
};

}  // namespace orvel::textcleanup
