#include "engine/stream_session/stream_session.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/stream_session/char_classes.h"
#include "engine/stream_session/overlap_stitching.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/prefix_cut.h"
#include "engine/stream_session/text_codec.h"

namespace orvel::streaming {
namespace {

std::size_t length_without_trailing_whitespace(const Units& units) {
    std::size_t edge = units.size();
    while (edge > 0 && is_whitespace_unit(units[edge - 1])) --edge;
    return edge;
}

bool starts_with(const Units& units, const Units& prefix) {
    return prefix.size() <= units.size() && std::equal(prefix.begin(), prefix.end(), units.begin());
}

std::string commit_line(std::size_t agreed, std::size_t held, std::size_t boundary, std::size_t pushed) {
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

void StreamSession::set_head_verdict_declined(bool declined) {
    std::lock_guard lock(mutex_);
    head_verdict_declined_ = declined;
}

void StreamSession::add_samples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    append_samples(samples);
}

void StreamSession::append_samples(std::span<const float> samples) {
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    if (!settings_.decode_when_a_pause_closes_speech) return;
    // Whole frames on the stream's grid, where the engine's segmentation of every window measures them.
    for (; frames_scanned_ + SLIDE_GRID_SAMPLES <= samples_.size(); frames_scanned_ += SLIDE_GRID_SAMPLES) {
        double energy = 0.0;
        for (std::size_t i = frames_scanned_; i < frames_scanned_ + SLIDE_GRID_SAMPLES; ++i) {
            energy += static_cast<double>(samples_[i]) * samples_[i];
        }
        if (std::sqrt(energy / SLIDE_GRID_SAMPLES) >= PAUSE_SPEECH_RMS) voiced_end_ = frames_scanned_ + SLIDE_GRID_SAMPLES;
    }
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
    return window_seconds_locked();
}

double StreamSession::window_seconds_locked() const {
    return static_cast<double>(samples_.size() - window_start_) / SAMPLE_RATE;
}

bool StreamSession::due() const {
    std::lock_guard lock(mutex_);
    return due_locked();
}

bool StreamSession::due_locked() const {
    const double fresh = static_cast<double>(samples_.size() - decoded_through_);
    const double floor_seconds = awaiting_first_commit_locked() ? settings_.partial_min_new_seconds_first
                                                                : settings_.partial_min_new_seconds;
    if (fresh >= floor_seconds * SAMPLE_RATE) return true;
    // A pause has closed a segment since the last window was cut, which still held it open.
    return settings_.decode_when_a_pause_closes_speech && voiced_end_ > 0 &&
           samples_.size() >= voiced_end_ + PAUSE_CLOSES_SEGMENT_SAMPLES &&
           decoded_through_ < voiced_end_ + PAUSE_CLOSES_SEGMENT_SAMPLES;
}

std::optional<std::string> StreamSession::segment_text(std::uint64_t digest) const {
    std::lock_guard lock(mutex_);
    const auto it = segment_memo_.find(digest);
    if (it == segment_memo_.end()) return std::nullopt;
    return it->second;
}

void StreamSession::remember_segment_text(std::uint64_t digest, std::string text) {
    std::lock_guard lock(mutex_);
    // A stream that outgrows the memo starts it afresh; only its newest segments are asked for again.
    if (segment_memo_.size() >= SEGMENT_MEMO_CAPACITY) segment_memo_.clear();
    segment_memo_[digest] = std::move(text);
}

std::vector<float> StreamSession::window() {
    std::lock_guard lock(mutex_);
    return window_locked();
}

std::vector<float> StreamSession::window(std::size_t& window_start) {
    std::lock_guard lock(mutex_);
    window_start = window_start_;
    return window_locked();
}

std::vector<float> StreamSession::window_locked() {
    decoded_through_ = samples_.size();
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(window_start_), samples_.end());
}

bool StreamSession::has_undecoded_audio() const {
    std::lock_guard lock(mutex_);
    return samples_.size() > decoded_through_;
}

bool StreamSession::needs_final_decode() {
    std::unique_lock lock(mutex_);
    observed_.wait(lock, [&] { return observed_tickets_ == next_ticket_; });
    return samples_.size() > decoded_through_ || window_text_missing_;
}

bool StreamSession::awaiting_first_commit() const {
    std::lock_guard lock(mutex_);
    return awaiting_first_commit_locked();
}

bool StreamSession::awaiting_first_commit_locked() const { return base_.empty() && window_committed_.empty(); }

std::vector<float> StreamSession::audio_from(std::int64_t sample_index) const {
    std::lock_guard lock(mutex_);
    const std::size_t from = std::min(static_cast<std::size_t>(std::max<std::int64_t>(0, sample_index)), samples_.size());
    return std::vector<float>(samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end());
}

AudioPostReply StreamSession::post_audio(std::span<const float> samples, bool priority_busy,
                                         const WindowDecode& decode) {
    std::unique_lock lock(mutex_);
    append_samples(samples);
    if (closed_ || priority_busy || !due_locked()) {
        return {to_utf8(committed_locked()), to_utf8(last_partial_), false, false, {}};
    }
    const std::uint64_t ticket = next_ticket_++;
    std::future<std::optional<std::string>> pending;
    std::string failure;
    try {
        // Submitted while still locked: windows reach the decode worker in the order they were cut.
        const std::size_t start = window_start_;
        pending = decode(window_locked(), start);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "window decode could not be submitted";
    }
    lock.unlock();

    std::optional<std::string> text;
    if (failure.empty()) {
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
    observed_.wait(lock, [&] { return observed_tickets_ == ticket; });
    // The turn passes on however this post ends, so one failure never stalls the posts behind it.
    struct PassTurn {
        StreamSession& session;
        std::unique_lock<std::mutex>& lock;
        ~PassTurn() {
            ++session.observed_tickets_;
            lock.unlock();
            session.observed_.notify_all();
        }
    } pass_turn{*this, lock};
    // A window observed with text covers all audio before it; one without leaves the end to decode it.
    window_text_missing_ = !failure.empty() || !text;
    if (!failure.empty()) return {to_utf8(committed_locked()), to_utf8(last_partial_), false, true, failure};
    if (!text) return {to_utf8(committed_locked()), to_utf8(last_partial_), false, false, {}};
    StreamText observed = observe_locked(to_u32(*text), std::nullopt);
    return {std::move(observed.committed), std::move(observed.partial), true, false, {}};
}

void StreamSession::note_raw_decode(std::string text, TokenIds tokens) {
    std::u32string decoded = to_u32(text);
    std::lock_guard lock(mutex_);
    raw_decode_ = RawDecode{std::move(decoded), std::move(tokens)};
}

void StreamSession::note_settled(std::string text, std::string settled) {
    std::u32string decoded = to_u32(text);
    std::u32string opening = to_u32(settled);
    std::lock_guard lock(mutex_);
    // Kept until observed: the worker may note the next window before this one's round.
    settled_notes_.emplace_back(std::move(decoded), std::move(opening));
    while (settled_notes_.size() > 8) settled_notes_.pop_front();
}

std::size_t StreamSession::settled_units(std::u32string_view text, const Units& units, const Units& new_units) {
    std::optional<std::u32string> settled;
    for (auto it = settled_notes_.begin(); it != settled_notes_.end(); ++it) {
        if (it->first != text) continue;
        settled = std::move(it->second);
        settled_notes_.erase(settled_notes_.begin(), std::next(it));
        break;
    }
    if (!settled || settled->empty()) return 0;
    const Units opening = split_units(*settled);
    if (opening.size() > units.size() || !std::equal(opening.begin(), opening.end(), units.begin())) return 0;
    // The opening counted in the decode as joined onto the committed text of earlier windows.
    const Units kept = strip_overlap(split_units(base_), units, settings_);
    if (kept.size() > new_units.size() ||
        !std::equal(kept.begin(), kept.end(), new_units.end() - static_cast<std::ptrdiff_t>(kept.size()))) {
        return 0;
    }
    const std::size_t overlap = units.size() - kept.size();
    const std::size_t seam = new_units.size() - kept.size();
    return opening.size() > overlap ? seam + opening.size() - overlap : 0;
}

std::optional<ForcedPrefix> StreamSession::forced_prefix() const {
    std::lock_guard lock(mutex_);
    return forced_;
}

StreamText StreamSession::observe(std::string_view text, std::optional<int> lag) {
    const std::u32string decoded = to_u32(text);
    std::lock_guard lock(mutex_);
    return observe_locked(decoded, lag);
}

std::string StreamSession::finalize(std::string_view text) {
    const std::u32string decoded = to_u32(text);
    std::unique_lock lock(mutex_);
    // The final decode comes after every window already cut; their rounds are observed first.
    observed_.wait(lock, [&] { return observed_tickets_ == next_ticket_; });
    const StreamText result = observe_locked(decoded, 0);
    return result.committed + result.partial;
}

std::string StreamSession::committed() const {
    std::lock_guard lock(mutex_);
    return to_utf8(committed_locked());
}

std::string StreamSession::partial() const {
    std::lock_guard lock(mutex_);
    return to_utf8(last_partial_);
}

std::u32string StreamSession::committed_locked() const { return base_ + join_units(window_committed_); }

StreamText StreamSession::observe_locked(std::u32string_view text, std::optional<int> lag) {
    const long hold = lag ? *lag : settings_.commit_lag_units;
    const int slides_before = slides_;
    const Units units = split_units(text);
    Units new_units = join_overlap(split_units(base_), units, settings_);
    Units shown = window_committed_;
    std::size_t settled = settled_units(text, units, new_units);

    // A decode that contradicts what this window already committed: re-align it after the committed
    // text, or slide the window when no trustworthy place is found. Committed text is never rewritten.
    if (common_prefix_len(shown, new_units) < std::min(shown.size(), new_units.size())) {
        settled = 0;  // only agreement vouches for a decode that had to be re-aligned
        std::optional<std::size_t> prefix_cut;
        if (window_start_ == 0) prefix_cut = prefix_overlap_cut(split_units(committed_locked()), units);
        // A decode from the stream's first sample holds the committed speech however it heard it:
        // sliding would put all of it after the committed text again.
        if (!prefix_cut && window_start_ == 0) {
            prefix_cut = prefix_overlap_cut(split_units(committed_locked()), units, true);
        }
        if (prefix_cut) {
            // The committed text may already end with the space the decode puts before its next word.
            std::size_t from = *prefix_cut;
            const std::u32string committed_now = committed_locked();
            if (!committed_now.empty() && is_whitespace_unit(std::u32string_view(&committed_now.back(), 1))) {
                while (from < units.size() && is_whitespace_unit(units[from])) ++from;
            }
            new_units = shown;
            new_units.insert(new_units.end(), units.begin() + static_cast<std::ptrdiff_t>(from), units.end());
        } else {
            slide(committed_locked(), static_cast<double>(shown.size()) / static_cast<double>(new_units.size()));
            new_units = join_overlap(split_units(base_), units, settings_);
            shown = window_committed_;
        }
    }

    const std::u32string anchor_text = base_ + join_units(shown);
    const std::u32string new_text = join_units(new_units);
    const auto anchor_script = dominant_script(anchor_text, settings_);
    const auto new_script = dominant_script(new_text, settings_);
    bool script_flip = anchor_script && new_script && *anchor_script != *new_script;
    log_script_mix(anchor_text, new_text, anchor_script, new_script, script_flip, log_);

    // Head guard: a Chinese speaker's opening that comes back in Latin letters waits for more audio.
    if (settings_.head_guard_on && (!lag || *lag != 0) && awaiting_first_commit_locked() &&
        new_script == Script::latin && window_seconds_locked() < settings_.head_latin_min_seconds) {
        script_flip = true;
    }

    history_.push_back(new_units);
    while (history_.size() > static_cast<std::size_t>(std::max(settings_.agreement_n, 1))) history_.erase(history_.begin());

    std::size_t agreed = 0;
    std::size_t held = 0;
    std::size_t boundary = 0;
    std::size_t pushed = 0;
    std::size_t commit_n = 0;
    if (starts_with(new_units, shown)) {
        if (history_.size() >= static_cast<std::size_t>(settings_.agreement_n)) {
            agreed = new_units.size();
            for (std::size_t i = 0; i + 1 < history_.size(); ++i) {
                agreed = std::min(agreed, common_prefix_len(history_[i], new_units));
            }
        }
        held = std::min<long>(static_cast<long>(agreed), std::max<long>(0, static_cast<long>(new_units.size()) - hold));
        const long edge = static_cast<long>(length_without_trailing_whitespace(new_units));
        long boundary_limit = std::min<long>(static_cast<long>(agreed), std::max<long>(0, edge - 1));
        if (settings_.edge_born_mark_waits_for_the_hold) {
            // A mark that ended an older decode may only be the speaker pausing mid-clause.
            for (std::size_t i = 0; i + 1 < history_.size(); ++i) {
                const long older_edge = static_cast<long>(length_without_trailing_whitespace(history_[i]));
                boundary_limit = std::min(boundary_limit, std::max<long>(0, older_edge - 1));
            }
        }
        boundary = last_boundary_end(new_units, boundary_limit);
        // Text of closed speech segments needs neither a second decode nor the lag: no later decode
        // changes it.
        agreed = std::max({held, boundary, std::min(settled, new_units.size())});
        commit_n = script_flip ? shown.size() : std::max(shown.size(), agreed);
        window_committed_.assign(new_units.begin(), new_units.begin() + static_cast<std::ptrdiff_t>(commit_n));
        pushed = commit_n - shown.size();
    } else {
        commit_n = common_prefix_len(shown, new_units);
    }

    ++commit_round_;
    if (pushed > 0 || commit_round_ % COMMIT_LOG_EVERY_ROUNDS == 0) log_(commit_line(agreed, held, boundary, pushed));

    std::u32string committed = committed_locked();
    std::u32string partial = join_units(new_units, commit_n, new_units.size());

    const double window_length = window_seconds_locked();
    if (window_length > settings_.window_seconds) {
        if (!window_committed_.empty()) {
            const double covered = new_units.empty() ? 0.0
                                                     : static_cast<double>(window_committed_.size()) /
                                                           static_cast<double>(new_units.size());
            slide(committed, covered);
        } else if (window_length > 2 * settings_.window_seconds) {
            // Nothing committed in a whole double window: commit what the decode holds, keep the window bounded.
            window_committed_ = new_units;
            committed = base_ + new_text;
            partial.clear();
            slide(committed, 1.0);
        }
    }

    last_partial_ = partial;
    remember_forced_prefix(text, units, new_units, slides_before);
    return {to_utf8(committed), to_utf8(partial)};
}

void StreamSession::slide(const std::u32string& committed, double covered) {
    const std::size_t previous_start = window_start_;
    base_ = committed;
    window_committed_.clear();
    history_.clear();
    ++slides_;
    forced_.reset();
    const std::size_t span = samples_.size() - window_start_;
    const auto boundary = static_cast<long long>(window_start_) +
                          static_cast<long long>(std::floor(static_cast<double>(span) * std::clamp(covered, 0.0, 1.0)));
    const auto keep = static_cast<long long>(SLIDE_KEEP_SECONDS * SAMPLE_RATE);
    // On the 20 ms frame grid of the stream, so the speech segments of the audio kept are cut where
    // they were before the slide and their decoded text can be reused.
    const long long start = std::max(static_cast<long long>(window_start_), boundary - keep);
    window_start_ = static_cast<std::size_t>(start - start % SLIDE_GRID_SAMPLES);
    window_start_ = std::max(window_start_, previous_start);
}

void StreamSession::remember_forced_prefix(std::u32string_view text, const Units& units, const Units& new_units,
                                           int slides_before) {
    const std::optional<RawDecode> raw = std::move(raw_decode_);
    raw_decode_.reset();
    forced_.reset();
    if (!raw || raw->text != text || slides_ != slides_before) return;

    const Units kept = strip_overlap(split_units(base_), units, settings_);
    const long seam = static_cast<long>(new_units.size()) - static_cast<long>(kept.size());
    const Units& shown = window_committed_;
    if (seam < 0 || kept.empty()) return;
    if (!std::equal(kept.begin(), kept.end(), units.end() - static_cast<std::ptrdiff_t>(kept.size()))) return;
    if (!std::equal(kept.begin(), kept.end(), new_units.begin() + seam)) return;
    if (static_cast<long>(shown.size()) < seam || !starts_with(new_units, shown)) return;

    const long overlap = static_cast<long>(units.size()) - static_cast<long>(kept.size());
    const long end = overlap + static_cast<long>(shown.size()) - seam - settings_.forced_prefix_margin_units;
    const std::size_t take = static_cast<std::size_t>(std::clamp<long>(end, 0, static_cast<long>(units.size())));
    std::u32string forced_text = join_units(units, 0, take);
    if (trim_unicode_space(forced_text).empty()) return;
    forced_ = ForcedPrefix{raw->tokens, to_utf8(forced_text)};
}

}  // namespace orvel::streaming
