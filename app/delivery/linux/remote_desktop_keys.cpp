#include "app/delivery/linux/remote_desktop_keys.h"

namespace orvel::delivery::remote_desktop_keys {

namespace {

constexpr std::int32_t kReturn = 0xff0d;
constexpr std::int32_t kTab = 0xff09;

// The paste chord by the keys' places on the keyboard (evdev codes), not by symbol: the compositor
// resolves a symbol in the active layout only and drops one it lacks (a Russian layout has no `v`),
// while the physical Ctrl+V is what the user's own hands press under any layout.
constexpr std::int32_t kControlLeftKey = 29;
constexpr std::int32_t kVKey = 47;

// The key symbols of `text`, or none when a character has no key in every layout.
std::optional<std::vector<std::int32_t>> keysymsFor(const std::string& text) {
    std::vector<std::int32_t> keys;
    for (const char c : text) {
        if (c == '\n')
            keys.push_back(kReturn);
        else if (c == '\t')
            keys.push_back(kTab);
        else if (c >= 0x20 && c <= 0x7e)
            keys.push_back(static_cast<unsigned char>(c));
        else
            return std::nullopt;
    }
    return keys;
}

}  // namespace

std::optional<KeyEvents> typedKeys(const std::string& text) {
    const auto keys = keysymsFor(text);
    if (!keys) return std::nullopt;
    KeyEvents events;
    for (const auto key : *keys) {
        events.emplace_back(key, true);
        events.emplace_back(key, false);
    }
    return events;
}

KeyEvents pasteChord(bool terminal) {
    if (terminal)
        return {{kControlLeftKey, true}, {kShiftLeftKey, true},  {kVKey, true},
                {kVKey, false},          {kShiftLeftKey, false}, {kControlLeftKey, false}};
    return {{kControlLeftKey, true}, {kVKey, true}, {kVKey, false}, {kControlLeftKey, false}};
}

std::optional<std::string> cannotType(const std::string& text, const std::vector<KeyboardLayout>& layouts) {
    const auto keys = keysymsFor(text);
    if (!keys) return std::string("the text has characters a keymap may lack");
    for (const auto& layout : layouts) {
        const auto symbols = layoutKeysyms(layout);
        // Which character stays out of the log: it keeps no text of a dictation.
        if (symbols && firstMissing(*symbols, *keys))
            return "the active layout " + layout.layout + (layout.variant.empty() ? "" : "(" + layout.variant + ")") +
                   " has no key for a character of the text";
    }
    return std::nullopt;
}

bool pasteChordTaken(const std::vector<KeyboardLayout>& layouts) {
    for (const auto& layout : layouts) {
        const auto symbols = layoutKeysyms(layout);
        if (symbols && !symbols->count(static_cast<std::uint32_t>('v'))) return false;
    }
    return true;
}

}  // namespace orvel::delivery::remote_desktop_keys
