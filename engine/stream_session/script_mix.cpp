#include "engine/stream_session/script_mix.h"

#include <cstdio>

#include "engine/stream_session/char_classes.h"
#include "engine/stream_session/text_codec.h"

namespace orvel::streaming {
namespace {

std::string fraction_text(const std::optional<double>& fraction) {
    if (!fraction) return "none";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", *fraction);
    return buffer;
}

std::string label(std::optional<Script> script) { return script ? std::string(script_name(*script)) : "none"; }

}  // namespace

std::string_view script_name(Script script) { return script == Script::han ? "han" : "latin"; }

int han_count(std::u32string_view text) {
    int han = 0;
    for (char32_t c : text) han += is_han(c) ? 1 : 0;
    return han;
}

ScriptMix script_mix(std::u32string_view text) {
    int han = 0;
    int latin = 0;
    for (char32_t c : text) {
        if (is_han(c)) {
            ++han;
        } else if (is_latin_letter(c)) {
            ++latin;
        }
    }
    const int letters = han + latin;
    if (letters == 0) return {};
    return {letters, static_cast<double>(han) / letters};
}

ScriptMix script_mix(std::string_view text) { return script_mix(std::u32string_view(to_u32(text))); }

std::optional<Script> dominant_script(std::u32string_view text, const StreamSettings& settings) {
    const ScriptMix mix = script_mix(text);
    if (mix.letters < settings.script_flip_min_chars || !mix.han_fraction) return std::nullopt;
    if (*mix.han_fraction >= settings.script_flip_han_fraction) return Script::han;
    if (*mix.han_fraction <= settings.script_flip_latin_fraction) return Script::latin;
    return std::nullopt;
}

std::optional<Script> dominant_script(std::string_view text, const StreamSettings& settings) {
    return dominant_script(std::u32string_view(to_u32(text)), settings);
}

bool head_needs_verdict(std::string_view text, const StreamSettings& settings) {
    if (!settings.head_guard_on) return false;
    return dominant_script(text, settings) == Script::latin;
}

bool head_verdict_accepts(std::optional<std::string_view> redecoded, const StreamSettings& settings) {
    if (!redecoded || redecoded->empty()) return false;
    const std::u32string text = to_u32(*redecoded);
    const ScriptMix mix = script_mix(std::u32string_view(text));
    return han_count(text) >= settings.flip_tail_min_han_chars && mix.han_fraction &&
           *mix.han_fraction >= settings.script_flip_han_fraction;
}

std::string script_mix_line(std::u32string_view anchor_text, std::u32string_view new_text,
                            std::optional<Script> anchor_script, std::optional<Script> new_script, bool flip) {
    const ScriptMix anchor = script_mix(anchor_text);
    const ScriptMix latest = script_mix(new_text);
    std::string delta = "none";
    if (anchor.han_fraction && latest.han_fraction) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%+.3f", *anchor.han_fraction - *latest.han_fraction);
        delta = buffer;
    }
    return "orvel-script: anchor_han=" + fraction_text(anchor.han_fraction) +
           " anchor_chars=" + std::to_string(anchor.letters) + " new_han=" + fraction_text(latest.han_fraction) +
           " new_chars=" + std::to_string(latest.letters) + " delta=" + delta + " anchor=" + label(anchor_script) +
           " new=" + label(new_script) + " flip=" + (flip ? "1" : "0");
}

void log_script_mix(std::u32string_view anchor_text, std::u32string_view new_text,
                    std::optional<Script> anchor_script, std::optional<Script> new_script, bool flip,
                    const LogSink& sink) {
    sink(script_mix_line(anchor_text, new_text, anchor_script, new_script, flip));
}

}  // namespace orvel::streaming
