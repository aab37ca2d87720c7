#include "engine/stream_session/stream_session.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/char_classes.h"
#include "engine/stream_session/internal/heard_overlap.h"
#include "engine/stream_session/internal/overlap_stitching.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/internal/prefix_cut.h"

namespace orvel::engine::stream_session {
using text::toU32;
using text::toUtf8;

namespace {

std::size_t lengthWithoutTrailingWhitespace(const Units& units) {
    std::size_t edge = units.size();
    while (edge > 0 && isWhitespaceUnit(units[edge - 1])) --edge;
    return edge;
}

bool startsWith(const Units& units, const Units& prefix) {
    return prefix.size() <= units.size() && std::equal(prefix.begin(), prefix.end(), units.begin());
}

std::string commitLine(std::size_t agreed, std::size_t held, std::size_t boundary, std::size_t pushed) {
    return "commit: agreed=" + std::to_string(agreed) + " held=" + std::to_string(held) +
           " boundary=" + std::to_string(boundary) + " pushed=" + std::to_string(pushed);
}

}  // namespace

StreamSession::StreamSession(std::optional<std::string> context, const StreamSettings& settings, LogSink log)
    : context_(std::move(context)), settings_(settings), log_(log ? std::move(log) : LogSink(engine_log)) {}

bool StreamSession::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void StreamSession::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool StreamSession::head_verdict_declined() const {
    std::lock_guard lock(mutex_);
    return head_verdict_declined_;
}

void StreamSession::setHeadVerdictDeclined(bool declined) {
    std::lock_guard lock(mutex_);
    head_verdict_declined_ = declined;
}

void StreamSession::add_samples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    appendSamples(samples);
}

void StreamSession::appendSamples(std::span<const float> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // Whole frames on the stream's grid, where the engine's segmentation of every window measures them.
    // Clicks in a pause are not speech: the pause still closes the segment, and holds no words.
    for (; framesScanned_ + kSlideGridSamples <= samples_.size(); framesScanned_ += kSlideGridSamples) {
        const auto speech = speechFrames_.push(voicing_.push(samples_.data() + framesScanned_, kSlideGridSamples));
        if (!speech) continue;
        const std::size_t from = speech->first * static_cast<std::size_t>(kSlideGridSamples);
        if (from >= voicedEnd_ + kPauseClosesSegmentSamples) pauses_.push_back({voicedEnd_, from});
        voicedEnd_ = std::max(voicedEnd_, speech->end * static_cast<std::size_t>(kSlideGridSamples));
    }
}

double StreamSession::speechClock(std::size_t sample) const {
    double quiet = 0.0;
    auto count = [&](std::size_t start, std::size_t end) {
        if (sample > start) quiet += static_cast<double>(std::min(sample, end) - start);
    };
    for (const QuietStretch& pause : pauses_) {
        if (pause.start >= sample) break;
        count(pause.start, pause.end);
    }
    if (samples_.size() - voicedEnd_ >= kPauseClosesSegmentSamples) count(voicedEnd_, samples_.size());
    return static_cast<double>(sample) - quiet;
}

std::size_t StreamSession::sampleAtSpeechClock(double clock) const {
    // The earliest sample at that much speech: a text that ends before a pause ends where its speech does.
    std::size_t at = 0;
    double reached = 0.0;
    auto speechUpTo = [&](std::size_t start) {
        const double stretch = static_cast<double>(start - at);
        if (clock <= reached + stretch) return true;
        reached += stretch;
        return false;
    };
    for (const QuietStretch& pause : pauses_) {
        if (speechUpTo(pause.start)) break;
        at = pause.end;
    }
    return std::min(samples_.size(), at + static_cast<std::size_t>(std::lround(std::max(0.0, clock - reached))));
}

std::size_t StreamSession::sampleAtShare(DecodedSpan span, double share) const {
    const double from = speechClock(span.start);
    const double to = speechClock(span.end);
    share = std::clamp(share, 0.0, 1.0);
    // A span with no speech measured in it (audio too faint for the frame measure) is placed by its length.
    if (to <= from)
        return span.start + static_cast<std::size_t>(std::floor(share * static_cast<double>(span.end - span.start)));
    return std::clamp(sampleAtSpeechClock(from + share * (to - from)), span.start, span.end);
}

std::size_t StreamSession::sampleAtShare(DecodedSpan span, double share,
                                         const std::vector<std::size_t>& wordEnds) const {
    const std::size_t estimate = sampleAtShare(span, share);
    std::vector<std::size_t> inSpan;
    for (const std::size_t end : wordEnds) {
        if (end > span.start && end <= span.end) inSpan.push_back(end);
    }
    if (inSpan.empty()) return estimate;
    const auto words =
        static_cast<std::size_t>(std::ceil(std::clamp(share, 0.0, 1.0) * static_cast<double>(inSpan.size())));
    const std::size_t end = words == 0 ? span.start : inSpan[std::min(words, inSpan.size()) - 1];
    return std::min(estimate, end);
}

std::size_t StreamSession::total_samples() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

double StreamSession::total_seconds() const {
    std::lock_guard lock(mutex_);
    return static_cast<double>(samples_.size()) / SAMPLE_RATE;
}

double StreamSession::window_seconds() const {
    std::lock_guard lock(mutex_);
    return windowSecondsLocked();
}

double StreamSession::windowSecondsLocked() const {
    return static_cast<double>(samples_.size() - windowStart_) / SAMPLE_RATE;
}

bool StreamSession::due() const {
    std::lock_guard lock(mutex_);
    return dueLocked();
}

bool StreamSession::dueLocked() const {
    const double fresh = static_cast<double>(samples_.size() - decodedThrough_);
    const double floorSeconds =
        awaitingFirstCommitLocked() ? settings_.partialMinNewSecondsFirst : settings_.partialMinNewSeconds;
    if (fresh >= floorSeconds * SAMPLE_RATE) return true;
    // A pause has closed a segment since the last window was cut, which still held it open.
    return settings_.decodeWhenAPauseClosesSpeech && voicedEnd_ > 0 &&
           samples_.size() >= voicedEnd_ + kPauseClosesSegmentSamples &&
           decodedThrough_ < voicedEnd_ + kPauseClosesSegmentSamples;
}

std::optional<std::string> StreamSession::segmentText(std::uint64_t digest) const {
    std::lock_guard lock(mutex_);
    const auto it = segmentMemo_.find(digest);
    if (it == segmentMemo_.end()) return std::nullopt;
    return it->second;
}

void StreamSession::rememberSegmentText(std::uint64_t digest, std::string text) {
    std::lock_guard lock(mutex_);
    // A stream that outgrows the memo starts it afresh; only its newest segments are asked for again.
    if (segmentMemo_.size() >= kSegmentMemoCapacity) segmentMemo_.clear();
    segmentMemo_[digest] = std::move(text);
}

std::vector<float> StreamSession::window() {
    std::lock_guard lock(mutex_);
    return windowLocked();
}

std::vector<float> StreamSession::window(std::size_t& windowStart) {
    std::lock_guard lock(mutex_);
    windowStart = windowStart_;
    return windowLocked();
}

std::vector<float> StreamSession::windowLocked() {
    decodedThrough_ = samples_.size();
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(windowStart_), samples_.end());
}

bool StreamSession::has_undecoded_audio() const {
    std::lock_guard lock(mutex_);
    return samples_.size() > decodedThrough_;
}

bool StreamSession::needsFinalDecode() {
    std::unique_lock lock(mutex_);
    observed_.wait(lock, [&] { return observedTickets_ == nextTicket_; });
    return samples_.size() > decodedThrough_ || windowTextMissing_;
}

bool StreamSession::awaiting_first_commit() const {
    std::lock_guard lock(mutex_);
    return awaitingFirstCommitLocked();
}

bool StreamSession::awaitingFirstCommitLocked() const { return base_.empty() && windowCommitted_.empty(); }

std::vector<float> StreamSession::audio_from(std::int64_t sampleIndex) const {
    std::lock_guard lock(mutex_);
    const std::size_t from =
        std::min(static_cast<std::size_t>(std::max<std::int64_t>(0, sampleIndex)), samples_.size());
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
}

std::vector<float> StreamSession::floorLead(std::size_t sample) const {
    std::lock_guard lock(mutex_);
    const std::size_t end = std::min(sample, samples_.size());
    const std::size_t reach = kFloorFrames * static_cast<std::size_t>(kSlideGridSamples);
    const std::size_t from = end > reach ? end - reach : 0;
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from),
                              samples_.begin() + static_cast<std::ptrdiff_t>(end));
}

AudioPostReply StreamSession::postAudio(std::span<const float> samples, bool priorityBusy, const WindowDecode& decode) {
    std::unique_lock lock(mutex_);
    appendSamples(samples);
    if (closed_ || priorityBusy || !dueLocked()) {
        return {toUtf8(committedLocked()), toUtf8(lastPartial_), false, false, {}};
    }
    const std::uint64_t ticket = nextTicket_++;
    std::future<std::optional<std::string>> pending;
    DecodedSpan span;
    std::string failure;
    // Whether the window's job has begun (guarded by mutex_): once it has, its post waits for it.
    auto begun = std::make_shared<bool>(false);
    auto begin = [this, begun] {
        std::lock_guard guard(mutex_);
        if (closed_) return false;
        *begun = true;
        return true;
    };
    try {
        // Submitted while still locked: windows reach the decode worker in the order they were cut.
        span = DecodedSpan{windowStart_, samples_.size()};
        pending = decode(windowLocked(), span.start, begin);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "window decode could not be submitted";
    }

    lock.unlock();

    // The decode's answer, or a close before it began (seen within kCloseLookMs).
    bool gaveUp = false;
    if (failure.empty()) {
        while (pending.wait_for(std::chrono::milliseconds(kCloseLookMs)) != std::future_status::ready) {
            std::lock_guard guard(mutex_);
            if (closed_ && !*begun) {
                gaveUp = true;
                break;
            }
        }
    }

    std::optional<std::string> text;
    if (failure.empty() && !gaveUp) {
        try {
            text = pending.get();
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "window decode failed";
        }
    }

    lock.lock();
    // Decodes are observed in the order their windows were cut, whatever order the waits end in.
    observed_.wait(lock, [&] { return observedTickets_ == ticket; });
    // The turn passes on however this post ends, so one failure never stalls the posts behind it.
    struct PassTurn {
        StreamSession& session;
        std::unique_lock<std::mutex>& lock;
        ~PassTurn() {
            ++session.observedTickets_;
            lock.unlock();
            session.observed_.notify_all();
        }
    } passTurn{*this, lock};
    // A window observed with text covers all audio before it; one without leaves the end to decode it.
    windowTextMissing_ = !failure.empty() || !text;
    if (!failure.empty()) return {toUtf8(committedLocked()), toUtf8(lastPartial_), false, true, failure};
    if (!text) return {toUtf8(committedLocked()), toUtf8(lastPartial_), false, false, {}};
    // Joined by the audio this window was cut from, whatever slides the rounds before it made.
    StreamText observed = observeLocked(toU32(*text), std::nullopt, span);
    return {std::move(observed.committed), std::move(observed.partial), true, false, {}};
}

void StreamSession::note_raw_decode(std::string text, TokenIds tokens) {
    std::u32string decoded = toU32(text);
    std::lock_guard lock(mutex_);
    rawDecode_ = RawDecode{std::move(decoded), std::move(tokens)};
}

void StreamSession::noteSettled(std::string text, std::string settled) {
    std::u32string decoded = toU32(text);
    std::u32string opening = toU32(settled);
    std::lock_guard lock(mutex_);
    // Kept until observed: the worker may note the next window before this one's round.
    settledNotes_.emplace_back(std::move(decoded), std::move(opening));
    while (settledNotes_.size() > 8) settledNotes_.pop_front();
}

std::size_t StreamSession::settledUnits(std::u32string_view text, const Units& units, const Units& newUnits,
                                        DecodedSpan span) {
    std::optional<std::u32string> settled;
    for (auto it = settledNotes_.begin(); it != settledNotes_.end(); ++it) {
        if (it->first != text) continue;
        settled = std::move(it->second);
        settledNotes_.erase(settledNotes_.begin(), std::next(it));
        break;
    }
    if (!settled || settled->empty()) return 0;
    const Units opening = split_units(*settled);
    if (opening.size() > units.size() || !std::equal(opening.begin(), opening.end(), units.begin())) return 0;
    // The opening counted in the decode as joined onto the committed text of earlier windows.
    const Units kept = keptAfterBase(units, span);
    if (kept.size() > newUnits.size() ||
        !std::equal(kept.begin(), kept.end(), newUnits.end() - static_cast<std::ptrdiff_t>(kept.size()))) {
        return 0;
    }
    const std::size_t overlap = units.size() - kept.size();
    const std::size_t seam = newUnits.size() - kept.size();
    return opening.size() > overlap ? seam + opening.size() - overlap : 0;
}

void StreamSession::noteWordEnds(std::string text, std::vector<std::size_t> ends) {
    std::u32string decoded = toU32(text);
    std::lock_guard lock(mutex_);
    // Kept until observed, as a settled opening is.
    wordEndNotes_.emplace_back(std::move(decoded), std::move(ends));
    while (wordEndNotes_.size() > 8) wordEndNotes_.pop_front();
}

std::optional<ForcedPrefix> StreamSession::forced_prefix() const {
    std::lock_guard lock(mutex_);
    return forced_;
}

StreamText StreamSession::observe(std::string_view text, std::optional<int> lag) {
    const std::u32string decoded = toU32(text);
    std::lock_guard lock(mutex_);
    return observeLocked(decoded, lag, currentSpanLocked());
}

std::string StreamSession::finalize(std::string_view text) {
    const std::u32string decoded = toU32(text);
    std::unique_lock lock(mutex_);
    // The final decode comes after every window already cut; their rounds are observed first.
    observed_.wait(lock, [&] { return observedTickets_ == nextTicket_; });
    const StreamText result = observeLocked(decoded, 0, currentSpanLocked());
    return result.committed + result.partial;
}

std::string StreamSession::committed() const {
    std::lock_guard lock(mutex_);
    return toUtf8(committedLocked());
}

std::string StreamSession::partial() const {
    std::lock_guard lock(mutex_);
    return toUtf8(lastPartial_);
}

std::u32string StreamSession::committedLocked() const { return base_ + joinUnits(windowCommitted_); }

StreamSession::DecodedSpan StreamSession::currentSpanLocked() const { return {windowStart_, samples_.size()}; }

double StreamSession::committedUnitsAt(std::size_t sample) const {
    const auto after = std::upper_bound(heard_.begin(), heard_.end(), sample,
                                        [](std::size_t s, const HeardMark& m) { return s < m.sample; });
    if (after == heard_.end()) return static_cast<double>(heard_.back().units);
    const HeardMark& a = *std::prev(after);  // heard_ opens at sample 0, so `after` is never the first
    const HeardMark& b = *after;
    // Between two marks the words lie in the speech, not in a pause between them.
    const double from = speechClock(a.sample), to = speechClock(b.sample);
    const double t = to > from ? (speechClock(sample) - from) / (to - from)
                               : static_cast<double>(sample - a.sample) / static_cast<double>(b.sample - a.sample);
    return static_cast<double>(a.units) + std::clamp(t, 0.0, 1.0) * static_cast<double>(b.units - a.units);
}

std::size_t StreamSession::sampleOfCommittedUnits(std::size_t units) const {
    const auto reach = std::lower_bound(heard_.begin(), heard_.end(), units,
                                        [](const HeardMark& m, std::size_t u) { return m.units < u; });
    if (reach == heard_.end()) return heard_.back().sample;
    if (reach == heard_.begin()) return reach->sample;
    const HeardMark& a = *std::prev(reach);
    const HeardMark& b = *reach;
    const double t = static_cast<double>(units - a.units) / static_cast<double>(b.units - a.units);
    return sampleAtShare({a.sample, b.sample}, t);
}

Units StreamSession::keptAfterBase(const Units& units, DecodedSpan span) const {
    const Units base = split_units(base_);
    // Without audio to place the words (a decode told of no samples) only the units can say it.
    if (base.empty() || span.end <= span.start) return strip_overlap(base, units, settings_);
    const std::size_t baseUnits = speechOnly(base).units.size();
    const double before = std::min(committedUnitsAt(span.start), static_cast<double>(baseUnits));
    const std::size_t baseEnd = std::max(sampleOfCommittedUnits(baseUnits), span.start);
    HeardAgain heard;
    heard.units = static_cast<double>(baseUnits) - before;
    // The share of the window's speech after the base's: a pause holds no words of either.
    const double speech = speechClock(span.end) - speechClock(span.start);
    heard.beyondShare = speech > 0.0 ? (speechClock(span.end) - speechClock(std::min(baseEnd, span.end))) / speech
                                     : static_cast<double>(span.end - std::min(baseEnd, span.end)) /
                                           static_cast<double>(span.end - span.start);
    return strip_heard_overlap(base, units, heard, settings_);
}

Units StreamSession::joinAfterBase(const Units& units, DecodedSpan span) const {
    const Units base = split_units(base_);
    Units kept = keptAfterBase(units, span);
    Units joined = seamPrefix(base, units, kept);
    joined.insert(joined.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return joined;
}

void StreamSession::noteHeard(const Units& units, std::size_t uncommittedUnits, DecodedSpan span,
                              const std::vector<std::size_t>& wordEnds) {
    if (span.end <= span.start) return;
    const std::size_t committedUnits = speechOnly(split_units(committedLocked())).units.size();
    if (committedUnits <= heard_.back().units) return;
    const std::size_t all = speechOnly(units).units.size();
    if (all == 0) return;
    // The decode's committed opening ends where its uncommitted tail, a tail of the decode, begins.
    const std::size_t edge = units.size() - std::min(uncommittedUnits, units.size());
    const std::size_t heardUnits =
        speechOnly(Units(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(edge))).units.size();
    const double share = static_cast<double>(heardUnits) / static_cast<double>(all);
    // Words are spread over the span's speech, not its pauses: a sentence followed by a long pause
    // ends where its speech ends.
    const std::size_t sample = sampleAtShare(span, share, wordEnds);
    heard_.push_back(HeardMark{std::max(sample, heard_.back().sample), committedUnits});
}

StreamText StreamSession::observeLocked(std::u32string_view text, std::optional<int> lag, DecodedSpan span) {
    const long hold = lag ? *lag : settings_.commitLagUnits;
    const int slidesBefore = slides_;
    const Units units = split_units(text);
    Units newUnits = joinAfterBase(units, span);
    Units shown = windowCommitted_;
    std::size_t settled = settledUnits(text, units, newUnits, span);
    std::vector<std::size_t> wordEnds;
    for (auto it = wordEndNotes_.begin(); it != wordEndNotes_.end(); ++it) {
        if (it->first != text) continue;
        wordEnds = std::move(it->second);
        wordEndNotes_.erase(wordEndNotes_.begin(), std::next(it));
        break;
    }

    // A decode that contradicts what this window already committed: re-align it after the committed
    // text, or slide the window when no trustworthy place is found. Committed text is never rewritten.
    if (common_prefix_len(shown, newUnits) < std::min(shown.size(), newUnits.size())) {
        settled = 0;  // only agreement vouches for a decode that had to be re-aligned
        std::optional<std::size_t> prefixCut;
        if (windowStart_ == 0) prefixCut = prefixOverlapCut(split_units(committedLocked()), units);
        // A decode from the stream's first sample holds the committed speech however it heard it:
        // sliding would put all of it after the committed text again.
        if (!prefixCut && windowStart_ == 0) {
            prefixCut = prefixOverlapCut(split_units(committedLocked()), units, true);
        }
        if (prefixCut) {
            // The committed text may already end with the space the decode puts before its next word.
            std::size_t from = *prefixCut;
            const std::u32string committedNow = committedLocked();
            if (!committedNow.empty() && isWhitespaceUnit(std::u32string_view(&committedNow.back(), 1))) {
                while (from < units.size() && isWhitespaceUnit(units[from])) ++from;
            } else if (!committedNow.empty() && from > 0 && from < units.size() && isWhitespaceUnit(units[from - 1]) &&
                       !isWhitespaceUnit(units[from])) {
                --from;  // the decode's blank between the committed text and its rest: no "Friday.Please"
            }
            newUnits = shown;
            newUnits.insert(newUnits.end(), units.begin() + static_cast<std::ptrdiff_t>(from), units.end());
        } else {
            slide(committedLocked(), static_cast<double>(shown.size()) / static_cast<double>(newUnits.size()),
                  wordEnds);
            newUnits = joinAfterBase(units, span);
            shown = windowCommitted_;
        }
    }

    const std::u32string anchorText = base_ + joinUnits(shown);
    const std::u32string newText = joinUnits(newUnits);
    const auto anchorScript = dominantScript(anchorText, settings_);
    const auto newScript = dominantScript(newText, settings_);
    bool scriptFlip = anchorScript && newScript && *anchorScript != *newScript;
    logScriptMix(anchorText, newText, anchorScript, newScript, scriptFlip, log_);

    // Head guard: a Chinese speaker's opening that comes back in Latin letters waits for more audio.
    if (settings_.headGuardOn && (!lag || *lag != 0) && awaitingFirstCommitLocked() && newScript == Script::latin &&
        windowSecondsLocked() < settings_.headLatinMinSeconds) {
        scriptFlip = true;
    }

    history_.push_back(newUnits);
    while (history_.size() > static_cast<std::size_t>(std::max(settings_.agreementN, 1)))
        history_.erase(history_.begin());

    std::size_t agreed = 0;
    std::size_t held = 0;
    std::size_t boundary = 0;
    std::size_t pushed = 0;
    std::size_t commitN = 0;
    if (startsWith(newUnits, shown)) {
        if (history_.size() >= static_cast<std::size_t>(settings_.agreementN)) {
            agreed = newUnits.size();
            for (std::size_t i = 0; i + 1 < history_.size(); ++i) {
                agreed = std::min(agreed, common_prefix_len(history_[i], newUnits));
            }
        }
        held = std::min<long>(static_cast<long>(agreed), std::max<long>(0, static_cast<long>(newUnits.size()) - hold));
        const long edge = static_cast<long>(lengthWithoutTrailingWhitespace(newUnits));
        long boundaryLimit = std::min<long>(static_cast<long>(agreed), std::max<long>(0, edge - 1));
        if (settings_.edgeBornMarkWaitsForTheHold) {
            // A mark that ended an older decode may only be the speaker pausing mid-clause.
            for (std::size_t i = 0; i + 1 < history_.size(); ++i) {
                const long olderEdge = static_cast<long>(lengthWithoutTrailingWhitespace(history_[i]));
                boundaryLimit = std::min(boundaryLimit, std::max<long>(0, olderEdge - 1));
            }
        }
        boundary = lastBoundaryEnd(newUnits, boundaryLimit);
        // Text of closed speech segments needs neither a second decode nor the lag: no later decode
        // changes it.
        agreed = std::max({held, boundary, std::min(settled, newUnits.size())});
        commitN = scriptFlip ? shown.size() : std::max(shown.size(), agreed);
        windowCommitted_.assign(newUnits.begin(), newUnits.begin() + static_cast<std::ptrdiff_t>(commitN));
        pushed = commitN - shown.size();
    } else {
        commitN = common_prefix_len(shown, newUnits);
    }

    ++commitRound_;
    if (pushed > 0 || commitRound_ % COMMIT_LOG_EVERY_ROUNDS == 0) log_(commitLine(agreed, held, boundary, pushed));

    std::u32string committed = committedLocked();
    std::u32string partial = joinUnits(newUnits, commitN, newUnits.size());
    noteHeard(units, newUnits.size() - std::min(commitN, newUnits.size()), span, wordEnds);

    const double windowLength = windowSecondsLocked();
    if (windowLength > settings_.window_seconds) {
        if (!windowCommitted_.empty()) {
            const double covered =
                newUnits.empty() ? 0.0
                                 : static_cast<double>(windowCommitted_.size()) / static_cast<double>(newUnits.size());
            slide(committed, covered, wordEnds);
        } else if (windowLength > 2 * settings_.window_seconds) {
            // Nothing committed in a whole double window: commit what the decode holds, keep the window bounded.
            windowCommitted_ = newUnits;
            committed = base_ + newText;
            partial.clear();
            noteHeard(units, 0, span, wordEnds);
            slide(committed, 1.0, wordEnds);
        }
    }

    lastPartial_ = partial;
    rememberForcedPrefix(text, units, newUnits, slidesBefore, span);
    return {toUtf8(committed), toUtf8(partial)};
}

void StreamSession::slide(const std::u32string& committed, double covered, const std::vector<std::size_t>& wordEnds) {
    const std::size_t previousStart = windowStart_;
    base_ = committed;
    windowCommitted_.clear();
    history_.clear();
    ++slides_;
    forced_.reset();
    // Where the committed share of the window's speech ends.
    const auto boundary = static_cast<long long>(sampleAtShare({windowStart_, samples_.size()}, covered, wordEnds));
    // The keep is of speech: a pause before the boundary would otherwise leave the words before it,
    // still uncommitted, out of every later window.
    // (Audio with no speech measured in the window keeps its length.)
    const double keep = SLIDE_KEEP_SECONDS * SAMPLE_RATE;
    const double boundaryClock = speechClock(static_cast<std::size_t>(boundary));
    const auto kept = boundaryClock > speechClock(windowStart_)
                          ? static_cast<long long>(sampleAtSpeechClock(std::max(0.0, boundaryClock - keep)))
                          : boundary - static_cast<long long>(keep);
    // On the 20 ms frame grid of the stream, so the speech segments of the audio kept are cut where
    // they were before the slide and their decoded text can be reused.
    const long long start = std::max(static_cast<long long>(windowStart_), std::min(kept, boundary));
    windowStart_ = static_cast<std::size_t>(start - start % kSlideGridSamples);
    windowStart_ = std::max(windowStart_, previousStart);
}

void StreamSession::rememberForcedPrefix(std::u32string_view text, const Units& units, const Units& newUnits,
                                         int slidesBefore, DecodedSpan span) {
    const std::optional<RawDecode> raw = std::move(rawDecode_);
    rawDecode_.reset();
    forced_.reset();
    if (!raw || raw->text != text || slides_ != slidesBefore) return;

    const Units kept = keptAfterBase(units, span);
    const long seam = static_cast<long>(newUnits.size()) - static_cast<long>(kept.size());
    const Units& shown = windowCommitted_;
    if (seam < 0 || kept.empty()) return;
    if (!std::equal(kept.begin(), kept.end(), units.end() - static_cast<std::ptrdiff_t>(kept.size()))) return;
    if (!std::equal(kept.begin(), kept.end(), newUnits.begin() + seam)) return;
    if (static_cast<long>(shown.size()) < seam || !startsWith(newUnits, shown)) return;

    const long overlap = static_cast<long>(units.size()) - static_cast<long>(kept.size());
    const long end = overlap + static_cast<long>(shown.size()) - seam - settings_.forcedPrefixMarginUnits;
    const std::size_t take = static_cast<std::size_t>(std::clamp<long>(end, 0, static_cast<long>(units.size())));
    std::u32string forcedText = joinUnits(units, 0, take);
    if (trimUnicodeSpace(forcedText).empty()) return;
    forced_ = ForcedPrefix{raw->tokens, toUtf8(forcedText)};
}

}  // namespace orvel::engine::stream_session
