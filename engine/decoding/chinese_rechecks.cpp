/*
 * Looks for Chinese speech at the head or tail of a clip whose transcript has none, by decoding
 * that stretch again on its own. Each recover function first tests the transcript and duration,
 * then cuts a clip, decodes it, picks the Chinese run out of the result and joins it to the
 * transcript. Text is measured and cut in UTF-32, so an index is a code point. A failed decode
 * travels as an exception up to the recover function, which then returns the transcript it was
 * given.
 */
#include "engine/decoding/internal/chinese_rechecks.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "engine/decoding/internal/decode_error.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {
namespace {

// Marks that leadingCjkRun keeps when they directly follow the last Chinese character.
constexpr std::u32string_view kEndMarks = U"。．.！!？?，,、；;：";

bool isLatinWordChar(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF);
}

// Assumes 16 kHz mono: 320,000 samples are 20 s.
double durationOf(std::span<const float> samples) { return static_cast<double>(samples.size()) / 16000.0; }

// The re-decode of a clip: the prompt only when it is non-empty, never a language.
std::string redecode(SpeechModel& model, std::span<const float> clip, const std::optional<std::string>& prompt) {
    // An empty prompt is passed on as no prompt at all.
    const bool hasPrompt = prompt && !prompt->empty();
    auto result = model.transcribe(clip, hasPrompt ? prompt : std::nullopt, std::nullopt);
    if (!result) throw ModelFailure(result.error());
    return text::trim(result.value().text);
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

int cjkCount(std::u32string_view text) {
    int n = 0;
    for (char32_t c : text) n += text::CharacterClass::isHanUnifiedOrExtensionA(c);
    return n;
}

// Counts the starts of letter runs. Digits and apostrophes end a run, so "don't" counts as two
// words.
int latinWordCount(std::u32string_view text) {
    int words = 0;
    bool inWord = false;
    for (char32_t c : text) {
        const bool letter = isLatinWordChar(c);
        if (letter && !inWord) ++words;
        inWord = letter;
    }
    return words;
}

// One Chinese character weighs as much as one whole Latin word: three characters beside one word
// give 3 / 4 = 0.75. The early return also avoids 0 / 0 on empty text.
double hanShare(std::string_view text) {
    const std::u32string u = text::toU32(text);
    const int cjk = cjkCount(u);
    if (cjk == 0) return 0.0;
    return static_cast<double>(cjk) / static_cast<double>(cjk + latinWordCount(u));
}

bool needsLeadRecheck(std::string_view text, double durationS) {
    if (durationS < LEAD_RECHECK_MIN_DURATION_S) return false;
    const std::u32string u = text::toU32(text);
    return cjkCount(u) == 0 && latinWordCount(u) >= LEAD_RECHECK_MIN_LATIN_WORDS;
}

std::string leadingCjkRun(std::string_view headText) {
    const std::u32string u = text::toU32(headText);
    if (cjkCount(u) < LEAD_MIN_CJK_CHARS) return "";
    // One past the last Chinese character. Latin words before that point stay, those after it go:
    // "你好 team 大家好, hello" gives "你好 team 大家好,".
    std::size_t last = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (text::CharacterClass::isHanUnifiedOrExtensionA(u[i])) last = i + 1;
    }
    while (last < u.size() && kEndMarks.find(u[last]) != std::u32string_view::npos) ++last;
    return text::trim(text::toUtf8(std::u32string_view(u).substr(0, last)));
}

std::string mergeRecoveredLead(std::string_view lead, std::string_view whole) {
    const std::string trimmed = text::trim(lead);
    if (trimmed.empty()) return std::string(whole);
    return trimmed + " " + std::string(whole);
}

// Shares the lead check's word minimum, so changing that constant moves both. A transcript with a
// recovered Chinese lead no longer qualifies.
bool needsTailRecheck(std::string_view text, double durationS) {
    if (durationS < TAIL_MIN_DURATION_S) return false;
    const std::u32string u = text::toU32(text);
    return cjkCount(u) == 0 && latinWordCount(u) >= LEAD_RECHECK_MIN_LATIN_WORDS;
}

bool hanDominant(std::string_view text) {
    return cjkCount(text::toU32(text)) >= TAIL_MIN_CJK_CHARS && hanShare(text) > TAIL_HAN_SHARE;
}

// With a 4 s window and a 6 s reach, a 30 s clip aims at 26 s and considers boundaries from 24 s
// to 29 s; of 24.5 and 27 it takes 27. Clips shorter than the window aim at 0.
double tailCutPoint(const std::function<std::vector<segmentation::Segment>()>& segments, double durationS) {
    const double want = std::max(durationS - TAIL_PROBE_WINDOW_S, 0.0);
    std::vector<segmentation::Segment> found;
    try {
        found = segments();
    } catch (const std::exception&) {
        return want;
    }
    double best = want;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const segmentation::Segment& s : found) {
        for (double b : {s.start, s.end}) {
            if (b < durationS - TAIL_MAX_WINDOW_S || b > durationS - 1.0) continue;
            const double distance = std::abs(b - want);
            if (distance < bestDistance) {  // strict: the first in list order wins a tie
                best = b;
                bestDistance = distance;
            }
        }
    }
    return best;
}

// Mirror of leadingCjkRun: drops what precedes the first Chinese character and keeps all the rest,
// Latin words included.
std::string tailCjkRun(std::string_view tailText) {
    const std::u32string u = text::toU32(tailText);
    if (cjkCount(u) < TAIL_MIN_CJK_CHARS) return "";
    std::size_t first = 0;
    while (first < u.size() && !text::CharacterClass::isHanUnifiedOrExtensionA(u[first])) ++first;
    return text::trim(text::toUtf8(std::u32string_view(u).substr(first)));
}

std::string appendRecoveredTail(std::string_view tail, std::string_view whole) {
    const std::string trimmed = text::trim(tail);
    if (trimmed.empty()) return std::string(whole);
    // Trimming the end first leaves exactly one space at the join.
    return text::trimEnd(whole) + " " + trimmed;
}

std::string recoverLeadIfNeeded(DecodeContext&, SpeechModel& model, std::span<const float> samples,
                                const std::optional<std::string>& prompt, const std::string& text) {
    try {
        const double duration = durationOf(samples);
        if (!needsLeadRecheck(text, duration)) return text;
        // The minimum keeps the slice from reaching past the end of the samples.
        const auto clip = segmentation::sliceOf(samples, 0.0, std::min(LEAD_RECHECK_WINDOW_S, duration));
        return mergeRecoveredLead(leadingCjkRun(redecode(model, clip, prompt)), text);
    } catch (const std::exception&) {
        return text;
    }
}

std::string recoverTailIfNeeded(DecodeContext& ctx, SpeechModel& model, std::span<const float> samples,
                                const std::optional<std::string>& prompt, const std::string& text) {
    try {
        const double duration = durationOf(samples);
        if (!needsTailRecheck(text, duration)) return text;
        // Segmentation is handed over as a callback so that it runs inside tailCutPoint's try: if
        // it throws, the cut falls back to the fixed window and the probe still goes ahead.
        const double cut = tailCutPoint([&] { return segmentation::segmentSamples(samples); }, duration);
        const std::string probe = redecode(model, segmentation::sliceOf(samples, cut, duration), prompt);
        // A few Chinese characters in a mostly Latin probe are not enough. Passing this also means
        // the closing is not empty, as tailCjkRun applies the same character minimum.
        if (!hanDominant(probe)) return text;
        const std::string closing = tailCjkRun(probe);
        ctx.log("tail-han: probe window=" + fixed(duration - cut, 1) +
                "s han=" + std::to_string(cjkCount(text::toU32(probe))) + " share=" + fixed(hanShare(probe), 2) +
                " -> appended the Chinese closing");
        return appendRecoveredTail(closing, text);
    } catch (const std::exception& error) {
        ctx.log("tail-han: skipped (" + errorTypeName(error) + ")");
        return text;
    }
}

}  // namespace orvel::engine::decoding
