// The keyboard layout active on the desktop, and the key symbols it has: what the remote desktop
// portal's keys can type, since the compositor resolves a symbol in the active layout only and drops
// one it lacks without a word to the caller (an English word under a Russian layout loses its letters).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvel::delivery {

struct KeyboardLayout {
    std::string layout;   // XKB's name: "ru", "us", "de"
    std::string variant;  // "" or XKB's variant: "dvorak", "nodeadkeys"

    bool operator==(const KeyboardLayout&) const = default;
};

// GNOME's input source ("xkb" sources; "us+dvorak") in `org.gnome.desktop.input-sources`: the most
// recently used one, else the first. nullopt where the schema is missing or the source is an input
// method's.
std::optional<KeyboardLayout> gnomeActiveLayout();
// An input source as GNOME keeps it: (type, id), ("xkb", "us+dvorak") or ("ibus", "libpinyin").
using InputSource = std::pair<std::string, std::string>;
std::optional<KeyboardLayout> gnomeActiveLayout(const std::vector<InputSource>& sources,
                                                const std::vector<InputSource>& recent);
// An input source id as GNOME writes it ("us+dvorak") as a layout; nullopt for a malformed one.
std::optional<KeyboardLayout> layoutFromGnomeSource(const std::string& id);

// KDE's layout in front: kxkbrc's LayoutList and VariantList at the index KDE's keyboard daemon
// reports (org.kde.keyboard), the first where it does not answer. nullopt where KDE keeps no layouts
// of its own (the system's default, which the X server's names tell).
std::optional<KeyboardLayout> kdeActiveLayout(const std::string& kxkbrcText, std::optional<unsigned> index);
std::optional<KeyboardLayout> kdeActiveLayout();

// The key symbols the portal's keys type (printable ASCII, Return, Tab) that the layout's first
// group has at any level, compiled from the system's XKB data (xkbcomp); nullopt where it cannot be
// compiled. Kept per layout for the run.
std::optional<std::set<std::uint32_t>> layoutKeysyms(const KeyboardLayout& layout);

// The first of `keysyms` the layout's symbols lack, or nullopt when it has them all.
std::optional<std::uint32_t> firstMissing(const std::set<std::uint32_t>& layoutSymbols,
                                          const std::vector<std::int32_t>& keysyms);

}  // namespace orvel::delivery
