// How a text divides between Han characters and Latin letters: the script mix, the dominant script
// and the head verdict of a stream's opening.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {

// Receives one engine log message (without time stamp); engine_log by default, a capture in tests.
using LogSink = std::function<void(std::string_view msg)>;

struct ScriptMix {
    int letters = 0;                    // Han characters plus Latin letters
    std::optional<double> hanFraction;  // absent when the text has no letters
    bool operator==(const ScriptMix&) const = default;
};

enum class Script { han, latin };
std::string_view scriptName(Script script);  // "han" / "latin"
// A share of Han letters as log lines write it: three decimals, "none" when there is none.
std::string fractionText(const std::optional<double>& fraction);

ScriptMix script_mix(std::string_view text);
ScriptMix script_mix(std::u32string_view text);
int hanCount(std::u32string_view text);

std::optional<Script> dominantScript(std::u32string_view text, const StreamSettings& settings = streamSettings());
std::optional<Script> dominantScript(std::string_view text, const StreamSettings& settings = streamSettings());

// Whether the raw decode of a stream's opening calls for a second decode pinned to Chinese.
bool head_needs_verdict(std::string_view text, const StreamSettings& settings = streamSettings());
// Whether the decode pinned to Chinese is Chinese enough to replace the opening.
bool head_verdict_accepts(std::optional<std::string_view> redecoded, const StreamSettings& settings = streamSettings());

// The "orvel-script: ..." message for one observed decode.
std::string scriptMixLine(std::u32string_view anchorText, std::u32string_view newText,
                          std::optional<Script> anchorScript, std::optional<Script> newScript, bool flip);
void logScriptMix(std::u32string_view anchorText, std::u32string_view newText, std::optional<Script> anchorScript,
                  std::optional<Script> newScript, bool flip, const LogSink& sink = engine_log);

}  // namespace orvel::engine::stream_session
