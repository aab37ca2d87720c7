// Order matters: the stray-dot repairs feed the version reader, Han cardinals go before the
// read-out digits, word numbers before percent signs.
#include "app/numbers/number_chain.h"

#include "app/numbers/chinese_cardinal_normalizer.h"
#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"
#include "app/numbers/chinese_read_out_number_normalizer.h"
#include "app/numbers/chinese_version_number_normalizer.h"
#include "app/numbers/english_number_normalizer.h"
#include "app/numbers/german_number_normalizer.h"
#include "app/numbers/percent_form_normalizer.h"
#include "app/numbers/spoken_number_shapes.h"

namespace orvel::numbers {

// Runs a text through a fixed table of passes, each one reading what the one before it wrote. The
// table is built on the first call and shared from then on, so the returned reference stays valid.
// apply walks this same table, so a pass added or moved here changes its result too.
const std::vector<NumberChain::Step>& NumberChain::steps() {
    static const std::vector<Step> instance = {
        {"stray-dot", &ChineseNumeralStrayDotNormalizer::apply},
        {"version-number", &ChineseVersionNumberNormalizer::apply},
        {"cardinal", &ChineseCardinalNormalizer::apply},
        {"read-out", &ChineseReadOutNumberNormalizer::apply},
        {"spoken-number", &SpokenNumberShapes::apply},
        {"german-number", &GermanNumberNormalizer::apply},
        {"english-number", &EnglishNumberNormalizer::apply},
        {"percent-form", &PercentFormNormalizer::apply},
    };
    return instance;
}

std::string NumberChain::apply(std::string_view text) {
    std::string out(text);
    // The view handed to run points into out, which is replaced only after run has returned.
    for (const auto& step : steps()) out = step.run(out);
    return out;
}

}  // namespace orvel::numbers
