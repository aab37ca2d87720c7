/*
 * Delegates wholly to the shared script-boundary helper, so a change there alters the result here.
 */
#include "app/textcleanup/cjk_latin_spacing.h"

#include "app/text/script_boundary_whitespace.h"

namespace orvel::textcleanup {

std::string CJKLatinSpacing::apply(const std::string& text) {
    return text::ScriptBoundaryWhitespace::spacedWhereTouching(text);
}

}  // namespace orvel::textcleanup
