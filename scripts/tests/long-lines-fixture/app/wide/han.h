// Han text: more bytes than the limit, and exactly as many columns (each character takes two).
#pragma once

namespace orvel::wide {

inline constexpr const char* kHan = "我们今天讨论一下这个问题，然后再决定怎么做。好的，我们今天讨论一下这个问题，然后.";

}  // namespace orvel::wide
