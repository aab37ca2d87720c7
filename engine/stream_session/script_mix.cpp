/*
 * Counts Han characters and Latin letters by code point and turns their ratio into a dominant
 * script, or none when the text is too short or too mixed. The UTF-8 overloads convert and pass on
 * to the UTF-32 ones. The head checks build on this: one picks out a Latin opening, the other
 * judges its second decode. The log line recounts both texts but takes the scripts and the flip
 * from its caller.
 */
#include "engine/stream_session/script_mix.h"

#include <cstdio>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/char_classes.h"

namespace orvel::engine::stream_session {
using text::toU32;

namespace {

std::string label(std::optional<Script> script) { return script ? std::string(scriptName(*script)) : "none"; }

}  // namespace

std::string_view scriptName(Script script) { return script == Script::han ? "han" : "latin"; }

int hanCount(std::u32string_view text) {
    int han = 0;
    for (char32_t c : text) han += text::CharacterClass::isHanUnifiedOrExtensionA(c) ? 1 : 0;
    return han;
}

// Other characters, such as digits and punctuation, count for neither side: "用Python 3" has 7
// letters and a Han fraction of 1/7.
ScriptMix script_mix(std::u32string_view text) {
    int han = 0;
    int latin = 0;
    for (char32_t c : text) {
        if (text::CharacterClass::isHanUnifiedOrExtensionA(c)) {
            ++han;
        } else if (isLatinLetter(c)) {
            ++latin;
        }
    }
    const int letters = han + latin;
    if (letters == 0) return {};
    return {letters, static_cast<double>(han) / letters};
}

ScriptMix script_mix(std::string_view text) { return script_mix(std::u32string_view(toU32(text))); }

std::optional<Script> dominantScript(std::u32string_view text, const StreamSettings& settings) {
    const ScriptMix mix = script_mix(text);
    // The fraction is tested too because a minimum of zero or less would let a text without
    // letters through.
    if (mix.letters < settings.scriptFlipMinChars || !mix.hanFraction) return std::nullopt;
    // Both limits are inclusive; a fraction between them leaves the script undecided.
    if (*mix.hanFraction >= settings.scriptFlipHanFraction) return Script::han;
    if (*mix.hanFraction <= settings.scriptFlipLatinFraction) return Script::latin;
    return std::nullopt;
}

std::optional<Script> dominantScript(std::string_view text, const StreamSettings& settings) {
    return dominantScript(std::u32string_view(toU32(text)), settings);
}

bool head_needs_verdict(std::string_view text, const StreamSettings& settings) {
    if (!settings.headGuardOn) return false;
    // An undecided script compares unequal to latin, so short or mixed openings ask for no second
    // decode.
    return dominantScript(text, settings) == Script::latin;
}

bool head_verdict_accepts(std::optional<std::string_view> redecoded, const StreamSettings& settings) {
    if (!redecoded || redecoded->empty()) return false;
    const std::u32string text = toU32(*redecoded);
    const ScriptMix mix = script_mix(std::u32string_view(text));
    // Needs enough Han characters as well as a high share, so a lone Han character with no Latin
    // beside it does not pass on its fraction of 1 when the minimum is higher. The letter minimum
    // of dominantScript is not applied.
    return hanCount(text) >= settings.flipTailMinHanChars && mix.hanFraction &&
           *mix.hanFraction >= settings.scriptFlipHanFraction;
}

std::string scriptMixLine(std::u32string_view anchorText, std::u32string_view newText,
                          std::optional<Script> anchorScript, std::optional<Script> newScript, bool flip) {
    const ScriptMix anchor = script_mix(anchorText);
    const ScriptMix latest = script_mix(newText);
    std::string delta = "none";
    if (anchor.hanFraction && latest.hanFraction) {
        char buffer[32];
        // Anchor minus new, with its sign: 0.900 against 0.200 gives +0.700, so a positive delta
        // means the new text holds a smaller Han share. It stays "none" if either text has no
        // letters.
        std::snprintf(buffer, sizeof buffer, "%+.3f", *anchor.hanFraction - *latest.hanFraction);
        delta = buffer;
    }
    return "orvel-script: anchor_han=" + fractionText(anchor.hanFraction) +
           " anchor_chars=" + std::to_string(anchor.letters) + " new_han=" + fractionText(latest.hanFraction) +
           " new_chars=" + std::to_string(latest.letters) + " delta=" + delta + " anchor=" + label(anchorScript) +
           " new=" + label(newScript) + " flip=" + (flip ? "1" : "0");
}

void logScriptMix(std::u32string_view anchorText, std::u32string_view newText, std::optional<Script> anchorScript,
                  std::optional<Script> newScript, bool flip, const LogSink& sink) {
    sink(scriptMixLine(anchorText, newText, anchorScript, newScript, flip));
}

std::string fractionText(const std::optional<double>& fraction) {
    if (!fraction) return "none";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", *fraction);
    return buffer;
}

}  // namespace orvel::engine::stream_session
