// How a text divides between Han characters and Latin letters: the script mix, the dominant script
// and the head verdict of a stream's opening.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::streaming {

// Receives one engine log message (without time stamp); engine_log by default, a capture in tests.
using LogSink = std::function<void(std::string_view msg)>;

struct ScriptMix {
    int letters = 0;                     // Han characters plus Latin letters
    std::optional<double> han_fraction;  // absent when the text has no letters
    bool operator==(const ScriptMix&) const = default;
};

enum class Script { han, latin };
std::string_view script_name(Script script);  // "han" / "latin"

ScriptMix script_mix(std::string_view text);
ScriptMix script_mix(std::u32string_view text);
int han_count(std::u32string_view text);

std::optional<Script> dominant_script(std::u32string_view text, const StreamSettings& settings = stream_settings());
std::optional<Script> dominant_script(std::string_view text, const StreamSettings& settings = stream_settings());

// Whether the raw decode of a stream's opening calls for a second decode pinned to Chinese.
bool head_needs_verdict(std::string_view text, const StreamSettings& settings = stream_settings());
// Whether the decode pinned to Chinese is Chinese enough to replace the opening.
bool head_verdict_accepts(std::optional<std::string_view> redecoded,
                          const StreamSettings& settings = stream_settings());

// The "orvel-script: ..." message for one observed decode.
std::string script_mix_line(std::u32string_view anchor_text, std::u32string_view new_text,
                            std::optional<Script> anchor_script, std::optional<Script> new_script, bool flip);
void log_script_mix(std::u32string_view anchor_text, std::u32string_view new_text,
                    std::optional<Script> anchor_script, std::optional<Script> new_script, bool flip,
                    const LogSink& sink = engine_log);

}  // namespace orvel::streaming
