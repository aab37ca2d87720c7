#include "app/delivery/cursor_tail_editor.h"

#include <algorithm>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/paste_verification.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"

namespace orvel {

namespace {

using Outcome = TailStandDownNote::Outcome;

std::int64_t u16(const std::string& s) { return static_cast<std::int64_t>(text::utf16Length(s)); }
std::string chars(const std::string& s) { return std::to_string(text::graphemeCount(s)); }
std::string charsOr(const std::optional<std::string>& s) { return s ? chars(*s) : "-1"; }

// The text without a tail it is known to end with.
std::string withoutTail(const std::string& value, const std::string& tail) {
    return value.size() >= tail.size() ? value.substr(0, value.size() - tail.size()) : std::string();
}

std::string lastCharacters(const std::string& value, std::size_t count) {
    const auto g = text::graphemes(value);
    std::string out;
    for (std::size_t i = g.size() > count ? g.size() - count : 0; i < g.size(); ++i) out += g[i];
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

bool onlyWhitespace(const std::optional<std::string>& value) {
    return value && PriorContextEchoGuard::collapsingWhitespace(*value).empty();
}

const Logger& editorLogger() {
    static const Logger log(kSharedSubsystem, "CursorTailEditor");
    return log;
}

}  // namespace

// ---- Keystroke gate ----

CursorTailEditor::KeystrokeGate::KeystrokeGate(const CursorPaster::Environment& base,
                                               std::function<std::optional<std::string>()> reason)
    : verdict_(std::make_shared<Verdict>()), environment_(base) {
    auto verdict = verdict_;
    auto check = [verdict, reason] {
        verdict->veto = reason ? reason() : std::nullopt;
        return !verdict->veto.has_value();
    };
    auto trusted = base.isAccessibilityTrusted;
    environment_.isAccessibilityTrusted = [check, trusted] { return check() && trusted && trusted(); };
    auto script = base.runSystemEventsPaste;
    environment_.runSystemEventsPaste = [check, script](bool useKeyCode) {
        return check() && script && script(useKeyCode);
    };
}

// ---- Life and small helpers ----

std::shared_ptr<CursorTailEditor> CursorTailEditor::make(Environment environment) {
    return std::shared_ptr<CursorTailEditor>(new CursorTailEditor(std::move(environment)));
}

CursorTailEditor::CursorTailEditor(Environment environment) : env_(std::move(environment)) {
    if (!env_.standDownNote) env_.standDownNote = std::make_shared<TailStandDownNote>();
    if (!env_.fieldTrends) env_.fieldTrends = std::make_shared<FieldTrends>();
}

bool CursorTailEditor::acted(WallTime since) const {
    return env_.watch && env_.watch->acted(since);
}

std::optional<WallTime> CursorTailEditor::lastInput() const {
    return env_.watch ? env_.watch->lastInput() : std::nullopt;
}

void CursorTailEditor::log(const std::string& line) const {
    if (env_.context.log) env_.context.log(line);
}

bool CursorTailEditor::closed() const { return FocusedTextField::isClosed(env_.context); }

void CursorTailEditor::noteBlindFrontmost() {
    if (!env_.blindFields) return;
    if (auto pid = BlindFieldMemo::currentFrontmostPID(*env_.context.desktop)) env_.blindFields->noteBlind(*pid, now());
}

bool CursorTailEditor::refuse(Refusal refusal, const std::optional<std::string>& detail) {
    if (refusal == Refusal::noFocusedField || refusal == Refusal::fieldUnreadable) noteBlindFrontmost();
    editorLogger().notice(std::string("tail edit refused: ") + name(refusal) + " -- the raw sentence stands");
    log(std::string("replaceTail: refused (") + name(refusal) + ")" + (detail ? " " + *detail : std::string()));
    return false;
}

// ---- The entry ----

void CursorTailEditor::replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                                   std::function<void(bool)> completion) {
    if (old.empty() || old == replacement) {
        completion(false);
        return;
    }
    const WallTime startedAt = now();
    noteStandDown(Outcome::nothingWritten);
    if (closed()) {
        completion(refuse(Refusal::noPermission));
        return;
    }
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(env_.context, [self, old, replacement, ledger, startedAt,
                                                  completion = std::move(completion)](ElementRef element) {
        if (!element) {
            const auto title = FocusedTextField::frontmostWindowTitle(self->env_.context);
            if (title && text::startsWith(*title, PasteVerification::kMirrorPrefix)) {
                self->log("replaceTail: noFocusedField -> trying DOM bridge");
                if (!self->env_.replaceViaBridge) {
                    completion(false);
                    return;
                }
                self->env_.replaceViaBridge(old, replacement, completion);
                return;
            }
            completion(self->refuse(Refusal::noFocusedField));
            return;
        }
        const auto value = FocusedTextField::string(element);
        if (!value) {
            completion(self->refuse(Refusal::fieldUnreadable));
            return;
        }
        if (!text::endsWith(*value, old)) {
            const auto caret = FocusedTextField::selectedRange(element);
            const std::string detail =
                "fieldChars=" + chars(*value) + " fieldTail=" + lastCharacters(*value, 14) + " wantChars=" + chars(old) +
                " wantTail=" + lastCharacters(old, 14) + " " + divergence(*value, old, 12) + " " +
                (caret ? "caretAt=" + std::to_string(caret->location) : std::string("caretAt=unreadable")) + " " +
                self->fieldTrendLogLine(element, *value);
            completion(self->refuse(Refusal::tailNotOurs, detail));
            return;
        }
        const std::int64_t fieldLength = u16(*value);
        const std::int64_t tailLength = u16(old);
        const std::int64_t tailStart = fieldLength - tailLength;
        const auto caret = FocusedTextField::selectedRange(element);
        if (!caret) {
            completion(self->refuse(Refusal::caretMovedAway, "caretAt=unreadable fieldChars=" + std::to_string(fieldLength) +
                                                                 " tailChars=" + std::to_string(tailLength)));
            return;
        }
        if (caret->length != 0 || caret->location > fieldLength || caret->location < tailStart) {
            completion(self->refuse(Refusal::caretMovedAway,
                                    "caretAt=" + std::to_string(caret->location) + " caretLen=" +
                                        std::to_string(caret->length) + " fieldChars=" + std::to_string(fieldLength) +
                                        " tailChars=" + std::to_string(tailLength)));
            return;
        }
        if (self->acted(self->now() - toDuration(Seconds(kRecentInputSeconds)))) {
            self->log("replaceTail: not selecting — he pressed a key or clicked within the last 400 ms (ticket 438)");
            completion(false);
            return;
        }
        self->replaceDirectly(element, *value, old, replacement, startedAt,
                              [self, element, value = *value, old, replacement, ledger, startedAt, tailStart, tailLength,
                               completion](std::optional<bool> direct) {
            if (direct) {
                completion(*direct);
                return;
            }
            const TextRange requested{tailStart, tailLength};
            if (!element->setSelectedTextRange(requested)) {
                self->wholeFieldFallback(element, value, old, replacement, ledger, startedAt, std::nullopt, completion);
                return;
            }
            self->selectionSticksPatient(element, requested, [self, element, value, old, replacement, ledger, startedAt,
                                                              completion](StickVerdict verdict) {
                if (verdict.kind != StickVerdict::Kind::stuck) {
                    self->wholeFieldFallback(
                        element, value, old, replacement, ledger, startedAt,
                        stickRefusalDetail("selection did not stick — pasting would insert, not replace", verdict),
                        completion);
                    return;
                }
                if (auto reason = abandonReason(FocusedTextField::string(element), value, self->acted(startedAt))) {
                    self->log("replaceTail: abandoned — " + *reason);
                    // Our selection over the tail is up: his next key would delete it. Collapse it,
                    // or put back a tail his key already replaced.
                    self->standDownFromSelection(element, value, old, [completion] { completion(false); });
                    return;
                }
                self->pasteAndVerify(element, value, old, replacement, value, startedAt, completion);
            });
        });
    });
}

void CursorTailEditor::wholeFieldFallback(const ElementRef& element, const std::string& value, const std::string& old,
                                          const std::string& replacement, const std::string& ledger, WallTime startedAt,
                                          std::optional<std::string> refusalDetail,
                                          std::function<void(bool)> completion) {
    const bool holdsLedger = suffixMatchesIgnoringWhitespace(value, ledger) &&
                             suffixMatchesIgnoringWhitespace(ledger, value) && text::endsWith(ledger, old);
    if (holdsLedger) {
        const std::string full = withoutTail(ledger, old) + replacement;
        if (full != ledger) {
            rewriteWholeFieldViaSelectAll(full, text::graphemeCount(ledger), text::graphemeCount(value), element, value,
                                          startedAt, std::move(completion));
            return;
        }
    }
    completion(refuse(Refusal::selectionRefused, refusalDetail));
}

// ---- Direct write and selection check ----

void CursorTailEditor::replaceDirectly(const ElementRef& element, const std::string& value, const std::string& old,
                                       const std::string& replacement, WallTime startedAt,
                                       std::function<void(std::optional<bool>)> completion) {
    if (!element->isSelectedTextSettable() || FocusedTextField::isInsideWebArea(element)) {
        completion(std::nullopt);
        return;
    }
    const std::int64_t fieldLength = u16(value);
    const TextRange requested{fieldLength - u16(old), u16(old)};
    if (!element->setSelectedTextRange(requested)) {
        completion(std::nullopt);
        return;
    }
    // Puts the caret back at the end of an unchanged field, so no selection of ours stays up.
    auto restore = [&] {
        if (FocusedTextField::string(element) == value) element->setSelectedTextRange({fieldLength, 0});
        completion(std::nullopt);
    };
    if (FocusedTextField::selectedRange(element) != requested) return restore();
    if (abandonReason(FocusedTextField::string(element), value, acted(startedAt))) return restore();
    if (!element->setSelectedText(replacement)) return restore();
    const std::string wanted = withoutTail(value, old) + replacement;
    const auto after = FocusedTextField::string(element);
    if (after == wanted) {
        const std::int64_t end = u16(wanted);
        if (FocusedTextField::selectedRange(element) != TextRange{end, 0}) element->setSelectedTextRange({end, 0});
        log("replaceTail: ok via AX write, no selection left up (chars " + chars(old) + " -> " + chars(replacement) +
            ") (ticket 438)");
        completion(true);
        return;
    }
    if (after == value) {
        element->setSelectedTextRange({fieldLength, 0});
        completion(std::nullopt);
        return;
    }
    noteStandDown(Outcome::writtenUnaccounted);
    log("replaceTail: AX write left the field in a shape we did not expect (fieldChars=" + charsOr(after) +
        " wantChars=" + chars(wanted) + ") — left alone (ticket 438)");
    completion(false);
}

void CursorTailEditor::selectionSticksPatient(const ElementRef& element, TextRange requested,
                                              std::function<void(StickVerdict)> completion) {
    auto reads = std::make_shared<std::vector<std::optional<TextRange>>>();
    auto self = shared_from_this();
    auto step = std::make_shared<std::function<void()>>();
    *step = [self, element, requested, reads, completion, weak = std::weak_ptr(step)] {
        const auto read = FocusedTextField::selectedRange(element);
        reads->push_back(read);
        if (read && *read == requested) {
            if (reads->size() >= 2)
                self->log("replaceTail: selection settled on read " + std::to_string(reads->size()) + " (requested=" +
                          std::to_string(requested.location) + "/" + std::to_string(requested.length) +
                          ") — the immediate read raced (ticket 181)");
            completion(StickVerdict::stuck());
            return;
        }
        if (static_cast<int>(reads->size()) >= kStickReads) {
            completion(stickVerdict(requested, *reads));
            return;
        }
        auto next = weak.lock();
        self->sleep(kStickPollSeconds, [next] { (*next)(); });
    };
    (*step)();
}

// ---- Guarded paste and its verification ----

void CursorTailEditor::pasteGuarded(const std::string& textToPaste, const ElementRef& element,
                                    const std::string& expected, WallTime startedAt,
                                    std::function<void(bool, std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    auto gate = std::make_shared<KeystrokeGate>(env_.paster, [self, element, expected, startedAt] {
        return abandonReason(FocusedTextField::string(element), expected, self->acted(startedAt));
    });
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        textToPaste, false, gate->environment(), [gate, completion](CursorPaster::PasteResult result) {
            completion(result == CursorPaster::PasteResult::posted, gate->veto());
        });
}

void CursorTailEditor::pasteAndVerify(const ElementRef& element, const std::string& value, const std::string& old,
                                      const std::string& replacement, const std::string& expected, WallTime startedAt,
                                      std::function<void(bool)> completion) {
    auto self = shared_from_this();
    pasteGuarded(replacement, element, expected, startedAt, [=](bool, std::optional<std::string> veto) {
        if (veto) {
            self->log("replaceTail: abandoned at the keystroke — " + *veto + "; no key was posted");
            self->standDownFromSelection(element, expected, old, [completion] { completion(false); });
            return;
        }
        self->sleep(kSettleAfterPasteSeconds, [=] {
            const bool heActed = self->acted(startedAt);
            if (heActed) {
                const std::string deliveredBeforeTail = withoutTail(expected, old);
                const auto focused = FocusedTextField::element(self->env_.context);
                const auto there = FocusedTextField::string(focused);
                const auto collapsedNew = PriorContextEchoGuard::collapsingWhitespace(replacement);
                if (focused && there && !collapsedNew.empty() &&
                    !PriorContextEchoGuard::collapsingWhitespace(deliveredBeforeTail).empty() &&
                    PriorContextEchoGuard::collapsingWhitespace(*there) == collapsedNew) {
                    self->removeStrayPaste(replacement, deliveredBeforeTail, [=](bool gone) {
                        self->noteStandDown(gone ? Outcome::writtenAndRemoved : Outcome::writtenAndLeft);
                        self->log(std::string("replaceTail: the paste went out as he acted and landed in the field he "
                                              "had moved on to — ") +
                                  (gone ? "taken out again (chars " : "COULD NOT be taken out (chars ") +
                                  chars(replacement) + ")");
                        completion(false);
                    });
                    return;
                }
            }
            const auto fieldNow = FocusedTextField::string(element);
            if (!fieldNow) {
                self->log("replaceTail: field unreadable after paste — landing unverified");
                self->noteBlindFrontmost();
                completion(true);
                return;
            }
            if (suffixMatchesIgnoringWhitespace(*fieldNow, replacement) &&
                !suffixMatchesIgnoringWhitespace(*fieldNow, old + replacement)) {
                self->log("replaceTail: ok (chars " + chars(old) + " -> " + chars(replacement) + ")");
                completion(true);
                return;
            }
            if (*fieldNow == expected) {
                self->log("replaceTail: paste did not land, repairing once");
                self->repairOnce(element, value, old, replacement, expected, startedAt, completion);
                return;
            }
            if (text::endsWith(*fieldNow, old + replacement)) {
                self->log("replaceTail: insert detected, rewriting the duplicated tail (fieldChars=" + chars(*fieldNow) +
                          " rawChars=" + chars(old) + " polishedChars=" + chars(replacement) + ")");
                self->noteStandDown(Outcome::writtenInsertedCopy);
                self->rewriteDuplicatedTail(element, value, old, replacement, startedAt, completion);
                return;
            }
            self->noteStandDown(Outcome::writtenUnaccounted);
            self->log(std::string("replaceTail: field changed under us after the paste was posted, raw stands (heActed=") +
                      (heActed ? "yes" : "no") + " fieldChars=" + chars(*fieldNow) + " expectedChars=" + chars(expected) +
                      " pastedChars=" + chars(replacement) + ")");
            completion(false);
        });
    });
}

void CursorTailEditor::repairOnce(const ElementRef& element, const std::string& value, const std::string& old,
                                  const std::string& replacement, const std::string& expected, WallTime startedAt,
                                  std::function<void(bool)> completion) {
    const TextRange requested{u16(expected) - u16(old), u16(old)};
    if (!element->setSelectedTextRange(requested)) {
        completion(refuse(Refusal::selectionRefused));
        return;
    }
    auto self = shared_from_this();
    selectionSticksPatient(element, requested, [=](StickVerdict verdict) {
        if (verdict.kind != StickVerdict::Kind::stuck) {
            completion(self->refuse(Refusal::selectionRefused,
                                    stickRefusalDetail("repair selection did not stick — pasting would insert again", verdict)));
            return;
        }
        self->pasteGuarded(replacement, element, expected, startedAt, [=](bool, std::optional<std::string> veto) {
            if (veto) {
                self->log("replaceTail: repair abandoned at the keystroke — " + *veto + "; no key was posted");
                self->standDownFromSelection(element, expected, old, [completion] { completion(false); });
                return;
            }
            self->sleep(kSettleAfterPasteSeconds, [=] {
                const auto fieldNow = FocusedTextField::string(element);
                if (!fieldNow) {
                    self->log("replaceTail: unreadable after repair — landing unverified");
                    self->noteBlindFrontmost();
                    completion(true);
                    return;
                }
                if (!suffixMatchesIgnoringWhitespace(*fieldNow, replacement) ||
                    suffixMatchesIgnoringWhitespace(*fieldNow, old + replacement)) {
                    self->log("replaceTail: repair failed, raw stands (field " + chars(*fieldNow) + " chars)");
                    completion(false);
                    return;
                }
                self->log("replaceTail: repair ok");
                completion(true);
            });
        });
    });
    (void)value;
}

// ---- Standing down after a veto ----

void CursorTailEditor::standDownFromSelection(const ElementRef& element, const std::string& expected,
                                              const std::string& old, std::function<void()> completion) {
    auto self = shared_from_this();
    auto rereads = std::make_shared<int>(0);
    auto step = std::make_shared<std::function<void()>>();
    *step = [=, weak = std::weak_ptr(step)] {
        const auto fieldNow = FocusedTextField::string(element);
        if (fieldNow == expected && *rereads < kStandDownRereads) {
            ++*rereads;
            auto next = weak.lock();
            self->sleep(kStandDownPollSeconds, [next] { (*next)(); });
            return;
        }
        const auto verdict = keystrokeLossVerdict(expected, old, fieldNow);
        switch (verdict.kind) {
            case KeystrokeLossVerdict::Kind::intact: {
                // Our selection still up over the tail: collapse it, also when the field grew after
                // the tail (an autocompletion), or his next key would delete the tail.
                const TextRange ours{u16(expected) - u16(old), u16(old)};
                if (fieldNow && FocusedTextField::selectedRange(element) == ours &&
                    element->setSelectedTextRange({u16(*fieldNow), 0})) {
                    self->log("replaceTail: after the veto our selection was still up — collapsed to the end, nothing "
                              "lost (ticket 438)");
                } else {
                    self->log("replaceTail: after the veto nothing of ours was lost (ticket 438)");
                }
                completion();
                return;
            }
            case KeystrokeLossVerdict::Kind::lost:
                self->restoreLostTail(element, expected, old, [self, completion](bool restored) {
                    self->noteStandDown(restored ? Outcome::restoredAfterHisKey : Outcome::lostToHisKey);
                    completion();
                });
                return;
            case KeystrokeLossVerdict::Kind::unaccountable:
                self->log("replaceTail: after the veto the field is no shape we can account for (fieldChars=" +
                          charsOr(fieldNow) + " expectedChars=" + chars(expected) + ") — left alone (ticket 438)");
                completion();
                return;
        }
    };
    (*step)();
}

// ---- Restoring a tail lost to the user's key ----

void CursorTailEditor::restoreLostTail(const ElementRef& element, const std::string& expected, const std::string& old,
                                       std::function<void(bool)> completion) {
    const WallTime deadline = now() + toDuration(Seconds(kRestoreDeadlineSeconds));
    restorePass(element, expected, old, deadline, std::move(completion));
}

void CursorTailEditor::quietWait(WallTime deadline, std::function<void()> then) {
    const auto last = lastInput();
    const bool busy = last && *last >= now() - toDuration(Seconds(kRestoreQuietSeconds));
    if (!busy || now() >= deadline) {
        then();
        return;
    }
    auto self = shared_from_this();
    sleep(kRestoreQuietPollSeconds, [self, deadline, then = std::move(then)]() mutable {
        self->quietWait(deadline, std::move(then));
    });
}

void CursorTailEditor::restorePass(const ElementRef& element, const std::string& expected, const std::string& old,
                                   WallTime deadline, std::function<void(bool)> completion) {
    auto self = shared_from_this();
    if (now() >= deadline) {
        log("replaceTail: his key replaced our selected tail and he kept typing for two seconds — " + chars(old) +
            " chars NOT restored (ticket 438)");
        completion(false);
        return;
    }
    quietWait(deadline, [=] {
        const WallTime readTime = self->now();
        const auto fieldNow = FocusedTextField::string(element);
        const auto verdict = keystrokeLossVerdict(expected, old, fieldNow);
        if (!fieldNow || verdict.kind != KeystrokeLossVerdict::Kind::lost) {
            self->log("replaceTail: his key replaced our selected tail and the field moved on before it could be put "
                      "back (fieldChars=" + charsOr(fieldNow) + ") — " + chars(old) + " chars NOT restored (ticket 438)");
            completion(false);
            return;
        }
        const std::string base = withoutTail(expected, old);
        const std::string restored = base + old + verdict.typed;
        const std::string restoredLine = "replaceTail: his key replaced our selected tail — " + chars(old) +
                                         " chars restored, his " + chars(verdict.typed) + " kept (ticket 438)";
        if (element->isSelectedTextSettable() && !FocusedTextField::isInsideWebArea(element) &&
            element->setSelectedTextRange({verdict.offset, 0}) && element->setSelectedText(old) &&
            FocusedTextField::string(element) == restored) {
            element->setSelectedTextRange({u16(restored), 0});
            self->log(restoredLine);
            completion(true);
            return;
        }
        auto nextPass = [=] { self->restorePass(element, expected, old, deadline, completion); };
        if (!element->setSelectedTextRange({verdict.offset, 0})) {
            self->sleep(kRestoreBackoffSeconds, nextPass);
            return;
        }
        self->selectionSticksPatient(element, {verdict.offset, 0}, [=](StickVerdict stick) {
            if (stick.kind != StickVerdict::Kind::stuck) {
                self->sleep(kRestoreBackoffSeconds, nextPass);
                return;
            }
            auto gate = std::make_shared<KeystrokeGate>(self->env_.paster, [=]() -> std::optional<std::string> {
                if (self->acted(readTime)) return std::string("he typed again");
                if (FocusedTextField::string(element) == fieldNow) return std::nullopt;
                return std::string("field changed");
            });
            CursorPaster::pasteAtCursorAndWaitUntilPosted(
                old, false, gate->environment(), [=](CursorPaster::PasteResult result) {
                    (void)gate;
                    if (result == CursorPaster::PasteResult::notPosted) {
                        if (FocusedTextField::string(element) == fieldNow)
                            element->setSelectedTextRange({u16(*fieldNow), 0});
                        nextPass();
                        return;
                    }
                    self->sleep(kRestoreQuietSeconds, [=] {
                        const auto after = FocusedTextField::string(element);
                        if (after && PriorContextEchoGuard::collapsingWhitespace(*after) ==
                                         PriorContextEchoGuard::collapsingWhitespace(restored)) {
                            element->setSelectedTextRange({u16(*after), 0});
                            self->log(restoredLine);
                            completion(true);
                            return;
                        }
                        self->log("replaceTail: his key replaced our selected tail; the restore paste went out but the "
                                  "field reads otherwise (fieldChars=" + charsOr(after) + " wantChars=" + chars(restored) +
                                  ") (ticket 438)");
                        completion(false);
                    });
                });
        });
    });
}

// ---- A paste that went into the field the user moved to ----

void CursorTailEditor::removeStrayPaste(const std::string& pasted, const std::string& deliveredBeforeTail,
                                        std::function<void(bool)> completion) {
    const auto element = FocusedTextField::element(env_.context);
    const auto fieldText = FocusedTextField::string(element);
    if (!element || !fieldText) {
        completion(false);
        return;
    }
    const auto collapsedPaste = PriorContextEchoGuard::collapsingWhitespace(pasted);
    auto sameAsPaste = [collapsedPaste](const std::optional<std::string>& s) {
        return s && PriorContextEchoGuard::collapsingWhitespace(*s) == collapsedPaste;
    };
    if (collapsedPaste.empty() || PriorContextEchoGuard::collapsingWhitespace(deliveredBeforeTail).empty() ||
        !sameAsPaste(fieldText)) {
        completion(false);
        return;
    }
    auto gone = [element] { return onlyWhitespace(FocusedTextField::string(element)); };
    auto self = shared_from_this();
    auto selectAndDelete = [=] {
        const auto again = FocusedTextField::string(element);
        if (!again || !sameAsPaste(again)) {
            completion(gone());
            return;
        }
        const TextRange all{0, u16(*again)};
        if (!element->setSelectedTextRange(all)) {
            completion(false);
            return;
        }
        self->selectionSticksPatient(element, all, [=](StickVerdict verdict) {
            if (verdict.kind != StickVerdict::Kind::stuck) {
                completion(false);
                return;
            }
            const auto& paster = self->env_.paster;
            auto down = paster.makeKeyEvent ? paster.makeKeyEvent(VirtualKey::kDelete, true) : std::nullopt;
            auto up = paster.makeKeyEvent ? paster.makeKeyEvent(VirtualKey::kDelete, false) : std::nullopt;
            if (!down || !up || !paster.postKeyEvent) {
                completion(gone());
                return;
            }
            down->flags = KeyEventFlags::kNone;
            up->flags = KeyEventFlags::kNone;
            paster.postKeyEvent(*down);
            self->sleep(0.01, [=] {
                self->env_.paster.postKeyEvent(*up);
                self->sleep(0.01 + kStrayDeleteSettleSeconds, [=] { completion(gone()); });
            });
        });
    };
    if (element->isValueSettable() == true && element->setStringValue("")) {
        sleep(kStrayClearSettleSeconds, [=] {
            if (gone()) {
                completion(true);
                return;
            }
            selectAndDelete();
        });
        return;
    }
    selectAndDelete();
}

// ---- Rewriting a duplicated tail ----

void CursorTailEditor::rewriteDuplicatedTail(const ElementRef& element, const std::string& value, const std::string& old,
                                             const std::string& replacement, WallTime startedAt,
                                             std::function<void(bool)> completion) {
    duplicateAttempt(1, element, value, old, replacement, startedAt, std::move(completion));
}

void CursorTailEditor::duplicateAttempt(int attempt, const ElementRef& element, const std::string& value,
                                        const std::string& old, const std::string& replacement, WallTime startedAt,
                                        std::function<void(bool)> completion) {
    const std::string n = std::to_string(attempt);
    const auto fieldNow = FocusedTextField::string(element);
    if (!fieldNow) {
        completion(refuse(Refusal::fieldUnreadable, "tail rewrite attempt " + n));
        return;
    }
    auto notOurs = [&] {
        completion(refuse(Refusal::tailNotOurs,
                          "tail rewrite attempt " + n + " " + divergence(*fieldNow, value + replacement, 12)));
    };
    if (old.empty() || replacement.empty()) return notOurs();
    const auto& f = *fieldNow;
    if (text::endsWith(f, replacement) && !text::endsWith(f, replacement + replacement) &&
        !text::endsWith(f, old + replacement)) {
        log("replaceTail: duplicate rewritten (attempt " + n + ", chars " + chars(old) + "+" + chars(replacement) +
            " -> " + chars(replacement) + ")");
        completion(true);
        return;
    }
    std::string rest = f;
    for (int i = 0; i < 4 && text::endsWith(rest, replacement); ++i) rest.resize(rest.size() - replacement.size());
    if (rest != value) return notOurs();
    const std::int64_t location = u16(value) - u16(old);
    const std::int64_t tailLength = u16(f) - location;
    if (tailLength < 1) return notOurs();
    const std::int64_t fieldLength = u16(f);
    const auto caret = FocusedTextField::selectedRange(element);
    if (!caret) {
        completion(refuse(Refusal::caretMovedAway, "tail rewrite attempt " + n + " caretAt=unreadable fieldChars=" +
                                                       std::to_string(fieldLength) + " tailChars=" +
                                                       std::to_string(tailLength)));
        return;
    }
    if (caret->length != 0 || caret->location > fieldLength || caret->location < location) {
        completion(refuse(Refusal::caretMovedAway,
                          "tail rewrite attempt " + n + " caretAt=" + std::to_string(caret->location) + " caretLen=" +
                              std::to_string(caret->length) + " fieldChars=" + std::to_string(fieldLength) +
                              " tailChars=" + std::to_string(tailLength)));
        return;
    }
    const TextRange range{location, tailLength};
    if (!element->setSelectedTextRange(range)) {
        completion(refuse(Refusal::selectionRefused, "tail rewrite attempt " + n));
        return;
    }
    auto self = shared_from_this();
    auto next = [=] {
        if (attempt == 1)
            self->duplicateAttempt(2, element, value, old, replacement, startedAt, completion);
        else
            self->duplicateEscalation(element, value, old, replacement, startedAt, completion);
    };
    selectionSticksPatient(element, range, [=, fieldNow = f](StickVerdict verdict) {
        if (verdict.kind != StickVerdict::Kind::stuck) {
            self->log("replaceTail: tail rewrite attempt " + n + " " + stickRefusalDetail("selection did not stick", verdict) +
                      " — skipping the paste, going to the AXValue escalation");
            next();
            return;
        }
        self->pasteGuarded(replacement, element, fieldNow, startedAt, [=](bool, std::optional<std::string> veto) {
            if (veto) {
                self->log("replaceTail: duplicate rewrite abandoned at the keystroke (attempt " + n + ") — " + *veto +
                          "; no key was posted, the inserted copy stays (ticket 432)");
                completion(false);
                return;
            }
            self->sleep(kDuplicateSettleSeconds, next);
        });
    });
}

void CursorTailEditor::duplicateEscalation(const ElementRef& element, const std::string& value, const std::string& old,
                                           const std::string& replacement, WallTime startedAt,
                                           std::function<void(bool)> completion) {
    const auto fieldE = FocusedTextField::string(element);
    const std::string counts = "(rawChars=" + chars(old) + " polishedChars=" + chars(replacement);
    if (!fieldE) {
        editorLogger().error("Duplicate tail rewrite failed unreadable -- the duplicated sentence is still in his field " +
                             counts + ")");
        log("replaceTail: tail rewrite failed, duplicate persists in field " + counts + ", field unreadable)");
        completion(false);
        return;
    }
    const auto& f = *fieldE;
    if (text::endsWith(f, replacement) && !text::endsWith(f, replacement + replacement) &&
        !text::endsWith(f, old + replacement)) {
        log("replaceTail: duplicate rewritten (landed after the last attempt)");
        completion(true);
        return;
    }
    const auto corrected = authoritativeReplacement(value, old, replacement, f);
    if (corrected && suffixMatchesIgnoringWhitespace(f, *corrected)) {
        log("replaceTail: duplicate rewritten (whitespace-normalized match)");
        completion(true);
        return;
    }
    auto fail = [this, f, counts, value, replacement, completion] {
        editorLogger().error("Duplicate tail rewrite failed after two paste attempts -- the duplicated sentence is still "
                             "in his field " + counts + ")");
        log("replaceTail: tail rewrite failed, duplicate persists in field " + counts + ") " +
            divergence(f, value + replacement, 12));
        completion(false);
    };
    if (acted(startedAt)) {
        log("replaceTail: duplicate repair skipped — he pressed a key or clicked meanwhile (ticket 432)");
        if (corrected) stageCorrectedField(*corrected);
        fail();
        return;
    }
    if (!corrected) {
        fail();
        return;
    }
    if (element->isValueSettable() != true) {
        stageCorrectedField(*corrected);
        fail();
        return;
    }
    const auto before = FocusedTextField::string(element);
    if (before == f && element->setStringValue(*corrected)) {
        const auto after = FocusedTextField::string(element);
        if (after == *corrected) {
            log("replaceTail: duplicate repaired via AXValue set (field " + chars(*after) + " chars)");
            completion(true);
            return;
        }
    }
    log("replaceTail: AXValue set unavailable or did not stick (fieldChars=" + chars(f) + ")");
    stageCorrectedField(*corrected);
    fail();
}

void CursorTailEditor::stageCorrectedField(const std::string& corrected) {
    if (corrected.empty() || !env_.paster.pasteboard) return;
    // The user's clipboard comes back once the corrected text has had its time, unless the board
    // no longer holds it (he pasted it elsewhere and copied something of his own).
    if (!ClipboardSalvage::stage(env_.paster.pasteboard, corrected, kClipboardFallbackHoldSeconds, env_.paster.sleep,
                                 env_.context.log))
        return;
    log("clipboard fallback: corrected full field chars=" + chars(corrected) +
        " staged — ⌘A ⌘V repairs the duplicated tail (ticket 163)");
}

// ---- Whole-field rewrite through select-all ----

void CursorTailEditor::sendWholeFieldRewriteKeys(const std::string& textToPaste, const CursorPaster::Environment& base,
                                                 std::function<std::optional<std::string>()> reason,
                                                 std::function<void(WholeFieldKeys)> completion) {
    using Kind = WholeFieldKeys::Kind;
    auto first = std::make_shared<KeystrokeGate>(base, reason);
    CursorPaster::postSelectAll(first->environment(), [=](CursorPaster::PasteResult selectAll) {
        if (selectAll != CursorPaster::PasteResult::posted) {
            if (auto veto = first->veto())
                completion({Kind::abandonedBeforeSelectAll, veto});
            else
                completion({Kind::selectAllNotPosted, std::nullopt});
            return;
        }
        auto second = std::make_shared<KeystrokeGate>(base, reason);
        CursorPaster::pasteAtCursorAndWaitUntilPosted(textToPaste, false, second->environment(),
                                                      [second, completion](CursorPaster::PasteResult paste) {
            if (paste != CursorPaster::PasteResult::posted)
                completion({Kind::abandonedBeforePaste, second->veto()});
            else
                completion({Kind::keysPosted, std::nullopt});
        });
    });
}

void CursorTailEditor::rewriteWholeFieldViaSelectAll(const std::string& fullReplacement, std::size_t /*ledgerBefore*/,
                                                     std::size_t fieldBefore, const ElementRef& element,
                                                     const std::string& expected, WallTime startedAt,
                                                     std::function<void(bool)> completion) {
    using Kind = WholeFieldKeys::Kind;
    if (closed()) {
        completion(false);
        return;
    }
    auto self = shared_from_this();
    auto reason = [self, element, expected, startedAt] {
        return abandonReason(FocusedTextField::string(element), expected, self->acted(startedAt));
    };
    sendWholeFieldRewriteKeys(fullReplacement, env_.paster, reason, [=](WholeFieldKeys keys) {
        switch (keys.kind) {
            case Kind::abandonedBeforeSelectAll:
                self->log("whole-field rewrite: abandoned before Cmd+A — " + keys.reason.value_or("") +
                          "; no key was posted (ticket 432)");
                completion(false);
                return;
            case Kind::selectAllNotPosted:
                self->log("whole-field rewrite: Cmd+A could not be posted; no key was posted");
                completion(false);
                return;
            case Kind::abandonedBeforePaste: {
                const bool putBack = FocusedTextField::string(element) == expected &&
                                     element->setSelectedTextRange({u16(expected), 0});
                self->log("whole-field rewrite: abandoned before Cmd+V — " +
                          keys.reason.value_or("the paste could not be posted") +
                          "; Cmd+A had gone out, nothing was pasted, caret " +
                          (putBack ? "put back at the end" : "NOT put back") + " (ticket 432)");
                completion(false);
                return;
            }
            case Kind::keysPosted: break;
        }
        self->sleep(kWholeFieldSettleSeconds, [=] {
            const bool heActed = self->acted(startedAt);
            DeliveryTarget::elementPatient(self->env_.context, [=](ElementRef found) {
                const auto fieldNow = FocusedTextField::string(found);
                std::string outcome;
                bool result = false;
                if (fieldNow && suffixMatchesIgnoringWhitespace(*fieldNow, fullReplacement) &&
                    suffixMatchesIgnoringWhitespace(fullReplacement, *fieldNow)) {
                    result = true;
                    outcome = heActed ? "whole-field rewrite: the keys went out as he pressed a key or clicked — the "
                                        "field holds exactly the rewrite, which may be a replace or a paste into a box "
                                        "he had emptied; left alone (ticket 432; "
                                      : "whole-field rewrite: replaced the dictation in place (select-all + paste, no "
                                        "AX selection; ";
                } else if (fieldNow && suffixMatchesIgnoringWhitespace(*fieldNow, fullReplacement)) {
                    self->noteStandDown(Outcome::writtenInsertedCopy);
                    outcome = "whole-field rewrite: Cmd+A did not take — the rewrite was appended to the field (ticket 432; ";
                } else {
                    self->noteStandDown(Outcome::writtenUnaccounted);
                    outcome = "whole-field rewrite: did not verify — the keys were posted, the field shows neither the "
                              "rewrite nor the dictation; clipboard holds the corrected text (";
                }
                self->log(outcome + "fieldBefore=" + std::to_string(fieldBefore) + " fieldAfter=" +
                          (fieldNow ? chars(*fieldNow) : std::string("?")) + " rewriteChars=" + chars(fullReplacement) +
                          " heActed=" + (heActed ? "yes" : "no") + ")");
                completion(result);
            });
        });
    });
}

// ---- Salvage and caret re-anchoring ----

void CursorTailEditor::restoreSalvage(const std::string& salvage,
                                      std::function<void(std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(env_.context, [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText || fieldText->empty()) {
            self->log("plan C v2: field unreadable — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        const TextRange end{u16(*fieldText), 0};
        if (!element->setSelectedTextRange(end)) {
            self->log("plan C v2: caret anchor refused (fieldChars=" + chars(*fieldText) + ") — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        if (FocusedTextField::selectedRange(element) != end) {
            self->log("plan C v2: caret anchor did not stick — clipboard copy stands");
            completion(std::nullopt);
            return;
        }
        CursorPaster::pasteAtCursorAndWaitUntilPosted(salvage, false, self->env_.paster, [=](CursorPaster::PasteResult) {
            self->sleep(kSettleAfterPasteSeconds, [=] {
                const auto after = FocusedTextField::string(element);
                if (after && suffixMatchesIgnoringWhitespace(*after, salvage)) {
                    self->log("plan C v2: salvage auto-restored chars=" + chars(salvage) +
                              " at field end (clipboard copy retained)");
                    completion(after);
                    return;
                }
                self->log("plan C v2: restore landed but did not verify — clipboard copy stands");
                completion(std::nullopt);
            });
        });
    });
}

void CursorTailEditor::observeAndReanchorCaret(const std::optional<std::string>& lastEid,
                                               std::size_t deliveredCharCount,
                                               std::function<void(std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    DeliveryTarget::elementPatient(env_.context, [=](ElementRef element) {
        const auto fieldText = FocusedTextField::string(element);
        if (!element || !fieldText) {
            completion(std::nullopt);
            return;
        }
        const std::string identity = elementIdentity(element);
        if (!lastEid || *lastEid == identity) {
            completion(identity);
            return;
        }
        const std::int64_t length = u16(*fieldText);
        const auto caret = FocusedTextField::selectedRange(element);
        const auto delivered = static_cast<std::int64_t>(deliveredCharCount);
        if (delivered > 0 && length > 0 && length >= delivered - 2 && caret && caret->length == 0 &&
            caret->location != length) {
            if (element->setSelectedTextRange({length, 0}))
                self->log("caret re-anchored to end after element rebuild (eid=[" + identity + "] caretAt=" +
                          std::to_string(caret->location) + " -> end, fieldChars=" + chars(*fieldText) + ")");
            else
                self->log("caret re-anchor: selection refused (eid=[" + identity + "] caretAt=" +
                          std::to_string(caret->location) + " fieldChars=" + chars(*fieldText) +
                          ") — paste proceeds at the caret");
        }
        completion(identity);
    });
}

}  // namespace orvel
