// UTF-8 at the library's edge, code points inside: every count of the stream rules is in code points.
#pragma once

#include <string>
#include <string_view>

namespace orvel::streaming {

std::u32string to_u32(std::string_view utf8);  // ill-formed bytes become U+FFFD
std::string to_utf8(std::u32string_view text);
// Full Unicode lower-case mapping (root locale); may lengthen the text (İ gives i and U+0307).
std::u32string to_lower(std::u32string_view text);

}  // namespace orvel::streaming
