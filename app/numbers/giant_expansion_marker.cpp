// Two patterns: digits (or digits with 亿) and Han digits with 亿, each before a time unit.
#include "app/numbers/giant_expansion_marker.h"

#include "app/text/unicode_text.h"

namespace orvel::numbers {

std::optional<GiantExpansionMarker::Finding> GiantExpansionMarker::find(std::string_view input) {
    static const text::Regex expandedForm(
        "(?:[0-9]{9,}|[0-9]+(?:\\.[0-9]+)?[ \\t]*亿)[ \\t]*(年|天|日(?![元圆本语])|月|小时|分钟|秒|周|岁)");
    static const text::Regex hanSurvivorForm(
        "[零一二两三四五六七八九十]+亿[ \\t]*(年|天|日(?![元圆本语])|月|小时|分钟|秒|周|岁)");
    if (auto m = expandedForm.search(input)) return Finding{m->str(input), m->str(input, 1), true};
    if (auto m = hanSurvivorForm.search(input)) return Finding{m->str(input), m->str(input, 1), false};
    return std::nullopt;
}

}  // namespace orvel::numbers
