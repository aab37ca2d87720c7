// The seam repair runs the whole number chain over the joined text.
#include "app/numbers/chinese_numeral_orphan_rejoin.h"

#include "app/numbers/number_chain.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

// Joins both pieces, runs the number chain over them and returns a repair only if the field's own
// text changes. Its old value is the whole fieldTail, not just the part that matched.
std::optional<ChineseNumeralOrphanRejoin::Repair> ChineseNumeralOrphanRejoin::rejoin(std::string_view fieldTail,
                                                                                     std::string_view spokenNext) {
    // The lookbehind refuses a digit that ends a longer number or follows 第.
    static const text::Regex cutTail("(?<![零一二三四五六七八九十百千万亿第])[零一二两三四五六七八九十]点儿?[.、]$");
    static const text::Regex runHead("^[零一二两三四五六七八九十点儿]+");
    if (fieldTail.empty() || spokenNext.empty()) return std::nullopt;
    if (!cutTail.matches(fieldTail)) return std::nullopt;
    const auto head = runHead.search(spokenNext);
    if (!head || head->end() == head->begin()) return std::nullopt;
    const std::string remainder(spokenNext.substr(head->end()));
    const std::string joined = std::string(fieldTail) + std::string(spokenNext);
    const std::string n = NumberChain::apply(joined);
    // The remainder must come out of the chain unchanged, because its length is used to cut the
    // replacement from the result.
    if (n == joined || !text::endsWith(n, remainder)) return std::nullopt;
    std::string replacement = n.substr(0, n.size() - remainder.size());
    if (replacement == fieldTail) return std::nullopt;
    return Repair{std::string(fieldTail), std::move(replacement), remainder};
}

}  // namespace orvel::numbers
