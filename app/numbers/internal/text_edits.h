// Replacements found on one version of a text and applied together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::numbers {

// A replacement of the bytes [begin, end) of the text a pass matched on.
struct TextEdit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

// Collects edits found from the last match to the first; an edit that would reach into one
// already taken is refused, so no replacement ever cuts into another.
class BackwardEdits {
public:
    bool add(TextEdit edit);
    std::string applyTo(std::string_view text) const;
    bool empty() const { return edits_.empty(); }

private:
    std::vector<TextEdit> edits_;  // in the order added: last match first
};

}  // namespace orvel::numbers
