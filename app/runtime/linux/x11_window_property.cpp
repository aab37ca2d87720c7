/*
 * Fetches a property from its start without deleting it, and copies the items into C++ values
 * before Xlib's buffer is freed. A property of another type still returns Success, so both readers
 * compare the actual type and format before using the data.
 */
#include "app/runtime/linux/x11_window_property.h"

namespace orvel::runtime::x11 {

std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 4096 allows 16384 bytes of text; anything longer is cut
    // there.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (actualType == type && format == 8) out = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
}

std::vector<unsigned long> listProperty(Display* display, Window window, Atom property, Atom type, long longest) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, property, 0, longest, False, type, &actualType, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return out;
    }
    if (actualType == type && format == 32) {
        // Xlib hands 32-bit items to the client as longs.
        const auto* values = reinterpret_cast<unsigned long*>(data);
        // The count is in items, not bytes, so the pointer steps by whole longs.
        out.assign(values, values + count);
    }
    XFree(data);
    return out;
}

}  // namespace orvel::runtime::x11
