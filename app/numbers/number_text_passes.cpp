// Names the number passes in the order the preparation chain runs them.
#include "app/numbers/number_text_passes.h"

#include "app/numbers/chinese_cardinal_normalizer.h"
#include "app/numbers/chinese_numeral_consistency.h"
#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"
#include "app/numbers/chinese_read_out_number_normalizer.h"
#include "app/numbers/chinese_version_number_normalizer.h"
#include "app/numbers/english_number_normalizer.h"
#include "app/numbers/german_number_normalizer.h"
#include "app/numbers/number_chain.h"
#include "app/numbers/percent_form_normalizer.h"
#include "app/numbers/spoken_number_shapes.h"

namespace orvel::numbers {

// Builds a fresh list of named passes, each wrapping one normalizer's static apply so that it can
// be run alone. The last entry is not a further step but the whole sequence in one:
// NumberChain::apply followed by the consistency pass. Running the list from top to bottom would
// therefore do the work twice.
text::TextPassList textPasses() {
    // Adapts a function taking a string_view to the list's string signature. run is captured by
    // value because the inner lambda outlives this call; a reference would dangle.
    auto pass = [](const char* name, const char* description, std::string (*run)(std::string_view)) {
        return text::NamedTextPass{name, description, [run](const std::string& text) { return run(text); }};
    };
    // The single entries repeat the order of NumberChain::steps() by hand, so a change there has
    // to be made here too. zh-numeral-consistency is not part of that chain, which is why the last
    // entry adds it itself.
    return {
        pass("zh-stray-dot", "Chinese: drop stray dots and commas inside spoken decimals (三.点五 → 三点五)",
             &ChineseNumeralStrayDotNormalizer::apply),
        pass("zh-version-number", "Chinese: spoken decimals and versions as dotted digits (四点零点二 → 4.0.2)",
             &ChineseVersionNumberNormalizer::apply),
        pass("zh-numbers", "Chinese: cardinals, clock times, percentages and name digits (二十五 → 25)",
             &ChineseCardinalNormalizer::apply),
        pass("zh-read-out", "Chinese: digit-by-digit numbers, months and days (幺三五 → 135, 三月五日 → 3月5日)",
             &ChineseReadOutNumberNormalizer::apply),
        pass("spoken-shapes",
             "European number words in decimal, unit, percent and label shapes (three point five → 3.5)",
             &SpokenNumberShapes::apply),
        pass("de-numbers", "German number words, decimals and clock times (acht Uhr dreißig → 8:30 Uhr)",
             &GermanNumberNormalizer::apply),
        pass("en-numbers", "English clock times and numbers before percent (twenty-five percent → 25 percent)",
             &EnglishNumberNormalizer::apply),
        pass("percent-form", "Percent words as signs in ten languages (25 percent → 25%)",
             &PercentFormNormalizer::apply),
        pass("zh-numeral-consistency", "Chinese: one notation per line once a line holds a digit quantity",
             &ChineseNumeralConsistency::apply),
        text::NamedTextPass{
            "number-chain", "All number passes in preparation order",
            [](const std::string& text) { return ChineseNumeralConsistency::apply(NumberChain::apply(text)); }},
    };
}

}  // namespace orvel::numbers
