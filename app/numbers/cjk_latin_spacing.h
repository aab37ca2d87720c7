// One blank wherever a CJK character touches an ASCII letter or digit or a Latin-1 letter.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

// The cleanup subsystem's spacing rule, kept here as the one step the version-number repair needs,
// so this library does not depend on the cleanup passes.
std::string cjkLatinSpacing(std::string_view text);

}  // namespace orvel::numbers
