/*
 * Cuts a transcript where the prompt's own terms start to be recited. The prompt is split at ASCII
 * commas into trimmed terms, runs of consecutive terms are looked for in the text, and everything
 * from the earliest long enough run is dropped with the separators before it. Without such a run
 * the text comes back unchanged.
 */
#include "engine/decoding/context_leak.h"

#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::engine::decoding {
namespace {

// Left behind at the cut: blanks, commas and the joining words "and"/"with" that led into the echo.
constexpr std::u32string_view kCutSeparators = U" ，,、和跟与";

}  // namespace

std::string strip_context_leak(std::string_view text, const std::optional<std::string>& prompt, int minRun) {
    if (!prompt || prompt->empty() || text.empty()) return std::string(text);
    std::vector<std::u32string> terms;
    const std::u32string p = text::toU32(*prompt);
    std::size_t from = 0;
    while (from <= p.size()) {
        std::size_t comma = p.find(U',', from);
        if (comma == std::u32string::npos) comma = p.size();
        std::u32string term = text::toU32(text::trim(text::toUtf8(std::u32string_view(p).substr(from, comma - from))));
        if (!term.empty()) terms.push_back(std::move(term));
        from = comma + 1;
    }
    const auto n = static_cast<long>(terms.size());
    // Rejecting a minRun below 1 keeps i under n in the scan; with 0, i could reach n and index
    // past the terms.
    if (minRun < 1 || n < minRun) return std::string(text);

    const std::u32string t = text::toU32(text);
    std::optional<std::size_t> bestCut;
    long i = 0;
    while (i <= n - minRun) {
        const std::size_t start = t.find(terms[static_cast<std::size_t>(i)]);
        if (start == std::u32string::npos) {
            ++i;
            continue;
        }
        long run = 1;
        std::size_t at = start + terms[static_cast<std::size_t>(i)].size();
        while (i + run < n) {
            const std::u32string& next = terms[static_cast<std::size_t>(i + run)];
            const std::size_t found = t.find(next, at);
            // The search starts at `at`, so the subtraction cannot wrap. With a term ending at 10,
            // a next term at 14 continues the run and one at 15 ends it.
            if (found == std::u32string::npos || found - at > kLeakMaxGap) break;
            at = found + next.size();
            ++run;
        }
        if (run >= minRun) {
            bestCut = bestCut ? std::min(*bestCut, start) : start;
            i += run;
        } else {
            ++i;
        }
    }
    if (!bestCut) return std::string(text);
    std::size_t end = *bestCut;
    while (end > 0 && kCutSeparators.find(t[end - 1]) != std::u32string_view::npos) --end;
    return text::toUtf8(std::u32string_view(t).substr(0, end));
}

}  // namespace orvel::engine::decoding
