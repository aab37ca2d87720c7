// UTF-8 at the library's edge, code points inside: every count of the stream rules is in code points.
#pragma once

#include <string>
#include <string_view>

namespace orvel::engine::stream_session {

std::u32string toU32(std::string_view utf8);  // ill-formed bytes become U+FFFD
std::string toUtf8(std::u32string_view text);
// Full Unicode lower-case mapping (root locale); may lengthen the text (İ gives i and U+0307).
std::u32string toLower(std::u32string_view text);

}  // namespace orvel::engine::stream_session
