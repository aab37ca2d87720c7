#include "engine/decoding/whole_file_decode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "app/text/unicode_text.h"
#include "engine/decoding/internal/chinese_rechecks.h"
#include "engine/decoding/context_leak.h"
#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/segmentation.h"

namespace orvel::engine::decoding {
namespace {

bool hasPrompt(const std::optional<std::string>& prompt) { return prompt.has_value() && !prompt->empty(); }

}  // namespace

SilenceTest recordingCarriesNoAudio(const std::string& path, std::size_t blockSamples) {
    SilenceTest result;
    bool heard = false;
    result.error = wav_io::read_blocks(path, blockSamples, [&](std::span<const float> block) {
        if (!heard) heard = std::any_of(block.begin(), block.end(), [](float x) { return x != 0.0f; });
        return !heard;  // the first block with a sound decides
    });
    result.empty = !heard;
    return result;
}

std::pair<std::string, std::string> routePiece(const std::function<std::string()>& plain, RoutingAdapter* adapter) {
    std::string text = plain();
    std::string label = adapter != nullptr ? adapter->routeFor(text) : std::string(kPlainRoute);
    return {std::move(text), std::move(label)};
}

namespace {

// The plain texts of the pieces, in order, each decoded from its stretch of the samples in memory.
// With several workers, each takes the next piece in turn; the first failure in piece order reaches
// the caller (else the hook's), and no new piece starts after one.
thread_local std::function<void()> tPieceBreak;

std::vector<std::string> decodePieces(std::span<const float> samples, const std::vector<segmentation::Piece>& pieces,
                                      std::size_t workers,
                                      const std::function<std::string(std::span<const float>)>& plain,
                                      const SegmentMemo* memo, std::size_t& firstDropped) {
    std::vector<std::string> texts(pieces.size());
    std::vector<char> dropped(pieces.size(), 0);
    auto noteFirstDropped = [&] {
        firstDropped = static_cast<std::size_t>(std::find(dropped.begin(), dropped.end(), 1) - dropped.begin());
    };
    // A requester gone before the next piece is not answered: the rest of its decode would go to no one.
    const std::function<bool()> abandoned = RemoteCallScope::current().abandoned;
    auto piece = [&](std::size_t i) {
        if (i > 0 && abandoned && abandoned())
            throw ModelFailure(ModelError{"the decode was dropped: its requester has gone"});
        const auto slice = segmentation::sliceOf(samples, pieces[i].start, pieces[i].end);
        if (memo != nullptr) {
            if (auto known = memo->recall(slice)) {
                texts[i] = std::move(*known);
                return;
            }
        }
        if (memo != nullptr && memo->dropped && memo->dropped()) {
            dropped[i] = 1;
            return;
        }
        texts[i] = plain(slice);
        if (memo != nullptr) memo->remember(slice, texts[i]);
    };
    workers = std::min(workers, pieces.size());
    if (workers <= 1) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            piece(i);
            if (i + 1 < pieces.size()) PieceBreakScope::take();
        }
        noteFirstDropped();
        return texts;
    }
    std::vector<std::exception_ptr> errors(pieces.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // A decode that gives way keeps its calling thread free of pieces: a piece may take seconds,
    // and what waits for a break would otherwise wait for one to end. The calling thread runs its
    // hook while the pieces decode on helpers, as soon as it starts and then every kBreakPollSeconds,
    // until the last piece has ended; what the hook runs needs a decoder beyond the ones the pieces
    // hold (the model keeps one spare for it). While the hook runs, no helper starts a new piece, so
    // what it runs (a dictation, a window) has the machine to itself once the pieces under way end.
    const std::function<void()> hook = tPieceBreak;
    std::mutex helpersMutex;
    std::condition_variable changed;
    bool inBreak = false;
    auto work = [&] {
        for (std::size_t i = next++; i < pieces.size() && !failed; i = next++) {
            if (hook) {
                std::unique_lock lock(helpersMutex);
                changed.wait(lock, [&] { return !inBreak; });
                if (failed) break;
            }
            try {
                piece(i);
            } catch (...) {
                errors[i] = std::current_exception();
                failed = true;
            }
        }
    };
    const std::size_t helpers = hook ? workers : workers - 1;
    std::size_t helpersEnded = 0;
    std::vector<std::thread> threads;
    // The job's limits on server posts hold for the pieces its helper threads decode too.
    const RemoteCallScope::Limits limits = RemoteCallScope::current();
    for (std::size_t w = 0; w < helpers; ++w) {
        threads.emplace_back([&, limits] {
            {
                RemoteCallScope scope(limits);
                work();
            }
            {
                std::lock_guard lock(helpersMutex);
                ++helpersEnded;
            }
            changed.notify_all();
        });
    }
    std::exception_ptr breakError;
    if (hook) {
        const auto poll = std::chrono::duration<double>(kBreakPollSeconds);
        std::unique_lock lock(helpersMutex);
        while (helpersEnded < helpers && !failed) {
            inBreak = true;
            lock.unlock();
            try {
                hook();
            } catch (...) {
                // A hook that throws (the engine stopping) ends the decode at the helpers' next piece.
                breakError = std::current_exception();
                failed = true;
            }
            lock.lock();
            inBreak = false;
            changed.notify_all();
            changed.wait_for(lock, poll, [&] { return helpersEnded == helpers; });
        }
    } else {
        work();
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    if (breakError) std::rethrow_exception(breakError);
    noteFirstDropped();
    return texts;
}

// Seconds of quiet at an edge that count as the speaker's pause (segments keep a little padding).
constexpr double kEdgePauseSeconds = segmentation::kMinPauseSeconds - segmentation::kPadSeconds;

}  // namespace

PieceBreakScope::PieceBreakScope(std::function<void()> between) : previous_(std::move(tPieceBreak)) {
    tPieceBreak = std::move(between);
}

PieceBreakScope::~PieceBreakScope() { tPieceBreak = std::move(previous_); }

void PieceBreakScope::take() {
    // A copy: what the hook runs may install scopes of its own on this thread.
    if (const std::function<void()> hook = tPieceBreak) hook();
}

// Every segment's end but the last, where the audio's edge may cut it, closes a sentence; the place
// where a long segment was cut in parts does not.
std::string joinPieces(const std::vector<std::string>& texts, const std::vector<segmentation::Piece>& pieces,
                       double total_seconds, AudioEdges edges, const TranscriptShaper* shaper, std::size_t settledCount,
                       std::size_t* settledLength) {
    std::string text;
    bool opens = !edges.startMayCut || pieces.empty() || pieces.front().start >= kEdgePauseSeconds;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string part = texts[i];
        PiecePlace place{opens, pieces[i].endsInPause};
        if (i + 1 == texts.size() && edges.endMayCut) {
            place.closesSentence = total_seconds - pieces.back().end >= kEdgePauseSeconds;
        }
        if (shaper != nullptr && !part.empty()) {
            part = shaper->shape(part, place);
            opens = place.closesSentence;
        }
        if (!part.empty()) {
            if (!text.empty()) text += " ";
            text += part;
        }
        if (settledLength != nullptr && i + 1 == settledCount) *settledLength = text.size();
    }
    return text;
}

// A segment closes once the quiet after its last voiced frame is long enough to cut it from any speech
// that follows; the open segment at the edge, and every part of it, may still grow, and a long segment
// is cut into parts by its whole length.
std::size_t settledPieces(const std::vector<segmentation::Piece>& pieces, double total_seconds) {
    constexpr double kClosedAfterSeconds = kEdgePauseSeconds + segmentation::kFrameSeconds;
    for (std::size_t n = pieces.size(); n > 0; --n) {
        const segmentation::Piece& piece = pieces[n - 1];
        if (!piece.endsInPause) continue;
        if (n < pieces.size() || total_seconds - piece.end >= kClosedAfterSeconds) return n;
    }
    return 0;
}

std::string decodeOrThrow(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                          const std::optional<std::string>& language, AudioEdges edges, const SegmentMemo* memo,
                          std::string* settled) {
    auto samples = wav_io::readMono16k(path);
    if (!samples) throw ModelFailure(samples.error());
    return decodeSamplesOrThrow(ctx, samples.value(), prompt, language, edges, memo, settled);
}

std::string decodeSamplesOrThrow(DecodeContext& ctx, std::span<const float> samples,
                                 const std::optional<std::string>& prompt, const std::optional<std::string>& language,
                                 AudioEdges edges, const SegmentMemo* memo, std::string* settled,
                                 std::span<const float> lead) {
    if (settled != nullptr) settled->clear();
    DecodeRecord record;
    record.promptChars = hasPrompt(prompt) ? text::codePointCount(*prompt) : 0;
    record.biased = hasPrompt(prompt);
    ctx.recordDecode(record);

    auto loaded = ctx.loadAsr();
    if (!loaded) throw ModelFailure(loaded.error());
    std::shared_ptr<SpeechModel> model = loaded.take();
    TrimOnExit trim(ctx);

    RoutingAdapter* adapter = model->orvelZhde.get();
    auto plain = [&](std::span<const float> piece) {
        auto result = model->transcribe(piece, prompt, language);
        if (!result) throw ModelFailure(result.error());
        return text::trim(result.value().text);
    };

    const std::vector<segmentation::Segment> segments = segmentation::segmentSamples(samples, 16000, lead);
    const double longest = model->longestPieceSeconds();
    const std::vector<segmentation::Piece> pieces = segmentation::piecesOf(
        samples, segments, longest > 0 ? longest : std::numeric_limits<double>::infinity(), 16000, lead);
    std::vector<std::string> texts;
    std::size_t firstDropped = pieces.size();
    if (pieces.size() == 1 && memo == nullptr) {
        // The whole file, silence around the speech included. (With a memo the one segment is
        // decoded as a segment, so that the next window, which holds it again, can reuse it.)
        texts.push_back(plain(samples));
    } else {
        texts = decodePieces(samples, pieces, model->concurrentTranscriptions(), plain, memo, firstDropped);
    }
    std::vector<std::string> routes;
    for (std::string& piece : texts) {
        auto [routed, how] = routePiece([&] { return std::move(piece); }, adapter);
        piece = std::move(routed);
        routes.push_back(std::move(how));
    }
    const double total_seconds = static_cast<double>(samples.size()) / 16000.0;
    // A lone piece decoded as the whole file (silence included) is not what a longer window decodes.
    const bool byPieces = pieces.size() != 1 || memo != nullptr;
    // A piece left out of a dropped decode ends what is vouched for.
    const std::size_t settledCount =
        settled != nullptr && byPieces ? std::min(settledPieces(pieces, total_seconds), firstDropped) : 0;
    std::size_t settledLength = 0;
    std::string text =
        joinPieces(texts, pieces, total_seconds, edges, model->transcriptShaper(), settledCount, &settledLength);
    ctx.recordRoutes(routes);
    if (adapter != nullptr) {
        std::string line = "zhde: ";
        for (std::size_t i = 0; i < routes.size(); ++i) line += (i > 0 ? " " : "") + routes[i];
        ctx.log(line);
    }
    const std::string settledText = text.substr(0, settledLength);
    if (model->writesChinese()) {
        text = recoverLeadIfNeeded(ctx, *model, samples, prompt, text);
        text = recoverTailIfNeeded(ctx, *model, samples, prompt, text);
    }
    text = strip_context_leak(text, prompt);
    // The re-checks work on the whole text; an opening they changed is not vouched for.
    if (settled != nullptr && text.starts_with(settledText)) *settled = settledText;
    return text;
}

ModelResult<std::string> decode(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                const std::optional<std::string>& language, AudioEdges edges, const SegmentMemo* memo) {
    try {
        return decodeOrThrow(ctx, path, prompt, language, edges, memo);
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

}  // namespace orvel::engine::decoding
