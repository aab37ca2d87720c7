// The engine's own greedy decoder over the speech model (job "_decode_window_file"), which can start
// an answer with given tokens: a forced prefix that reproduces a stream's committed text, or a
// language header that pins the language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/model_result.h"
#include "engine/decoding/token_model.h"

namespace orvel::engine::decoding {

// A forced decoder prefix: earlier answer tokens and the text committed so far.
struct StreamPrefix {
    TokenIds tokens;
    std::string text;
};

struct WindowFileDecode {
    std::string text;
    std::optional<TokenIds> tokens;  // nullopt when post-processing changed the text
};

inline constexpr int FORCED_PREFIX_MIN_TOKENS = 4;
inline constexpr int kTokenBudgetFloor = 256;
inline constexpr double kTokensPerSecond = 50.0;
inline constexpr float kRepetitionPenalty = 1.2f;
inline constexpr std::size_t kRecentTokenWindow = 100;

// Answer tokens allowed for `samples` samples of 16 kHz audio, forced ones included.
int tokenBudget(std::size_t samples);

// The greedy choice from one position's logits, with the repetition penalty over `recent`.
std::int32_t sampleToken(const Logits& logits, std::span<const std::int32_t> recent,
                         float repetitionPenalty = kRepetitionPenalty);

TokenIds languageHeaderTokens(TokenLevelModel& model, const std::string& languageName);
std::optional<TokenIds> forcedTokens(TokenLevelModel& model, const std::optional<StreamPrefix>& prefix);
// (text, answer tokens) of 16 kHz samples, the answer starting with `forced`.
std::pair<std::string, TokenIds> transcribeTokens(TokenLevelModel& model, std::span<const float> samples,
                                                  const std::optional<std::string>& context,
                                                  const std::optional<TokenIds>& forced);

// Decode of a window WAV (job "_decode_window_file"). A forced language wins over a prefix.
ModelResult<WindowFileDecode> decodeWindowFile(DecodeContext& ctx, const std::string& path,
                                               const std::optional<std::string>& prompt,
                                               const std::optional<StreamPrefix>& prefix,
                                               const std::optional<std::string>& forceLanguage = std::nullopt);
WindowFileDecode decodeWindowFileOrThrow(DecodeContext& ctx, const std::string& path,
                                         const std::optional<std::string>& prompt,
                                         const std::optional<StreamPrefix>& prefix,
                                         const std::optional<std::string>& forceLanguage = std::nullopt);
// The same for 16 kHz samples in memory.
WindowFileDecode decodeWindowSamplesOrThrow(DecodeContext& ctx, std::span<const float> samples,
                                            const std::optional<std::string>& prompt,
                                            const std::optional<StreamPrefix>& prefix,
                                            const std::optional<std::string>& forceLanguage = std::nullopt);

}  // namespace orvel::engine::decoding
