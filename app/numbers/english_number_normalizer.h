// English spoken clock times after a lead word or before a.m./p.m. ('at seven thirty' → 'at 7:30')
// and number words right before "percent" ('twenty five percent' → '25 percent'). Every other
// English number word stays a word; the percent sign is the percent-form pass's job.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class EnglishNumberNormalizer {
public:
    EnglishNumberNormalizer() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
