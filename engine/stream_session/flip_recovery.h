// Recovery of a Chinese tail that a stream's final decode wrote out in Latin letters: find the Latin
// tail run, measure what a Chinese-pinned re-decode adds, and swap the tail when it is Chinese enough.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stream_session/script_mix.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {

struct LatinTailRun {
    int words = 0;              // Latin words after the last Han character
    std::size_t run_start = 0;  // code-point index of the first of them in the text
    bool operator==(const LatinTailRun&) const = default;
};

std::optional<LatinTailRun> latin_tail_run(std::string_view text, const StreamSettings& settings = streamSettings());
std::optional<LatinTailRun> latin_tail_run(std::u32string_view text, const StreamSettings& settings = streamSettings());

// Tokens of a text: one Han character or one lower-cased Latin word each; everything else dropped.
std::vector<std::u32string> flipDiffTokens(std::u32string_view text);

// Script mix of what `redecoded` adds over `rawText`, token by token; (0, absent) when the
// comparison would exceed four million table cells.
ScriptMix flip_diff_han_stats(std::string_view rawText, std::string_view redecoded);

// `text` with its Latin tail run replaced by the trimmed re-decode when the measures allow it,
// otherwise `text` unchanged.
std::string apply_flip_recovery(std::string_view text, std::optional<std::string_view> redecoded,
                                std::optional<std::string_view> rawText = std::nullopt,
                                const StreamSettings& settings = streamSettings());

}  // namespace orvel::engine::stream_session
