// Whether one space goes in front of the next delivered text: two Latin runs must not run together
// ("Hello." + "World"), while Chinese, Japanese and Korean text never takes a space. The character
// before the caret decides; when the field cannot be read, a short memory of the last character
// delivered to the same application stands in (kept in the context's DeliveryMemory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"

namespace orvel::delivery {

struct DictationSeparator {
    static constexpr double kMemorySeconds = 300.0;

    struct Context {
        enum class Kind { character, start, unknown };
        Kind kind = Kind::unknown;
        std::string character;  // one user-perceived character when kind is `character`

        static Context of(std::string c) { return {Kind::character, std::move(c)}; }
        static Context start() { return {Kind::start, {}}; }
        static Context unknown() { return {Kind::unknown, {}}; }
        bool operator==(const Context&) const = default;
    };

    static std::string separator(const Context& before, const std::string& next);
    static Context readContext(const DeliveryContext& context);
    // The character before the caret (or the selection) of this field.
    static Context readContext(const ElementRef& element);
    static Context precedingContext(const DeliveryContext& context);
    // What a field that cannot be read is taken to end with: the last character delivered to the same
    // process a moment ago (`kMemorySeconds`), else unknown.
    static Context remembered(const DeliveryContext& context, std::optional<std::int32_t> pid);
    // The field's own character before the caret, else the one remembered for `pid`.
    static Context readOrRemembered(const DeliveryContext& context, const ElementRef& field,
                                    std::optional<std::int32_t> pid);
    static void noteDelivered(const DeliveryContext& context, const std::string& text, std::optional<std::int32_t> pid);

    static bool endsLatinRun(const std::string& character);
    static bool startsLatinRun(const std::string& character);
    // The character that contains UTF-16 position `utf16Index` of the text; empty when out of range.
    static std::string characterAtUtf16(const std::string& text, std::size_t utf16Index);
};

}  // namespace orvel::delivery
