#include "engine/stream_session/overlap_stitching.h"

#include <algorithm>
#include <numeric>

#include "engine/stream_session/char_classes.h"
#include "engine/stream_session/latin_canonical.h"
#include "engine/stream_session/overlap_alignment.h"
#include "engine/stream_session/prefix_cut.h"

namespace orvel::streaming {
namespace {

// Longest k (from `limit` down to `lowest`) for which the last k base units equal the first k new ones.
std::size_t longest_repeat(const Units& base, const Units& fresh, std::size_t lowest) {
    const std::size_t limit =
        std::min({base.size(), fresh.size(), static_cast<std::size_t>(OVERLAP_SEARCH_UNITS)});
    for (std::size_t k = limit; k >= std::max<std::size_t>(lowest, 1); --k) {
        if (std::equal(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(k),
                       base.end() - static_cast<std::ptrdiff_t>(k))) {
            return k;
        }
    }
    return 0;
}

Units first(const Units& units, std::size_t count) {
    return Units(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(std::min(count, units.size())));
}

Units last(const Units& units, std::size_t count) {
    return Units(units.end() - static_cast<std::ptrdiff_t>(std::min(count, units.size())), units.end());
}

}  // namespace

Units strip_overlap(const Units& base_units, const Units& new_units, const StreamSettings& settings) {
    const SpeechUnits base = speech_only(base_units);
    const SpeechUnits fresh = speech_only(new_units);

    if (const std::size_t k = longest_repeat(base.units, fresh.units, 1)) return cut_repeat(new_units, fresh.at, k);

    const SpeechUnits base_canon = canonicalize_latin(base.units, base.at);
    const SpeechUnits new_canon = canonicalize_latin(fresh.units, fresh.at);
    if (const std::size_t k = longest_repeat(base_canon.units, new_canon.units, 1)) {
        return cut_repeat(new_units, new_canon.at, k);
    }

    if (auto cut = aligned_cut(base.units, fresh.units, fresh.at, new_units)) return std::move(*cut);

    {
        const Units tail = last(base.units, OVERLAP_ALIGN_UNITS);
        const Units head = first(fresh.units, OVERLAP_ALIGN_UNITS);
        std::vector<int> tail_at(tail.size());
        std::iota(tail_at.begin(), tail_at.end(), 0);
        const std::vector<int> head_at(fresh.at.begin(), fresh.at.begin() + static_cast<std::ptrdiff_t>(head.size()));
        const SpeechUnits base_numeric = canonicalize_latin(tail, tail_at, true);
        const SpeechUnits new_numeric = canonicalize_latin(head, head_at, true);
        if (auto cut = aligned_cut(base_numeric.units, new_numeric.units, new_numeric.at, new_units)) {
            return std::move(*cut);
        }
    }

    // Han-free fold: a decode that wrote part of the overlap in Chinese still lines up on its Latin words.
    const SpeechUnits base_fold = drop_han_reading(base_canon.units, base_canon.at);
    const SpeechUnits new_fold = drop_han_reading(new_canon.units, new_canon.at);
    if (new_fold.units.size() < new_canon.units.size() || base_fold.units.size() < base_canon.units.size()) {
        const std::size_t lowest = static_cast<std::size_t>(std::max(settings.flip_fold_min_matches, 1));
        if (const std::size_t k = longest_repeat(base_fold.units, new_fold.units, lowest)) {
            return cut_repeat(new_units, new_fold.at, k);
        }
        const std::size_t fold_limit = std::min({base_fold.units.size(), new_fold.units.size(),
                                                 static_cast<std::size_t>(OVERLAP_SEARCH_UNITS)});
        if (fold_limit >= 1 && base_fold.units.back() == new_fold.units.front() && !base_fold.at.empty() &&
            base_tail_is_bare(base_units, base_fold.at.back()) &&
            k1_translation_gloss(base_canon.units, new_canon.units)) {
            return cut_repeat(new_units, new_fold.at, 1);
        }
    }

    if (auto cut = fused_cut(base.units, fresh.units, fresh.at, new_units)) return std::move(*cut);
    return new_units;
}

Units seam_prefix(const Units& base_units, const Units& new_units, const Units& kept) {
    if (base_units.empty() || kept.empty()) return {};
    const char32_t head = kept.front().front();
    if (!is_latin_alnum(head)) return {};
    const char32_t last_char = base_units.back().back();

    const std::size_t removed = kept.size() <= new_units.size() ? new_units.size() - kept.size() : 0;
    std::size_t run_begin = removed;
    while (run_begin > 0 && is_punctuation_unit(new_units[run_begin - 1])) --run_begin;
    const Units run(new_units.begin() + static_cast<std::ptrdiff_t>(run_begin),
                    new_units.begin() + static_cast<std::ptrdiff_t>(removed));
    const bool separated = std::any_of(run.begin(), run.end(), [](const Unit& u) { return is_whitespace_unit(u); });
    const Units space{U" "};

    if (is_latin_alnum(last_char)) {
        if (separated) return space;
        if (!run.empty()) {
            // "example" + ".com", "1" + ",000": the mark was part of the token, keep it.
            if ((run.size() == 1 && run.front() == U".") || (is_ascii_digit(last_char) && is_ascii_digit(head))) {
                return run;
            }
            return space;
        }
        return is_latin_letter(head) ? space : Units{};
    }
    if (is_seam_mark(last_char) && (separated || (run.empty() && is_latin_letter(head)))) return space;
    return {};
}

Units join_overlap(const Units& base_units, const Units& new_units, const StreamSettings& settings) {
    Units kept = strip_overlap(base_units, new_units, settings);
    Units joined = seam_prefix(base_units, new_units, kept);
    joined.insert(joined.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return joined;
}

}  // namespace orvel::streaming
