#include "engine/decoding/token_window_decoder.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/text/unicode_text.h"
#include "engine/decoding/chinese_rechecks.h"
#include "engine/decoding/context_leak.h"

namespace orvel::engine {
namespace {

bool is_end(const AnswerMarkers& markers, std::int32_t token) {
    return std::find(markers.eos_token_ids.begin(), markers.eos_token_ids.end(), token) != markers.eos_token_ids.end();
}

std::span<const std::int32_t> recent_of(const TokenIds& answer) {
    const std::size_t n = std::min(answer.size(), kRecentTokenWindow);
    return std::span<const std::int32_t>(answer).subspan(answer.size() - n, n);
}

class TrimOnExit {
public:
    explicit TrimOnExit(DecodeContext& ctx) : ctx_(ctx) {}
    ~TrimOnExit() { ctx_.trim_mlx_cache(); }
    TrimOnExit(const TrimOnExit&) = delete;
    TrimOnExit& operator=(const TrimOnExit&) = delete;

private:
    DecodeContext& ctx_;
};

}  // namespace

int token_budget(std::size_t samples) {
    const auto per_audio = static_cast<int>(std::floor(static_cast<double>(samples) / 16000.0 * kTokensPerSecond));
    return std::max(kTokenBudgetFloor, per_audio);
}

std::int32_t sample_token(const Logits& logits, std::span<const std::int32_t> recent, float repetition_penalty) {
    if (logits.empty()) throw ModelFailure("the decoder gave no logits");
    Logits scored = logits;
    std::unordered_set<std::int32_t> seen(recent.begin(), recent.end());
    for (std::int32_t t : seen) {
        if (t < 0 || static_cast<std::size_t>(t) >= scored.size()) continue;
        float& l = scored[static_cast<std::size_t>(t)];
        l = l > 0 ? l / repetition_penalty : l * repetition_penalty;
    }
    return static_cast<std::int32_t>(std::max_element(scored.begin(), scored.end()) - scored.begin());
}

TokenIds language_header_tokens(TokenLevelModel& model, const std::string& language_name) {
    const AnswerMarkers markers = model.markers();
    TokenIds header{markers.language_token_id};
    const TokenIds name = model.encode(" " + language_name);
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(markers.asr_text_token_id);
    return header;
}

std::optional<TokenIds> forced_tokens(TokenLevelModel& model, const std::optional<StreamPrefix>& prefix) {
    if (!prefix) return std::nullopt;
    const AnswerMarkers markers = model.markers();
    const auto text_marker = std::find(prefix->tokens.begin(), prefix->tokens.end(), markers.asr_text_token_id);
    if (text_marker == prefix->tokens.end()) return std::nullopt;
    const TokenIds head(prefix->tokens.begin(), text_marker + 1);
    TokenIds body;
    for (auto it = text_marker + 1; it != prefix->tokens.end(); ++it) {
        if (!is_end(markers, *it)) body.push_back(*it);
    }
    std::size_t best = 0;
    TokenIds candidate = head;
    for (std::size_t n = 1; n <= body.size(); ++n) {
        candidate.push_back(body[n - 1]);
        const std::string decoded = text::trim(model.decode_tokens(candidate).first);
        // A cut inside a character that spans several tokens neither counts nor ends the search.
        if (decoded.find("\xEF\xBF\xBD") != std::string::npos) continue;
        if (!prefix->text.starts_with(decoded)) break;
        best = n;
    }
    if (best < static_cast<std::size_t>(FORCED_PREFIX_MIN_TOKENS)) return std::nullopt;
    TokenIds forced = head;
    forced.insert(forced.end(), body.begin(), body.begin() + static_cast<long>(best));
    return forced;
}

std::pair<std::string, TokenIds> transcribe_tokens(TokenLevelModel& model, const std::string& path,
                                                   const std::optional<std::string>& context,
                                                   const std::optional<TokenIds>& forced) {
    std::lock_guard lock(model.lock());
    std::optional<std::string> prompt;
    if (context) {
        std::string trimmed = text::trim(*context);
        if (!trimmed.empty()) prompt = std::move(trimmed);
    }
    auto samples = model.load_audio(path);
    if (!samples) throw ModelFailure(samples.error());
    if (samples.value().empty()) return {"", {}};
    const auto budget = static_cast<std::size_t>(token_budget(samples.value().size()));
    const AnswerMarkers markers = model.markers();

    auto encoded = model.encode_audio(samples.value());
    const TokenIds prompt_ids = model.build_prompt(encoded->positions(), prompt);
    TokenIds answer = forced.value_or(TokenIds{});
    auto decoder = model.start_answer(*encoded);
    Logits logits = decoder->prefill(prompt_ids, answer);
    // The first token after the prefill is always taken, even when the forced tokens fill the budget.
    answer.push_back(sample_token(logits, recent_of(answer)));
    while (!is_end(markers, answer.back()) && answer.size() < budget) {
        logits = decoder->step(answer.back());
        answer.push_back(sample_token(logits, recent_of(answer)));
    }
    return {text::trim(model.decode_tokens(answer).first), answer};
}

WindowFileDecode decode_window_file_or_throw(DecodeContext& ctx, const std::string& path,
                                             const std::optional<std::string>& prompt,
                                             const std::optional<StreamPrefix>& prefix,
                                             const std::optional<std::string>& force_language) {
    DecodeRecord record;
    const bool biased = prompt && !prompt->empty();
    record.prompt_chars = biased ? text::codePointCount(*prompt) : 0;
    record.biased = biased;
    ctx.record_decode(record);

    auto loaded = ctx.load_asr();
    if (!loaded) throw ModelFailure(loaded.error());
    std::shared_ptr<SpeechModel> model = loaded.take();
    TrimOnExit trim(ctx);

    std::string decoded;
    std::optional<TokenIds> tokens;
    bool forced_any = false;
    if (TokenLevelModel* tokens_model = model->token_level()) {
        std::optional<TokenIds> forced = force_language && !force_language->empty()
                                             ? std::optional<TokenIds>(language_header_tokens(*tokens_model, *force_language))
                                             : forced_tokens(*tokens_model, prefix);
        forced_any = forced && !forced->empty();
        auto [text, answer] = transcribe_tokens(*tokens_model, path, prompt, forced);
        decoded = std::move(text);
        tokens = std::move(answer);
    } else {
        // A recogniser without token access: its own transcription, a pinned language passed on.
        auto result = model->transcribe(path, prompt, force_language);
        if (!result) throw ModelFailure(result.error());
        decoded = text::trim(result.value().text);
        forced_any = force_language && !force_language->empty();
    }
    std::string text = decoded;
    if (!forced_any) text = recover_lead_if_needed(ctx, *model, path, prompt, text);
    text = strip_context_leak(text, prompt);
    if (text != decoded) tokens.reset();
    return {std::move(text), std::move(tokens)};
}

ModelResult<WindowFileDecode> decode_window_file(DecodeContext& ctx, const std::string& path,
                                                 const std::optional<std::string>& prompt,
                                                 const std::optional<StreamPrefix>& prefix,
                                                 const std::optional<std::string>& force_language) {
    try {
        return decode_window_file_or_throw(ctx, path, prompt, prefix, force_language);
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

}  // namespace orvel::engine
