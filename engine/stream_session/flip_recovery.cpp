#include "engine/stream_session/flip_recovery.h"

#include <algorithm>
#include <cstdint>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/char_classes.h"
#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/internal/overlap_stitching.h"

namespace orvel::engine::stream_session {
using text::toLower;
using text::toU32;
using text::toUtf8;

namespace {

// A comparison table above this many cells is refused before it is built.
constexpr std::uint64_t kMaxDiffCells = 4'000'000;

bool isWordJoiner(char32_t c) { return c == U'\'' || c == U'.' || c == U'-'; }

// End of the Latin word that starts at `begin` (a Latin letter or digit): runs of letters and digits
// joined by single apostrophes, full stops or hyphens.
std::size_t wordEnd(std::u32string_view text, std::size_t begin) {
    std::size_t end = begin;
    while (end < text.size() && isLatinAlnum(text[end])) ++end;
    while (end + 1 < text.size() && isWordJoiner(text[end]) && isLatinAlnum(text[end + 1])) {
        end += 1;
        while (end < text.size() && isLatinAlnum(text[end])) ++end;
    }
    return end;
}

}  // namespace

std::optional<LatinTailRun> latin_tail_run(std::u32string_view text, const StreamSettings& settings) {
    std::size_t last = std::u32string_view::npos;
    for (std::size_t i = text.size(); i > 0; --i) {
        if (text::CharacterClass::isHanUnifiedOrExtensionA(text[i - 1])) {
            last = i;
            break;
        }
    }
    if (last == std::u32string_view::npos) return std::nullopt;
    if (hanCount(text) < settings.flipTailMinHanChars) return std::nullopt;
    int words = 0;
    std::size_t firstWord = std::u32string_view::npos;
    for (std::size_t i = last; i < text.size();) {
        if (!isLatinAlnum(text[i])) {
            ++i;
            continue;
        }
        if (firstWord == std::u32string_view::npos) firstWord = i;
        ++words;
        i = wordEnd(text, i);
    }
    if (words < settings.flipTailMinLatinWords) return std::nullopt;
    return LatinTailRun{words, firstWord};
}

std::optional<LatinTailRun> latin_tail_run(std::string_view text, const StreamSettings& settings) {
    return latin_tail_run(std::u32string_view(toU32(text)), settings);
}

std::vector<std::u32string> flipDiffTokens(std::u32string_view text) {
    std::vector<std::u32string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        if (text::CharacterClass::isHanUnifiedOrExtensionA(text[i])) {
            tokens.emplace_back(1, text[i]);
            ++i;
        } else if (isLatinAlnum(text[i])) {
            const std::size_t end = wordEnd(text, i);
            tokens.push_back(toLower(text.substr(i, end - i)));
            i = end;
        } else {
            ++i;
        }
    }
    return tokens;
}

ScriptMix flip_diff_han_stats(std::string_view rawText, std::string_view redecoded) {
    const auto raw = flipDiffTokens(toU32(rawText));
    const auto fresh = flipDiffTokens(toU32(redecoded));
    const std::size_t n = raw.size();
    const std::size_t m = fresh.size();
    if (static_cast<std::uint64_t>(n) * m > kMaxDiffCells) return {};

    // Longest common subsequences of the token suffixes, row-major (n + 1) x (m + 1).
    const std::size_t width = m + 1;
    std::vector<std::int32_t> lcs((n + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::int32_t& { return lcs[i * width + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = raw[i] == fresh[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::u32string diff;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (raw[i] == fresh[j]) {
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            ++i;
        } else {
            diff += fresh[j++];
        }
    }
    for (; j < m; ++j) diff += fresh[j];
    return script_mix(std::u32string_view(diff));
}

std::string apply_flip_recovery(std::string_view text, std::optional<std::string_view> redecoded,
                                std::optional<std::string_view> rawText, const StreamSettings& settings) {
    const std::u32string final_text = toU32(text);
    const auto plan = latin_tail_run(std::u32string_view(final_text), settings);
    if (!plan) return std::string(text);
    if (!redecoded) return std::string(text);
    const std::u32string fresh = toU32(*redecoded);
    const std::u32string_view tail = trimUnicodeSpace(fresh);
    if (tail.empty()) return std::string(text);

    const ScriptMix mix = rawText ? flip_diff_han_stats(*rawText, *redecoded) : script_mix(std::u32string_view(fresh));
    if (!mix.hanFraction || *mix.hanFraction < settings.scriptFlipHanFraction) return std::string(text);
    if (mix.letters < settings.flipTailMinHanChars) {
        // A short difference still counts when it is purely Chinese and brings no Latin run of its own.
        const bool pure = rawText && *mix.hanFraction >= 1.0 && mix.letters >= settings.flipDiffPureMinHanChars &&
                          !latin_tail_run(std::u32string_view(fresh), settings);
        if (!pure) return std::string(text);
    }
    // The re-decode starts a little before the run, so its opening repeats the end of what is kept:
    // it is joined there as a stream joins its windows, not appended whole.
    std::u32string result(trimUnicodeSpaceEnd(std::u32string_view(final_text).substr(0, plan->run_start)));
    const Units kept = split_units(result);
    const Units added = kept.empty() ? split_units(tail) : join_overlap(kept, split_units(tail), settings);
    result += joinUnits(added);
    return toUtf8(result);
}

}  // namespace orvel::engine::stream_session
