/*
 * Splits text into runs of letters, numbers and hyphens, in order and with duplicates kept:
 * "gpt-4, ok" gives "gpt-4" and "ok". Any other character, even a combining mark, ends a run.
 */
#include "app/dictionary/internal/term_runs.h"

#include <unicode/uchar.h>

#include "app/text/unicode_text.h"

namespace orvel::dictionary {

std::vector<std::u32string> termRuns(const std::string& utf8) {
    std::vector<std::u32string> runs;
    std::u32string run;
    for (char32_t c : text::toU32(utf8)) {
        const bool inRun = c == U'-' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
        if (inRun) {
            run.push_back(c);
        } else if (!run.empty()) {
            runs.push_back(std::move(run));
            // A moved-from string has an unspecified value, so it is emptied before reuse.
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(std::move(run));
    return runs;
}

}  // namespace orvel::dictionary
