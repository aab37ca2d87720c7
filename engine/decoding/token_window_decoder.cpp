/*
 * Decodes a window of 16 kHz audio greedily, one token at a time, and returns its text with the
 * answer tokens. decodeWindowFile reads the file and hands the samples to
 * decodeWindowSamplesOrThrow, which loads the model and picks the forced start of the answer: a
 * language header, or the tokens that still fit a stream's committed text. transcribeTokens then
 * holds the model's lock, encodes the audio, prefills the decoder and steps it until an end token
 * or the budget. The text is cleaned afterwards, and the tokens are kept only if that left it
 * unchanged. Failures travel as exceptions up to decodeWindowFile, which turns them into a
 * ModelError.
 */
#include "engine/decoding/token_window_decoder.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/text/unicode_text.h"
#include "engine/decoding/internal/chinese_rechecks.h"
#include "engine/decoding/context_leak.h"

namespace orvel::engine::decoding {
namespace {

// A model may have several end tokens. With an empty list no token ends an answer, and only the
// budget stops the loop.
bool isEnd(const AnswerMarkers& markers, std::int32_t token) {
    return std::find(markers.eosTokenIds.begin(), markers.eosTokenIds.end(), token) != markers.eosTokenIds.end();
}

// A view into `answer`, not a copy, so it must be used before the answer grows again. An answer of
// 250 tokens gives the tokens at 150 to 249; forced and header tokens count like sampled ones.
std::span<const std::int32_t> recentOf(const TokenIds& answer) {
    const std::size_t n = std::min(answer.size(), kRecentTokenWindow);
    return std::span<const std::int32_t>(answer).subspan(answer.size() - n, n);
}

}  // namespace

// 10 s of audio is 160000 samples and allows 500 tokens; 3 s would give 150 and is raised to the
// floor of 256.
int tokenBudget(std::size_t samples) {
    const auto perAudio = static_cast<int>(std::floor(static_cast<double>(samples) / 16000.0 * kTokensPerSecond));
    return std::max(kTokenBudgetFloor, perAudio);
}

std::int32_t sampleToken(const Logits& logits, std::span<const std::int32_t> recent, float repetitionPenalty) {
    // Without this check the search below would return index 0 for empty logits, which looks like
    // a real token.
    if (logits.empty()) throw ModelFailure("the decoder gave no logits");
    Logits scored = logits;
    // The set makes a token that occurs several times in the window pay the penalty once.
    std::unordered_set<std::int32_t> seen(recent.begin(), recent.end());
    for (std::int32_t t : seen) {
        if (t < 0 || static_cast<std::size_t>(t) >= scored.size()) continue;
        float& l = scored[static_cast<std::size_t>(t)];
        // Both branches lower the score: with a penalty of 1.2, 6 becomes 5 and -5 becomes -6.
        // Dividing a negative score would raise it instead.
        l = l > 0 ? l / repetitionPenalty : l * repetitionPenalty;
    }
    // On a tie the lowest token id wins, which keeps the choice repeatable.
    return static_cast<std::int32_t>(std::max_element(scored.begin(), scored.end()) - scored.begin());
}

// The blank before the name is part of the answer layout. The header ends with the text marker and
// has no end token, so decoding goes on with the text in that language.
TokenIds languageHeaderTokens(TokenLevelModel& model, const std::string& languageName) {
    const AnswerMarkers markers = model.markers();
    TokenIds header{markers.languageTokenId};
    const TokenIds name = model.encode(" " + languageName);
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(markers.asrTextTokenId);
    return header;
}

// Finds the longest run of earlier body tokens whose decoded text is still a beginning of the
// committed text, and returns it behind its header. Without a text marker, or with too few
// matching tokens, there is nothing to force.
std::optional<TokenIds> forcedTokens(TokenLevelModel& model, const std::optional<StreamPrefix>& prefix) {
    if (!prefix) return std::nullopt;
    const AnswerMarkers markers = model.markers();
    const auto textMarker = std::find(prefix->tokens.begin(), prefix->tokens.end(), markers.asrTextTokenId);
    if (textMarker == prefix->tokens.end()) return std::nullopt;
    const TokenIds head(prefix->tokens.begin(), textMarker + 1);
    TokenIds body;
    // End tokens are left out so that the forced answer stays open for more text.
    for (auto it = textMarker + 1; it != prefix->tokens.end(); ++it) {
        if (!isEnd(markers, *it)) body.push_back(*it);
    }
    std::size_t best = 0;
    TokenIds candidate = head;
    for (std::size_t n = 1; n <= body.size(); ++n) {
        candidate.push_back(body[n - 1]);
        // The whole candidate is decoded anew for each length, because one character may be spread
        // over several tokens.
        const std::string decoded = text::trim(model.decodeTokens(candidate).first);
        // A cut inside a character that spans several tokens neither counts nor ends the search.
        if (decoded.find("\xEF\xBF\xBD") != std::string::npos) continue;
        // With "hello wor" committed and one token per character of "hello world", nine body
        // tokens match and the tenth, giving "hello worl", ends the search.
        if (!prefix->text.starts_with(decoded)) break;
        best = n;
    }
    // The header does not count here: three matching body tokens are too few, four are enough.
    if (best < static_cast<std::size_t>(FORCED_PREFIX_MIN_TOKENS)) return std::nullopt;
    TokenIds forced = head;
    forced.insert(forced.end(), body.begin(), body.begin() + static_cast<long>(best));
    return forced;
}

std::pair<std::string, TokenIds> transcribeTokens(TokenLevelModel& model, std::span<const float> samples,
                                                  const std::optional<std::string>& context,
                                                  const std::optional<TokenIds>& forced) {
    // Held until the return, across encoding, prefill and each step, so the model methods called
    // here must not lock the same mutex again.
    std::lock_guard lock(model.lock());
    std::optional<std::string> prompt;
    if (context) {
        std::string trimmed = text::trim(*context);
        if (!trimmed.empty()) prompt = std::move(trimmed);
    }
    if (samples.empty()) return {"", {}};
    const auto budget = static_cast<std::size_t>(tokenBudget(samples.size()));
    const AnswerMarkers markers = model.markers();

    auto encoded = model.encodeAudio(samples);
    // The audio has to be encoded first, since the prompt reserves as many places as the encoder
    // produced positions.
    const TokenIds promptIds = model.build_prompt(encoded->positions(), prompt);
    TokenIds answer = forced.value_or(TokenIds{});
    auto decoder = model.startAnswer(*encoded);
    // The forced tokens go in with the prompt, so these logits already belong to the first free
    // token.
    Logits logits = decoder->prefill(promptIds, answer);
    // The first token after the prefill is always taken, even when the forced tokens fill the budget.
    answer.push_back(sampleToken(logits, recentOf(answer)));
    // The budget covers forced tokens too: with 6 forced and a budget of 256, at most 250 are
    // sampled. An end token stays in the answer as its last element.
    while (!isEnd(markers, answer.back()) && answer.size() < budget) {
        logits = decoder->step(answer.back());
        answer.push_back(sampleToken(logits, recentOf(answer)));
    }
    return {text::trim(model.decodeTokens(answer).first), answer};
}

WindowFileDecode decodeWindowFileOrThrow(DecodeContext& ctx, const std::string& path,
                                         const std::optional<std::string>& prompt,
                                         const std::optional<StreamPrefix>& prefix,
                                         const std::optional<std::string>& forceLanguage) {
    auto samples = wav_io::readMono16k(path);
    if (!samples) throw ModelFailure(samples.error());
    return decodeWindowSamplesOrThrow(ctx, samples.value(), prompt, prefix, forceLanguage);
}

WindowFileDecode decodeWindowSamplesOrThrow(DecodeContext& ctx, std::span<const float> samples,
                                            const std::optional<std::string>& prompt,
                                            const std::optional<StreamPrefix>& prefix,
                                            const std::optional<std::string>& forceLanguage) {
    DecodeRecord record;
    const bool biased = prompt && !prompt->empty();
    record.promptChars = biased ? text::codePointCount(*prompt) : 0;
    record.biased = biased;
    // Recorded before the model is loaded, so a decode that fails to load is recorded as well.
    ctx.recordDecode(record);

    auto loaded = ctx.loadAsr();
    if (!loaded) throw ModelFailure(loaded.error());
    std::shared_ptr<SpeechModel> model = loaded.take();
    TrimOnExit trim(ctx);

    std::string decoded;
    std::optional<TokenIds> tokens;
    bool forcedAny = false;
    if (TokenLevelModel* tokensModel = model->tokenLevel()) {
        // A pinned language leaves the prefix unused; an empty language name counts as none.
        std::optional<TokenIds> forced =
            forceLanguage && !forceLanguage->empty()
                ? std::optional<TokenIds>(languageHeaderTokens(*tokensModel, *forceLanguage))
                : forcedTokens(*tokensModel, prefix);
        forcedAny = forced && !forced->empty();
        auto [text, answer] = transcribeTokens(*tokensModel, samples, prompt, forced);
        decoded = std::move(text);
        tokens = std::move(answer);
    } else {
        // A recogniser without token access: its own transcription, a pinned language passed on.
        auto result = model->transcribe(samples, prompt, forceLanguage);
        if (!result) throw ModelFailure(result.error());
        decoded = text::trim(result.value().text);
        forcedAny = forceLanguage && !forceLanguage->empty();
    }
    std::string text = decoded;
    // Only an answer that began freely is checked for a lost lead. transcribeTokens has released
    // the model's lock by now, so the model can be used again here.
    if (!forcedAny) text = recoverLeadIfNeeded(ctx, *model, samples, prompt, text);
    text = strip_context_leak(text, prompt);
    // The tokens would spell a different text from the one returned, so they are dropped.
    if (text != decoded) tokens.reset();
    return {std::move(text), std::move(tokens)};
}

// The boundary between exceptions and results: whatever derives from std::exception in the steps
// below comes back as a ModelError.
ModelResult<WindowFileDecode> decodeWindowFile(DecodeContext& ctx, const std::string& path,
                                               const std::optional<std::string>& prompt,
                                               const std::optional<StreamPrefix>& prefix,
                                               const std::optional<std::string>& forceLanguage) {
    try {
        return decodeWindowFileOrThrow(ctx, path, prompt, prefix, forceLanguage);
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

}  // namespace orvel::engine::decoding
