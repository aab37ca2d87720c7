// Recovery of a Chinese opening or closing that a Latin-dominated decode lost: a transcript without
// any CJK character and with many Latin words gets its head (or tail) re-decoded, and a Chinese
// opening (or closing) found there is put back. Both re-checks only ever add text and never fail.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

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
int cjkCount(std::u32string_view text);
int latinWordCount(std::u32string_view text);
double hanShare(std::string_view text);  // CJK / (CJK + Latin words); 0.0 without CJK

bool needsLeadRecheck(std::string_view text, double durationS);
std::string leadingCjkRun(std::string_view headText);
std::string mergeRecoveredLead(std::string_view lead, std::string_view whole);
bool needsTailRecheck(std::string_view text, double durationS);
bool hanDominant(std::string_view text);
// Where the tail clip starts: the speech boundary in reach closest to TAIL_PROBE_WINDOW_S before the
// end, else exactly that far before it (also when `segments` throws).
double tailCutPoint(const std::function<std::vector<segmentation::Segment>()>& segments, double durationS);
std::string tailCjkRun(std::string_view tailText);
std::string appendRecoveredTail(std::string_view tail, std::string_view whole);

std::string recoverLeadIfNeeded(DecodeContext& ctx, SpeechModel& model, std::span<const float> samples,
                                const std::optional<std::string>& prompt, const std::string& text);
std::string recoverTailIfNeeded(DecodeContext& ctx, SpeechModel& model, std::span<const float> samples,
                                const std::optional<std::string>& prompt, const std::string& text);

}  // namespace orvel::engine::decoding
