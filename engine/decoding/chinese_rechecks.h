// Recovery of a Chinese opening or closing that a Latin-dominated decode lost: a transcript without
// any CJK character and with many Latin words gets its head (or tail) re-decoded, and a Chinese
// opening (or closing) found there is put back. Both re-checks only ever add text and never fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/speech_model.h"

namespace orvel::engine {

inline constexpr double LEAD_RECHECK_MIN_DURATION_S = 20.0;
inline constexpr int LEAD_RECHECK_MIN_LATIN_WORDS = 20;
inline constexpr double LEAD_RECHECK_WINDOW_S = 12.0;
inline constexpr int LEAD_MIN_CJK_CHARS = 4;
inline constexpr double TAIL_MIN_DURATION_S = 8.0;
inline constexpr double TAIL_PROBE_WINDOW_S = 4.0;
inline constexpr double TAIL_MAX_WINDOW_S = 6.0;
inline constexpr int TAIL_MIN_CJK_CHARS = 4;
inline constexpr double TAIL_HAN_SHARE = 0.5;

// Text measures, in code points: CJK characters are U+4E00..U+9FFF and U+3400..U+4DBF; a Latin word
// is a maximal run of ASCII letters and U+00C0..U+00FF.
int cjk_count(std::u32string_view text);
int latin_word_count(std::u32string_view text);
double han_share(std::string_view text);  // CJK / (CJK + Latin words); 0.0 without CJK

bool needs_lead_recheck(std::string_view text, double duration_s);
std::string leading_cjk_run(std::string_view headText);
std::string merge_recovered_lead(std::string_view lead, std::string_view whole);
bool needs_tail_recheck(std::string_view text, double duration_s);
bool han_dominant(std::string_view text);
// Where the tail clip starts: the speech boundary in reach closest to TAIL_PROBE_WINDOW_S before the
// end, else exactly that far before it (also when `segments` throws).
double tail_cut_point(const std::function<std::vector<segmentation::Segment>()>& segments, double duration_s);
std::string tail_cjk_run(std::string_view tail_text);
std::string append_recovered_tail(std::string_view tail, std::string_view whole);

std::string recover_lead_if_needed(DecodeContext& ctx, SpeechModel& model, const std::string& path,
                                   const std::optional<std::string>& prompt, const std::string& text);
std::string recover_tail_if_needed(DecodeContext& ctx, SpeechModel& model, const std::string& path,
                                   const std::optional<std::string>& prompt, const std::string& text);

}  // namespace orvel::engine
