// The clipboard's types as the Wayland clipboards of this folder name and offer them: the plain-text
// forms a text is offered in, and what a client may call a type at all.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace orvel::delivery::clipboard_types {

inline constexpr const char* kTextType = "text/plain;charset=utf-8";

// The plain-text forms a copy of text offers beside its own type, each with the same bytes: a native
// window asks for the first, an XWayland one for UTF8_STRING (wl-copy offers them all too).
inline constexpr std::array<std::string_view, 5> kTextForms = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                                               "STRING", "TEXT"};

inline bool isTextForm(const std::string& type) {
    return std::find(kTextForms.begin(), kTextForms.end(), type) != kTextForms.end();
}

// A type as a client names it: printable ASCII.
inline bool wellFormedType(const std::string& type) {
    return !type.empty() && type.size() <= 255 &&
           std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

}  // namespace orvel::delivery::clipboard_types
