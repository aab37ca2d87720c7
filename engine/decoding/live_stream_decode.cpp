#include "engine/decoding/live_stream_decode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <limits>

#include "app/text/unicode_text.h"
#include "engine/decoding/context_leak.h"
#include "engine/decoding/segmentation.h"
#include "engine/stream_session/pcm.h"

namespace orvel::engine::decoding {
namespace {

constexpr std::size_t kFrameSamples = 320;  // the 20 ms frames of the segmentation

// The piece a word belongs to by its middle: the piece that holds it, else the nearer of the two
// around it (a word's frames may reach past a segment's padding).
std::size_t pieceOf(const std::vector<segmentation::Piece>& pieces, double at) {
    std::size_t i = 0;
    while (i < pieces.size() && at >= pieces[i].end) ++i;
    if (i == pieces.size()) return pieces.size() - 1;
    if (i > 0 && at < pieces[i].start && at - pieces[i - 1].end < pieces[i].start - at) return i - 1;
    return i;
}

}  // namespace

bool LiveStreamDecode::catchUp(DecodeContext& ctx, const stream_session::StreamSession& session) {
    std::lock_guard lock(mutex_);
    return catchUpLocked(ctx, session, false);
}

bool LiveStreamDecode::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::shared_ptr<SpeechModel> LiveStreamDecode::heardBy() const {
    std::lock_guard lock(mutex_);
    return failed_ ? nullptr : model_.lock();
}

void LiveStreamDecode::fail(DecodeContext& ctx, const std::string& what) {
    failed_ = true;
    decoder_.reset();
    model_.reset();
    ctx.log("orvel-live: " + what + "; windows are decoded by segments");
}

bool LiveStreamDecode::catchUpLocked(DecodeContext& ctx, const stream_session::StreamSession& session, bool make) {
    if (failed_) return false;
    if (!decoder_) {
        if (!make) return false;
        auto loaded = ctx.loadAsr();
        if (!loaded) {
            fail(ctx, "no model: " + loaded.error().message);
            return false;
        }
        try {
            decoder_ = loaded.value()->liveDecoder();
            if (decoder_) model_ = loaded.value();
        } catch (const std::exception& error) {
            fail(ctx, error.what());
            return false;
        }
        if (!decoder_) {
            failed_ = true;  // a recogniser without live decoding: quietly the segment road
            return false;
        }
    }
    const std::vector<float> fresh = session.audio_from(static_cast<std::int64_t>(audio_.size()));
    audio_.insert(audio_.end(), fresh.begin(), fresh.end());
    try {
        for (; scanned_ + kFrameSamples <= audio_.size(); scanned_ += kFrameSamples) {
            const std::size_t frameEnd = scanned_ + kFrameSamples;
            const bool voiced = voicing_.push(audio_.data() + scanned_, kFrameSamples);
            // A click does not start an utterance nor hold one open; a run that may still be one
            // neither ends an utterance yet.
            const auto speech = speechFrames_.push(voiced);
            if (!inUtterance_) {
                if (!speech) continue;
                const std::size_t onset = speech->first * kFrameSamples;
                utteranceStart_ = std::max(handledEnd_, onset >= kLeadSamples ? onset - kLeadSamples : 0);
                fed_ = utteranceStart_;
                inUtterance_ = true;
                started_ = false;
                voicedEnd_ = speech->end * kFrameSamples;
                continue;
            }
            if (speech) {
                voicedEnd_ = speech->end * kFrameSamples;
                continue;
            }
            if (voiced) continue;
            const std::size_t quiet = frameEnd - voicedEnd_;
            // Once in a short stream, an utterance ends at a gap after 3 s instead of 15, so its first
            // part commits before the release.
            const bool shortStream = frameEnd < kShortStreamSamples && !shortCut_;
            const bool longOne =
                frameEnd - utteranceStart_ >= (shortStream ? kShortStreamUtteranceSamples : kLongUtteranceSamples);
            if (quiet >= kPauseSamples || (longOne && quiet >= kGapSamples)) {
                if (shortStream && quiet < kPauseSamples) shortCut_ = true;
                feedThrough(frameEnd, true);
                endUtterance();
                handledEnd_ = frameEnd;
            }
        }
        if (inUtterance_) feedThrough(scanned_, false);
    } catch (const std::exception& error) {
        fail(ctx, error.what());
        return false;
    }
    return true;
}

void LiveStreamDecode::feedThrough(std::size_t end, bool ending) {
    if (!started_) {
        const std::size_t openingEnd = std::min(end, utteranceStart_ + kOpeningSamples);
        if (!ending && openingEnd < utteranceStart_ + kOpeningSamples) return;
        decoder_->startUtterance(std::span<const float>(audio_).subspan(utteranceStart_, openingEnd - utteranceStart_));
        started_ = true;
    }
    if (end <= fed_) return;
    decoder_->feed(std::span<const float>(audio_).subspan(fed_, end - fed_));
    fed_ = end;
}

void LiveStreamDecode::endUtterance() {
    inUtterance_ = false;
    for (TimedWord& word : decoder_->endUtterance()) {
        closed_.push_back({std::move(word.text), utteranceStart_ + word.start, utteranceStart_ + word.end, false});
    }
}

std::optional<std::vector<StreamWord>> LiveStreamDecode::words(DecodeContext& ctx,
                                                               const stream_session::StreamSession& session,
                                                               bool finish) {
    std::lock_guard lock(mutex_);
    if (!catchUpLocked(ctx, session, true)) return std::nullopt;
    try {
        if (finish && inUtterance_) {
            feedThrough(audio_.size(), true);  // with the last part of a frame
            endUtterance();
            handledEnd_ = audio_.size();
        }
        std::vector<StreamWord> heard = closed_;
        if (inUtterance_ && started_) {
            const bool held =
                audio_.size() < kShortStreamSamples && audio_.size() - utteranceStart_ < kHeldUtteranceSamples;
            for (TimedWord& word : decoder_->words()) {
                heard.push_back(
                    {std::move(word.text), utteranceStart_ + word.start, utteranceStart_ + word.end, true, held});
            }
        }
        return heard;
    } catch (const std::exception& error) {
        fail(ctx, error.what());
        return std::nullopt;
    }
}

std::vector<std::string> LiveStreamDecode::heardWords() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> heard;
    for (const StreamWord& word : closed_) heard.push_back(word.text);
    if (decoder_ && inUtterance_ && started_) {
        try {
            for (TimedWord& word : decoder_->words()) heard.push_back(std::move(word.text));
        } catch (const std::exception&) {
            // A recogniser that fails here has heard no more than its ended utterances.
        }
    }
    return heard;
}

namespace {

// The word as compared: lower case, without the punctuation a transcript's shaping puts around it.
std::string plainWord(std::string_view word) {
    std::string plain;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '\'') plain.push_back(static_cast<char>(std::tolower(u)));
    }
    return plain;
}

}  // namespace

std::size_t wordsLeftOut(const std::vector<std::string>& heard, std::string_view text) {
    std::vector<std::string> ref, hyp;
    for (const std::string& word : heard) {
        if (std::string plain = plainWord(word); !plain.empty()) ref.push_back(std::move(plain));
    }
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find_first_of(" \t\n", at), text.size());
        if (std::string plain = plainWord(text.substr(at, end - at)); !plain.empty()) hyp.push_back(std::move(plain));
        at = end + 1;
    }
    // Fewest edits first, then fewest words left out among them.
    struct Cell {
        std::size_t edits = 0, leftOut = 0;
        bool operator<(const Cell& other) const {
            return edits != other.edits ? edits < other.edits : leftOut < other.leftOut;
        }
    };
    std::vector<Cell> row(hyp.size() + 1), next(hyp.size() + 1);
    for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = {j, 0};
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        next[0] = {i, i};
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const Cell diagonal{row[j - 1].edits + (ref[i - 1] == hyp[j - 1] ? 0 : 1), row[j - 1].leftOut};
            const Cell leftOut{row[j].edits + 1, row[j].leftOut + 1};
            const Cell added{next[j - 1].edits + 1, next[j - 1].leftOut};
            next[j] = std::min({diagonal, leftOut, added});
        }
        std::swap(row, next);
    }
    return row[hyp.size()].leftOut;
}

bool finalLostHeardWords(const std::vector<std::string>& heard, std::string_view text) {
    const std::size_t lost = wordsLeftOut(heard, text);
    return lost >= kLostWordsLeast && lost * 10 > heard.size();
}

std::string textOfLiveWindow(DecodeContext& ctx, SpeechModel& model, std::span<const float> samples,
                             std::size_t windowStart, const std::vector<StreamWord>& words, const SegmentMemo& memo,
                             bool finalWindow, const std::optional<std::string>& prompt, AudioEdges edges,
                             std::string* settled, std::span<const float> lead, std::vector<std::size_t>* wordEnds) {
    if (settled != nullptr) settled->clear();
    if (wordEnds != nullptr) wordEnds->clear();
    DecodeRecord record;
    record.biased = prompt.has_value() && !prompt->empty();
    record.promptChars = record.biased ? text::codePointCount(*prompt) : 0;
    ctx.recordDecode(record);

    const std::vector<segmentation::Piece> pieces =
        segmentation::piecesOf(samples, segmentation::segmentSamples(samples, stream_session::SAMPLE_RATE, lead),
                               std::numeric_limits<double>::infinity(), stream_session::SAMPLE_RATE, lead);
    const double total_seconds = static_cast<double>(samples.size()) / stream_session::SAMPLE_RATE;
    // A sentence a pause has closed is decoded whole, once, as the whole-file decode does, when more
    // speech follows it (the window's time is spent while the speaker goes on). The last one is read
    // from the words its utterance's end heard (with the recogniser's second search, as well as a
    // whole decode hears them), unless a window has decoded it whole already: a release never waits
    // for a decode: at the final window a sentence no window has decoded whole yet is read from its
    // ended utterance's words too (on a busy machine the windows fall behind, and the sentences left
    // to decode were all but the whole recording's).
    const std::size_t closed = settledPieces(pieces, total_seconds);
    std::vector<char> whole(pieces.size(), 0);
    for (std::size_t i = 0; i < closed && i < pieces.size(); ++i) {
        const double length = pieces[i].end - pieces[i].start;
        if (i + 1 < pieces.size() && !finalWindow) {
            whole[i] = length <= segmentation::kLongestPieceSeconds;
        } else {
            whole[i] = memo.recall(segmentation::sliceOf(samples, pieces[i].start, pieces[i].end)).has_value();
        }
    }
    std::vector<std::string> texts(pieces.size());
    std::vector<char> running(pieces.size(), 0);  // holds words of an utterance still running
    std::size_t firstOpen = pieces.size();
    if (!pieces.empty()) {
        const std::size_t windowEnd = windowStart + samples.size();
        for (const StreamWord& word : words) {
            const std::size_t middle = (word.start + word.end) / 2;
            if (middle < windowStart || middle >= windowEnd) continue;
            const std::size_t i =
                pieceOf(pieces, static_cast<double>(middle - windowStart) / stream_session::SAMPLE_RATE);
            // A sentence decoded whole holds the words heard in it, however it spells them.
            if (wordEnds != nullptr && (whole[i] || !word.held || finalWindow)) wordEnds->push_back(word.end);
            if (whole[i]) continue;
            if (word.open) running[i] = 1;
            if (word.held && !finalWindow) {
                firstOpen = std::min(firstOpen, i);
                continue;
            }
            if (!texts[i].empty()) texts[i] += " ";
            texts[i] += word.text;
            if (word.open) firstOpen = std::min(firstOpen, i);
        }
    }
    // A closed sentence read from its ended utterance's words keeps that text in every later window:
    // the window may commit it as it is, and a whole decode that heard it otherwise would contradict
    // committed text, which the commit rule can only re-align by guessing where the words lie.
    for (std::size_t i = 0; i < closed && i < pieces.size(); ++i) {
        if (whole[i] || running[i] || texts[i].empty()) continue;
        const auto slice = segmentation::sliceOf(samples, pieces[i].start, pieces[i].end);
        (memo.keep ? memo.keep : memo.remember)(slice, texts[i]);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!whole[i]) continue;
        const auto slice = segmentation::sliceOf(samples, pieces[i].start, pieces[i].end);
        if (auto known = memo.recall(slice)) {
            texts[i] = std::move(*known);
            continue;
        }
        // A stream ended meanwhile: its final reads the rest, and no one waits for this window's text.
        if (memo.dropped && memo.dropped()) continue;
        auto result = model.transcribe(slice, prompt, std::nullopt);
        if (!result) throw ModelFailure(result.error());
        texts[i] = text::trim(result.value().text);
        memo.remember(slice, texts[i]);
    }
    // Only words of ended utterances are final: a segment that holds words still being decided is not
    // settled, whatever its pause says; nor is a last sentence read live, whose whole decode may come.
    const std::size_t settledCount = settled != nullptr && !pieces.empty()
                                         ? std::min({closed, firstOpen, pieces.size() - (whole.back() ? 0 : 1)})
                                         : 0;
    std::size_t settledLength = 0;
    std::string text =
        joinPieces(texts, pieces, total_seconds, edges, model.transcriptShaper(), settledCount, &settledLength);
    ctx.recordRoutes(std::vector<std::string>(pieces.size(), kPlainRoute));
    const std::string settledText = text.substr(0, settledLength);
    text = strip_context_leak(text, prompt);
    if (settled != nullptr && text.starts_with(settledText)) *settled = settledText;
    return text;
}

}  // namespace orvel::engine::decoding
