// Exactly one ASCII blank between a Latin letter and a CJK character, the house style for mixed
// Chinese–Latin text («我发email给他» → «我发 email 给他»). Spacing elsewhere is left alone, and a
// run holding a line break is the writer's layout. Text cleanup spaces dictations with it and the
// dictionary writes rule triggers in its normal form, so both must agree: one rule for both.
#pragma once

#include <string>

namespace orvel::text {

struct ScriptBoundaryWhitespace {
    // One blank at every boundary between a Latin-1 letter and a CJK scalar: inserted where the two
    // touch, and standing for a run of horizontal white space on one line between them.
    static std::string spaced(const std::string& text);
    // The same rule where only touching counts and a digit stands with the letters: one blank is
    // inserted where a CJK scalar and a Latin-1 letter or an ASCII digit touch, and white space
    // already there stays as it is. The cleanup's last step, after passes that join words anew.
    static std::string spacedWhereTouching(const std::string& text);
};

}  // namespace orvel::text
