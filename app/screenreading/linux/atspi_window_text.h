// The text of the frontmost application's active window, read through AT-SPI: what its text objects
// hold and what its labels say, in tree order, within a bound on elements and characters so a
// large window costs little.
#pragma once

#include <cstddef>
#include <optional>

#include "app/screenreading/accessible_text_first_environment.h"

namespace orvel::screenreading {

struct AtspiWindowText {
    static constexpr std::size_t kMaxElements = 400;
    static constexpr std::size_t kMaxCharacters = 4000;
    // None when no other application has an active window, or it shows no text. Blocking.
    static std::optional<AccessibleWindowText> activeWindow();
};

}  // namespace orvel::screenreading
