#include "engine/decoding/chinese_rechecks.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "app/text/unicode_text.h"
#include "engine/decoding/decode_error.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine {
namespace {

constexpr std::u32string_view kEndMarks = U"。．.！!？?，,、；;：";

bool is_cjk(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }
bool is_latin_word_char(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF);
}

double wav_duration(const std::string& path) {
    const wav_io::InfoResult described = wav_io::info(path);
    if (!described.info) throw ModelFailure("cannot read the recording's length: " + described.error.message);
    return described.info->duration;
}

// The re-decode of a clip: the prompt only when it is non-empty, never a language.
std::string redecode(SpeechModel& model, const std::string& clip, const std::optional<std::string>& prompt) {
    const bool has_prompt = prompt && !prompt->empty();
    auto result = model.transcribe(clip, has_prompt ? prompt : std::nullopt, std::nullopt);
    if (!result) throw ModelFailure(result.error());
    return text::trim(result.value().text);
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

int cjk_count(std::u32string_view text) {
    int n = 0;
    for (char32_t c : text) n += is_cjk(c);
    return n;
}

int latin_word_count(std::u32string_view text) {
    int words = 0;
    bool in_word = false;
    for (char32_t c : text) {
        const bool letter = is_latin_word_char(c);
        if (letter && !in_word) ++words;
        in_word = letter;
    }
    return words;
}

double han_share(std::string_view text) {
    const std::u32string u = text::toU32(text);
    const int cjk = cjk_count(u);
    if (cjk == 0) return 0.0;
    return static_cast<double>(cjk) / static_cast<double>(cjk + latin_word_count(u));
}

bool needs_lead_recheck(std::string_view text, double duration_s) {
    if (duration_s < LEAD_RECHECK_MIN_DURATION_S) return false;
    const std::u32string u = text::toU32(text);
    return cjk_count(u) == 0 && latin_word_count(u) >= LEAD_RECHECK_MIN_LATIN_WORDS;
}

std::string leading_cjk_run(std::string_view headText) {
    const std::u32string u = text::toU32(headText);
    if (cjk_count(u) < LEAD_MIN_CJK_CHARS) return "";
    std::size_t last = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (is_cjk(u[i])) last = i + 1;
    }
    while (last < u.size() && kEndMarks.find(u[last]) != std::u32string_view::npos) ++last;
    return text::trim(text::toUtf8(std::u32string_view(u).substr(0, last)));
}

std::string merge_recovered_lead(std::string_view lead, std::string_view whole) {
    const std::string trimmed = text::trim(lead);
    if (trimmed.empty()) return std::string(whole);
    return trimmed + " " + std::string(whole);
}

bool needs_tail_recheck(std::string_view text, double duration_s) {
    if (duration_s < TAIL_MIN_DURATION_S) return false;
    const std::u32string u = text::toU32(text);
    return cjk_count(u) == 0 && latin_word_count(u) >= LEAD_RECHECK_MIN_LATIN_WORDS;
}

bool han_dominant(std::string_view text) {
    return cjk_count(text::toU32(text)) >= TAIL_MIN_CJK_CHARS && han_share(text) > TAIL_HAN_SHARE;
}

double tail_cut_point(const std::function<std::vector<segmentation::Segment>()>& segments, double duration_s) {
    const double want = std::max(duration_s - TAIL_PROBE_WINDOW_S, 0.0);
    std::vector<segmentation::Segment> found;
    try {
        found = segments();
    } catch (const std::exception&) {
        return want;
    }
    double best = want;
    double best_distance = std::numeric_limits<double>::infinity();
    for (const segmentation::Segment& s : found) {
        for (double b : {s.start, s.end}) {
            if (b < duration_s - TAIL_MAX_WINDOW_S || b > duration_s - 1.0) continue;
            const double distance = std::abs(b - want);
            if (distance < best_distance) {  // strict: the first in list order wins a tie
                best = b;
                best_distance = distance;
            }
        }
    }
    return best;
}

std::string tail_cjk_run(std::string_view tail_text) {
    const std::u32string u = text::toU32(tail_text);
    if (cjk_count(u) < TAIL_MIN_CJK_CHARS) return "";
    std::size_t first = 0;
    while (first < u.size() && !is_cjk(u[first])) ++first;
    return text::trim(text::toUtf8(std::u32string_view(u).substr(first)));
}

std::string append_recovered_tail(std::string_view tail, std::string_view whole) {
    const std::string trimmed = text::trim(tail);
    if (trimmed.empty()) return std::string(whole);
    return text::trimEnd(whole) + " " + trimmed;
}

std::string recover_lead_if_needed(DecodeContext&, SpeechModel& model, const std::string& path,
                                   const std::optional<std::string>& prompt, const std::string& text) {
    try {
        const double duration = wav_duration(path);
        if (!needs_lead_recheck(text, duration)) return text;
        std::string lead;
        {
            auto clip = segmentation::extract_clip(path, 0.0, std::min(LEAD_RECHECK_WINDOW_S, duration));
            lead = leading_cjk_run(redecode(model, clip->path(), prompt));
        }
        return merge_recovered_lead(lead, text);
    } catch (const std::exception&) {
        return text;
    }
}

std::string recover_tail_if_needed(DecodeContext& ctx, SpeechModel& model, const std::string& path,
                                   const std::optional<std::string>& prompt, const std::string& text) {
    try {
        const double duration = wav_duration(path);
        if (!needs_tail_recheck(text, duration)) return text;
        const double cut = tail_cut_point([&] { return segmentation::segment(path); }, duration);
        std::string probe;
        {
            auto clip = segmentation::extract_clip(path, cut, duration);
            probe = redecode(model, clip->path(), prompt);
        }
        if (!han_dominant(probe)) return text;
        const std::string closing = tail_cjk_run(probe);
        ctx.log("tail-han: probe window=" + fixed(duration - cut, 1) + "s han=" +
                std::to_string(cjk_count(text::toU32(probe))) + " share=" + fixed(han_share(probe), 2) +
                " -> appended the Chinese closing");
        return append_recovered_tail(closing, text);
    } catch (const std::exception& error) {
        ctx.log("tail-han: skipped (" + error_type_name(error) + ")");
        return text;
    }
}

}  // namespace orvel::engine
