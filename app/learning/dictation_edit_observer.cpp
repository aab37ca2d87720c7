/*
 * Keeps at most one watch, `pending_`, which pairs a delivered text with the field it landed in.
 * `recordDelivery` opens it and a self-renewing timer calls `tick`, which finds the field if it
 * was unknown at delivery and saves the latest text that still resembles the dictation.
 * `harvestCorrections` closes the watch, picks the text to compare and asks the learner for a
 * report. `flush` passes accepted corrections on, and `finish` also reports that the watch ended
 * by itself. The state has no lock, so calls must stay on the main executor.
 */
#include "app/learning/dictation_edit_observer.h"

#include <chrono>

#include "app/runtime/delivery_log.h"

namespace orvel::learning {

namespace {

// Knows ASCII whitespace and nothing more: an empty string is blank, while a non-breaking or
// ideographic space is several non-matching bytes in UTF-8 and counts as text.
bool isBlank(const std::string& text) {
    for (unsigned char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    }
    return true;
}

// Uses the learner's length, the measure `joinEarlier` applies to its limit, so logged sizes can
// be compared with `kMaxJoinedCharacters`.
std::string chars(const std::string& text) { return std::to_string(DictationEditLearner::length(text)); }

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string refusalText(const std::optional<WatchRefusal>& refusal) {
    return refusal ? rawValue(*refusal) : "none recorded";
}

}  // namespace

std::string rawValue(WatchRefusal refusal) {
    // There is no default case, so a compiler can warn when an enumerator is added without its
    // text; the empty return covers a value outside the enumeration.
    switch (refusal) {
        case WatchRefusal::appChanged: return "he had switched to another app";
        case WatchRefusal::windowTitleChanged: return "the window title had changed";
        case WatchRefusal::noFocusedElement: return "nothing reported a focused element";
        case WatchRefusal::fieldWasEmpty: return "the focused field read back empty";
        case WatchRefusal::retentionGate: return "the field no longer held the dictation";
    }
    return "";
}

// Neutral answers for a learner without history or word lists: zero counts and no ordinary words.
// Each closure is callable, so a caller may replace just some of them.
LearnerEvidence DictationEditObserver::defaultEvidence() {
    LearnerEvidence evidence;
    evidence.historyOccurrences = [](const std::string&) { return std::int64_t{0}; };
    evidence.crossDeliveryTooDistantRejections = [](const std::string&, const std::string&) { return std::int64_t{0}; };
    evidence.isOrdinaryEnglishWord = [](const std::string&) { return false; };
    evidence.isOrdinaryHanWord = [](const std::string&) { return false; };
    evidence.priorCommonTriggerRefusals = [](const std::string&, const std::string&) { return std::int64_t{0}; };
    return evidence;
}

// The constructor is private, hence plain `new`. The object must be owned by a `shared_ptr`,
// because `scheduleTick` relies on `weak_from_this`; without an owner the weak pointer would be
// empty and each tick would return at once.
std::shared_ptr<DictationEditObserver> DictationEditObserver::make(runtime::Executor& main, ReadText readFieldText,
                                                                   ReadFrame readFieldFrame, Hooks hooks) {
    return std::shared_ptr<DictationEditObserver>(
        new DictationEditObserver(main, std::move(readFieldText), std::move(readFieldFrame), std::move(hooks)));
}

DictationEditObserver::DictationEditObserver(runtime::Executor& main, ReadText readFieldText, ReadFrame readFieldFrame,
                                             Hooks hooks)
    : main_(main),
      readFieldText_(std::move(readFieldText)),
      readFieldFrame_(std::move(readFieldFrame)),
      hooks_(std::move(hooks)) {
    if (!readFieldText_)
        readFieldText_ = [](const delivery::ElementRef& e) { return e ? e->stringValue() : std::nullopt; };
    if (!readFieldFrame_) readFieldFrame_ = [](const delivery::ElementRef& e) { return e ? e->frame() : std::nullopt; };
    if (!hooks_.logDelivery)
        hooks_.logDelivery = [](const std::string& line) { runtime::DeliveryLog::logDelivery(line); };
}

// Measures on the executor's steady clock, the one that stamped `Pending::at`, so a change of the
// wall clock neither ends nor extends a watch.
double DictationEditObserver::secondsSince(runtime::SteadyTime at) const {
    return std::chrono::duration<double>(main_.clock().steadyNow() - at).count();
}

void DictationEditObserver::deliveryLine(const std::string& line) const {
    if (hooks_.logDelivery) hooks_.logDelivery(line);
}

double DictationEditObserver::matchedShare(const std::string& text, const std::string& fieldText) {
    const auto tokens = DictationEditLearner::tokens(text);
    // Avoids dividing by zero. The resulting 0 is below the 0.5 that `joinEarlier` requires, so a
    // text without tokens is not joined.
    if (tokens.empty()) return 0;
    const auto matched = DictationEditLearner::matchedPairs(tokens, DictationEditLearner::tokens(fieldText)).size();
    return static_cast<double>(matched) / static_cast<double>(tokens.size());
}

// Half the baseline's tokens must be matched: with 4 tokens, 2 matches give 0.5 and hold, 1 gives
// 0.25 and does not. Shorter texts skip the test because a normal correction would sink them:
// fixing 2 words of 3 leaves 0.33.
bool DictationEditObserver::stillHolds(const std::string& baseline, const std::string& fieldText) {
    const auto tokens = DictationEditLearner::tokens(baseline);
    if (tokens.size() < kAlwaysHeldBelowTokens) return true;
    const auto matched = DictationEditLearner::matchedPairs(tokens, DictationEditLearner::tokens(fieldText)).size();
    return static_cast<double>(matched) / static_cast<double>(tokens.size()) >= 0.5;
}

// The harvest closes the watch even when it yields nothing; the hook is called for a non-empty
// result only.
void DictationEditObserver::flush() {
    const auto corrections = harvestCorrections();
    if (!corrections.empty()) hooks_.deliverCorrections(corrections);
}

// Opens a watch on the new text after settling the earlier one, which is either joined into the
// new baseline or harvested. The two early exits harvest it as well, since its corrections don't
// depend on the new delivery being watchable.
void DictationEditObserver::recordDelivery(const std::string& text) {
    if (isBlank(text)) {
        if (pending_) flush();
        log_.info("learning: nothing delivered, nothing to watch");
        return;
    }
    if (!hooks_.isAccessibilityTrusted()) {
        if (pending_) flush();
        log_.info("learning: no Accessibility permission, cannot watch the field");
        return;
    }
    const std::string app = hooks_.frontmostAppName();
    const auto title = hooks_.frontmostWindowTitle();
    delivery::ElementRef element = hooks_.resolveFocusedElement();

    std::string baseline = text;
    // Must run while `pending_` is still set, as the join is built from it. A joined watch is
    // dropped without a harvest: its text lives on in the new baseline, and harvesting both would
    // read the same edit twice.
    if (auto joined = joinEarlier(text, app, title, element)) {
        pending_.reset();
        sampler_.cancel();
        deliveryLine("learning: earlier dictation still in the field, one watch for both (baseline " +
                     chars(joined->baseline) + " chars, was " + chars(text) + ")");
        baseline = std::move(joined->baseline);
        element = std::move(joined->element);
    } else if (pending_) {
        // A flushed watch is not used up: the update prompt waits for a watch that ends by itself.
        flush();
    }
    if (element) {
        log_.info("learning: watching " + app + " for edits to " + chars(baseline) + " delivered characters");
    } else {
        log_.info("learning: no focused element in " + app + " at delivery, watching for one to appear");
    }
    // The time stamp is fresh, so a joined watch gets the full 300 seconds again. `element` may be
    // null here; `resolveElement` then looks for the field on later ticks.
    pending_ = Pending{element, baseline, main_.clock().steadyNow(), app, title, std::nullopt, false};
    // The frame outlives a harvest so it can still be asked for afterwards; it is cleared here so
    // that it does not pass for the new watch's field.
    lastEditedFieldFrame_.reset();
    startSampling();
}

// Clearing `pending_` before the call leaves `recordDelivery` nothing to join or flush, so the
// replaced text is not harvested. The timer is cancelled here because the early exits of
// `recordDelivery` do not reach `startSampling`.
void DictationEditObserver::restartWatch(const std::string& text) {
    pending_.reset();
    sampler_.cancel();
    recordDelivery(text);
}

// Decides whether the earlier dictation and the new one share a field, and returns the combined
// baseline. Any doubt gives nullopt, and the caller harvests the earlier watch instead. Nothing is
// changed here, so a refusal leaves that watch intact.
std::optional<DictationEditObserver::Join> DictationEditObserver::joinEarlier(const std::string& text,
                                                                              const std::string& app,
                                                                              const std::optional<std::string>& title,
                                                                              const delivery::ElementRef& found) {
    // App and title must both equal those of the earlier delivery; two missing titles count as
    // equal.
    if (!pending_ || pending_->app != app || pending_->windowTitle != title) return std::nullopt;
    if (secondsSince(pending_->at) > kMaxAgeSeconds) return std::nullopt;
    // The two lengths are added before the joining space: 2500 and 1500 characters still join,
    // 2500 and 1501 do not.
    if (DictationEditLearner::length(pending_->pasted) + DictationEditLearner::length(text) > kMaxJoinedCharacters) {
        return std::nullopt;
    }
    // The element focused now wins; the earlier one serves when focus could not be resolved. The
    // field read below decides whether it really holds the earlier text.
    delivery::ElementRef element = found ? found : pending_->element;
    if (!element) return std::nullopt;
    const auto field = readFieldText_(element);
    if (!field || field->empty()) return std::nullopt;
    if (DictationEditLearner::tokens(pending_->pasted).empty()) return std::nullopt;
    // Uses the plain share, not `stillHolds`, so a short earlier text gets no free pass: a
    // one-word dictation must itself be matched in the field.
    if (matchedShare(pending_->pasted, *field) < 0.5) return std::nullopt;
    std::string a = pending_->pasted + " " + text;
    // The caret may have been placed before the earlier text, so both orders are tried. If the
    // new-first order matches 6 of 8 tokens and the other 4 of 8, 0.75 beats 0.5 and the new text
    // leads.
    std::string b = text + " " + pending_->pasted;
    // A tie keeps the delivery order.
    if (matchedShare(b, *field) > matchedShare(a, *field)) return Join{std::move(b), element};
    return Join{std::move(a), element};
}

void DictationEditObserver::startSampling() {
    sampler_.cancel();
    scheduleTick();
}

// Posts a single run that posts the next one while `tick` returns true, so ticks can't pile up.
// The weak pointer keeps a waiting timer from holding the observer alive.
void DictationEditObserver::scheduleTick() {
    std::weak_ptr<DictationEditObserver> weak = weak_from_this();
    sampler_ = main_.postAfter(runtime::Seconds(kSamplingPeriodSeconds), [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->tick()) self->scheduleTick();
    });
}

// Used for watches that end in `tick`, by time or by the state of the field. The corrections go
// out before the used-up signal.
void DictationEditObserver::finish() {
    flush();
    if (hooks_.onDeliveryUsedUp) hooks_.onDeliveryUsedUp();
}

// Returns whether another tick is wanted. The age is checked first, so a watch that never finds
// its field ends too.
bool DictationEditObserver::tick() {
    if (!pending_) return false;
    if (secondsSince(pending_->at) > kWatchSeconds) {
        finish();
        return false;
    }
    auto resolved = resolveElement();
    // No field yet is not an end: the watch goes on looking until the time limit.
    if (!resolved) return true;
    // A field found on this very tick was already read by `resolveElement`, and that text is
    // reused instead of reading twice.
    auto text = resolved->text ? resolved->text : readFieldText_(resolved->element);
    // An empty or unreadable field often means the text was sent or the field closed. The harvest
    // can then fall back on `lastAnchored`.
    if (!text || text->empty()) {
        finish();
        return false;
    }
    if (stillHolds(pending_->pasted, *text)) {
        // This snapshot is what survives when the field is later cleared or rewritten, so edits
        // made after the last good tick may be missed.
        pending_->lastAnchored = *text;
        lastEditedFieldFrame_ = readFieldFrame_(resolved->element);
        return true;
    }
    finish();
    return false;
}

// Returns the known element at once, without text, whatever has focus now. Otherwise it takes the
// focused element if it passes the checks below, recording in `lastWatchRefusal_` the one that
// failed.
std::optional<DictationEditObserver::Resolved> DictationEditObserver::resolveElement() {
    if (pending_->element) {
        lastWatchRefusal_.reset();
        return Resolved{pending_->element, std::nullopt};
    }
    // App and title must still match the delivery before focus is looked at, or a field elsewhere
    // could be taken for the one dictated into.
    if (hooks_.frontmostAppName() != pending_->app) {
        lastWatchRefusal_ = WatchRefusal::appChanged;
        return std::nullopt;
    }
    if (hooks_.frontmostWindowTitle() != pending_->windowTitle) {
        lastWatchRefusal_ = WatchRefusal::windowTitleChanged;
        return std::nullopt;
    }
    delivery::ElementRef element = hooks_.resolveFocusedElement();
    if (!element) {
        lastWatchRefusal_ = WatchRefusal::noFocusedElement;
        return std::nullopt;
    }
    auto text = readFieldText_(element);
    if (!text || text->empty()) {
        lastWatchRefusal_ = WatchRefusal::fieldWasEmpty;
        return std::nullopt;
    }
    if (stillHolds(pending_->pasted, *text)) {
        lastWatchRefusal_.reset();
        log_.info("learning: focused element in " + pending_->app + " appeared after delivery, now watching");
        // Storing the element ends the search: later ticks take the early return above and follow
        // this field even if focus moves.
        pending_->element = element;
        return Resolved{element, text};
    }
    // Stays set for the rest of the watch, whereas `lastWatchRefusal_` is overwritten by later
    // ticks; the harvest uses it to choose its message.
    pending_->gateRefusedAResolvedRead = true;
    lastWatchRefusal_ = WatchRefusal::retentionGate;
    return std::nullopt;
}

std::vector<TermCorrection> DictationEditObserver::harvestCorrections() {
    if (!pending_) {
        log_.info("learning: nothing was being watched");
        return {};
    }
    // The watch is moved out and cleared before any hook runs, so a hook that asks sees no watch
    // and a second harvest cannot read the same delivery again.
    Pending p = std::move(*pending_);
    pending_.reset();
    sampler_.cancel();
    // Ticks normally end a watch after 300 seconds; this limit matters when they ran late or not
    // at all.
    if (secondsSince(p.at) > kMaxAgeSeconds) {
        log_.info("learning: the watched delivery was too old to read as a correction");
        return {};
    }

    std::optional<std::string> readNow;
    // One more read catches edits made since the last tick. It is used only if it still holds the
    // dictation; otherwise the last snapshot stands in, for example when a message was sent and
    // its field emptied.
    if (p.element) readNow = readFieldText_(p.element);
    std::optional<std::string> edited;
    if (readNow && !readNow->empty() && stillHolds(p.pasted, *readNow)) {
        lastEditedFieldFrame_ = readFieldFrame_(p.element);
        edited = readNow;
    } else {
        edited = p.lastAnchored;
    }
    // True when the compared text is not the final read. If the last tick saw the corrected text
    // and the field is now empty, the snapshot is used and `sampled` is true.
    const bool sampled = !readNow || !edited || *edited != *readNow;

    if (!edited || edited->empty()) {
        if (p.element) {
            log_.info("learning: the field could not be read back, so nothing can be learned from it");
            // A failed read also goes to the delivery log; a field that read back empty is noted
            // in the ordinary log alone.
            if (!readNow) {
                deliveryLine("learning: not learned in " + p.app + " -- the field could not be read back" +
                             "; corrections made in this field cannot reach the dictionary (ticket 96)");
            }
        } else if (p.gateRefusedAResolvedRead) {
            log_.info("learning: a focused element in " + p.app +
                      " appeared while watching but never passed the retention gate, nothing could be read");
        } else {
            const std::string refusal = refusalText(lastWatchRefusal_);
            log_.info("learning: no focused element in " + p.app +
                      " ever appeared while watching, nothing could be read — last refusal: " + refusal);
            deliveryLine("learning: not learned in " + p.app + " -- no readable field appeared (last refusal: " +
                         refusal + "); corrections made in this field cannot reach the dictionary (ticket 96)");
        }
        return {};
    }

    const LearnerReport report = DictationEditLearner::report(p.pasted, *edited, hooks_.knownTerms(), hooks_.evidence);
    // Diagnostics receive each report made, including those without a candidate or with everything
    // refused.
    hooks_.recordDiagnostics(report, p.app, p.pasted, *edited, sampled);
    // Punctuation is recorded apart from term corrections because it does not form tokens, so the
    // learner's candidates cannot show it.
    if (*edited != p.pasted) {
        if (auto edits = punctuationEdits(p.pasted, *edited, report); edits && !edits->empty()) {
            hooks_.recordPunctuationEdits(*edits, p.app);
            deliveryLine("learning: punctuation-only edit in " + p.app +
                         ", marks changed=" + std::to_string(edits->size()));
        }
    }

    const std::string stats =
        "pasted=" + chars(p.pasted) + " edited=" + chars(*edited) + " sampled=" + boolText(sampled);
    const auto accepted = report.accepted();
    const std::size_t candidates = report.candidates.size();
    const std::string detail = report.refusalDetail();
    const bool differs = *edited != p.pasted;
    // A blocked report is handled first, as its reason explains the missing candidates. Then come
    // reports with candidates, and last those where no span differed.
    if (report.blocked) {
        deliveryLine("learning: harvest in " + p.app + " " + stats + ", no span formed: " + rawValue(*report.blocked));
        log_.info("learning: field read back " + chars(*edited) + " chars (sampled=" + boolText(sampled) +
                  "), edited=" + boolText(differs) + ", no candidate span formed: " + rawValue(*report.blocked));
    } else if (candidates > 0) {
        deliveryLine("learning: harvest in " + p.app + " " + stats + ", " + std::to_string(candidates) +
                     " candidate(s), " + std::to_string(accepted.size()) + " accepted, " +
                     std::to_string(candidates - accepted.size()) + " refused -- " + report.gateSummary() +
                     (detail.empty() ? "" : "; refused: " + detail));
        if (!accepted.empty()) {
            log_.info("learning: " + std::to_string(accepted.size()) + " of " + std::to_string(candidates) +
                      " candidate(s) accepted — " + report.gateSummary() +
                      (detail.empty() ? "" : "; refused: " + detail));
        } else {
            log_.info("learning: field read back " + chars(*edited) + " chars (sampled=" + boolText(sampled) +
                      "), edited=" + boolText(differs) + ", " + std::to_string(candidates) +
                      " candidate(s), none passed: " + detail);
        }
    } else {
        // Nothing to judge here, so this outcome goes to the ordinary log and not to the delivery
        // log.
        log_.info("learning: field read back " + chars(*edited) + " chars (sampled=" + boolText(sampled) +
                  "), edited=" + boolText(differs) + ", no span differed (punctuation and spacing are not tokens)");
    }
    return accepted;
}

std::optional<std::vector<PunctuationEditLog::Edit>> DictationEditObserver::punctuationEdits(
    const std::string& pasted, const std::string& edited, const LearnerReport& report) {
    // Only where the alignment placed the delivery: the rest of a large field is the user's own text.
    if (!report.fieldWindow) return std::nullopt;
    // The window is a half-open byte range in `edited`: 10 and 25 select 15 bytes. The check below
    // keeps the unsigned subtraction from wrapping and `substr` from throwing on a start past the
    // end.
    const auto [from, to] = *report.fieldWindow;
    if (from > to || to > edited.size()) return std::nullopt;
    return PunctuationEditLog::edits(pasted, edited.substr(from, to - from));
}

}  // namespace orvel::learning
