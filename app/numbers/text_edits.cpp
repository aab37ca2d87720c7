// Applies replacements collected from the last match of a pass to the first.
#include "app/numbers/internal/text_edits.h"

namespace orvel::numbers {

bool BackwardEdits::add(TextEdit edit) {
    if (!edits_.empty() && edit.end > edits_.back().begin) return false;
    edits_.push_back(std::move(edit));
    return true;
}

std::string BackwardEdits::applyTo(std::string_view text) const {
    if (edits_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it) {
        out.append(text.substr(at, it->begin - at));
        out += it->text;
        at = it->end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace orvel::numbers
