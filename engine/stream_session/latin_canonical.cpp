#include "engine/stream_session/latin_canonical.h"

#include <algorithm>
#include <span>

#include "engine/stream_session/char_classes.h"
#include "engine/stream_session/overlap_alignment.h"
#include "engine/stream_session/prefix_cut.h"
#include "engine/stream_session/text_codec.h"

namespace orvel::streaming {
namespace {

// Maximal runs of digits and of Latin letters; anything else (which lower-casing can bring in) dropped.
Units alnum_segments(std::u32string_view text) {
    Units pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        const bool digit = is_ascii_digit(c);
        if (!digit && !is_latin_letter(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && (digit ? is_ascii_digit(text[end]) : is_latin_letter(text[end]))) ++end;
        pieces.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return pieces;
}

}  // namespace

SpeechUnits canonicalize_latin(const Units& units, const std::vector<int>& at, bool numbers) {
    SpeechUnits out;
    auto emit = [&out](Unit s, int p) {
        out.units.push_back(std::move(s));
        out.at.push_back(p);
    };
    bool last_was_han = false;
    std::size_t i = 0;
    while (i < units.size()) {
        const Unit& u = units[i];
        if (is_single_latin_letter(u)) {
            std::size_t j = i;
            Unit fused;
            while (j < units.size() && is_single_latin_letter(units[j])) fused += units[j++];
            fused = to_lower(fused);
            // A split-off s after a word belongs to that word.
            if (fused == U"s" && !out.units.empty() && is_latin_run(out.units.back()) && out.units.back().size() >= 2) {
                out.at.back() = at[j - 1];
            } else {
                emit(std::move(fused), at[j - 1]);
            }
            last_was_han = false;
            i = j;
        } else if (is_latin_run(u)) {
            Unit lower = to_lower(u);
            if (!numbers) {
                emit(std::move(lower), at[i]);
            } else {
                Units pieces = alnum_segments(lower);
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    // Earlier pieces cut before the whole run, so an overlap ending inside it keeps it.
                    emit(std::move(pieces[k]), k + 1 == pieces.size() ? at[i] : at[i] - 1);
                }
            }
            last_was_han = false;
            ++i;
        } else if (numbers && chinese_digit(u)) {
            emit(Unit(1, *chinese_digit(u)), at[i]);
            last_was_han = true;
            ++i;
        } else if (numbers && u == U"点" && !out.units.empty() && is_digit_run(out.units.back()) &&
                   opens_a_digit(units, i + 1)) {
            // A spoken decimal point between two numbers, like the full stop of "3.5".
            ++i;
            if (i < units.size() && units[i] == U"儿") ++i;
        } else if (u == U"儿" && !out.units.empty() && last_was_han) {
            out.at.back() = at[i];
            ++i;
        } else {
            emit(u, at[i]);
            last_was_han = contains_han(u);
            ++i;
        }
    }
    return out;
}

std::optional<Units> aligned_cut(const Units& base_speech, const Units& new_speech, const std::vector<int>& new_at,
                                 const Units& new_units) {
    const std::size_t tail_count = std::min<std::size_t>(base_speech.size(), OVERLAP_ALIGN_UNITS);
    const std::size_t head_count = std::min<std::size_t>(new_speech.size(), OVERLAP_ALIGN_UNITS);
    const std::span<const Unit> tail(base_speech.data() + (base_speech.size() - tail_count), tail_count);
    const std::span<const Unit> head(new_speech.data(), head_count);
    const std::size_t k = aligned_overlap(tail, head);
    if (k == 0) return std::nullopt;
    return cut_repeat(new_units, new_at, k);
}

}  // namespace orvel::streaming
