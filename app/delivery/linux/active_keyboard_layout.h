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

// The layouts the portal's keys may meet, each of which must have a text's keys: the one in front
// where the desktop tells it, else each one configured (which is in front cannot be told). Empty
// where none is known (the system's default, an input method's own layout).

// GNOME's input sources in `org.gnome.desktop.input-sources`: the one in use is the first of the
// recent ones ("mru-sources", which the Shell writes once IBus is up, on a switch the user makes)
// still configured; with none recent, the only one configured, else each "xkb" one configured.
// With a source per window ("per-window") the Shell changes the source at every focus change
// without writing "mru-sources", which then names the source of the window last switched in: the
// one in front cannot be told, and each configured one counts.
std::vector<KeyboardLayout> gnomeActiveLayouts();
// An input source as GNOME keeps it: (type, id), ("xkb", "us+dvorak") or ("ibus", "libpinyin").
using InputSource = std::pair<std::string, std::string>;
std::vector<KeyboardLayout> gnomeActiveLayouts(const std::vector<InputSource>& sources,
                                               const std::vector<InputSource>& recent, bool perWindow = false);
// An input source id as GNOME writes it ("us+dvorak") as a layout; nullopt for a malformed one.
std::optional<KeyboardLayout> layoutFromGnomeSource(const std::string& id);

// KDE's layouts: kxkbrc's LayoutList and VariantList, the one at the index KDE's keyboard service
// reports (org.kde.keyboard, offered where there are two or more), else each one. Empty where KDE
// keeps no layouts of its own.
std::vector<KeyboardLayout> kdeActiveLayouts(const std::string& kxkbrcText, std::optional<unsigned> index);
std::vector<KeyboardLayout> kdeActiveLayouts();

// The key symbols the portal's keys type (printable ASCII, Return, Tab) that the layout's first
// group has at any level, compiled from the system's XKB data (xkbcomp); nullopt where it cannot be
// compiled. Kept per layout for the run.
std::optional<std::set<std::uint32_t>> layoutKeysyms(const KeyboardLayout& layout);

// The first of `keysyms` the layout's symbols lack, or nullopt when it has them all.
std::optional<std::uint32_t> firstMissing(const std::set<std::uint32_t>& layoutSymbols,
                                          const std::vector<std::int32_t>& keysyms);

}  // namespace orvel::delivery
