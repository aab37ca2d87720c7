// Reading a window's properties over an X11 connection the caller holds (and serialises).
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime::x11 {

// An 8-bit text property of the given type; none when the window has none or one of another type.
std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type);
// A 32-bit list property (cardinals, atoms, windows) of the given type, at most `longest` items;
// empty when the window has none or one of another type.
std::vector<unsigned long> listProperty(Display* display, Window window, Atom property, Atom type, long longest);

}  // namespace orvel::runtime::x11
