/*
 * Judges a paste by searching the focused field's text for the pasted chunk. The asynchronous
 * checks wait for an element through DeliveryTarget::elementPatient, read it, and fall back to
 * polling the frontmost window's title when the field gives no answer. Both sources go through the
 * same text comparison, and the result reaches the caller through its completion. A separate
 * one-shot check answers at once without waiting. No state is kept between calls: context, chunk
 * and completion travel inside the callbacks.
 */
#include "app/delivery/paste_verification.h"

#include <memory>

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

// Counts graphemes, not bytes, so an accented letter that takes two bytes in UTF-8 adds 1 to the
// logged number.
std::string count(const std::string& s) { return std::to_string(text::graphemeCount(s)); }

std::string frontmostName(const DeliveryContext& context) {
    auto app = context.desktop->frontmostApplication();
    // "?" covers both cases, no frontmost application and one with an empty name, so the log field
    // is never blank.
    return app && !app->localizedName.empty() ? app->localizedName : "?";
}

}  // namespace

const char* PasteVerification::name(Verdict verdict) {
    switch (verdict) {
        case Verdict::landed: return "landed";
        case Verdict::notLanded: return "notLanded";
        case Verdict::uninformative: return "uninformative";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets a
    // compiler that checks enum switches point out an enumerator added later.
    return "uninformative";
}

const char* PasteVerification::name(Via via) {
    switch (via) {
        case Via::ax: return "ax";
        case Via::title: return "title";
        case Via::blind: return "blind";
    }
    return "blind";
}

PasteVerification::Verdict PasteVerification::verdict(const std::string& field, const std::string& chunk,
                                                      bool chunkIsEntireDelivery) {
    // The search takes the chunk exactly, spaces included, and anywhere in the field. An empty
    // chunk is found in any field, so it counts as landed.
    if (field.find(chunk) != std::string::npos) return Verdict::landed;
    if (!field.empty()) return Verdict::notLanded;
    // An empty field is evidence of failure only if this chunk was the whole delivery. If earlier
    // chunks went in before it, the field should hold text, so an empty reading says nothing
    // reliable about this one.
    return chunkIsEntireDelivery ? Verdict::notLanded : Verdict::uninformative;
}

bool PasteVerification::confirmedViaField(const std::string& field, const std::string& chunk) {
    const std::string c = text::trim(chunk);
    const std::string f = text::trim(field);
    // Stricter than verdict: the chunk must be the end of the field and have at least 8 graphemes,
    // as a short one could match older text by chance. With field "Hi. See you tomorrow" and chunk
    // " See you tomorrow", the trimmed chunk has 16 and ends the field, so it is confirmed; "ok
    // then" has 7 and is not.
    return text::graphemeCount(c) >= kConfirmMinimumCharacters && text::endsWith(f, c);
}

std::optional<std::string> PasteVerification::mirrorText(const std::string& title) {
    if (!text::startsWith(title, kMirrorPrefix)) return std::nullopt;
    return title.substr(std::string(kMirrorPrefix).size());
}

std::size_t PasteVerification::mirrorOwnLength(const std::string& mirror) {
    // Cuts at the last " - ", where a window title may append its own suffix: "Hello - Browser"
    // gives 5. Without a separator the whole mirror is counted. The checks use this number for
    // logging, not for the verdict.
    const auto cut = mirror.rfind(" - ");
    return text::graphemeCount(cut == std::string::npos ? mirror : mirror.substr(0, cut));
}

std::string PasteVerification::fieldTail(const std::string& field) {
    const auto characters = text::graphemes(field);
    // The comparison keeps the unsigned subtraction from wrapping on short fields. With 20
    // graphemes the tail starts at index 6; with 10 it starts at 0.
    const std::size_t from = characters.size() > kFieldTailCharacters ? characters.size() - kFieldTailCharacters : 0;
    std::string out;
    // Newlines become spaces so that the tail stays on the one log line.
    for (std::size_t i = from; i < characters.size(); ++i) out += characters[i] == "\n" ? " " : characters[i];
    return out;
}

void PasteVerification::lastPasteLanded(const DeliveryContext& context, const std::string& chunk,
                                        bool chunkIsEntireDelivery, std::function<void(VerifyReport)> completion) {
    DeliveryTarget::elementPatient(context, [context, chunk, chunkIsEntireDelivery, completion](ElementRef element) {
        const auto field = FocusedTextField::string(element);
        // Only an unreadable field goes to the title. A field that reads as empty is a real
        // reading and is judged by verdict.
        if (!field) {
            landedViaTitleBridge(context, chunk, chunkIsEntireDelivery, completion);
            return;
        }
        const Verdict v = verdict(*field, chunk, chunkIsEntireDelivery);
        context.log(std::string("verify: ") + name(v) + " fieldChars=" + count(*field) + " fieldTail=" +
                    fieldTail(*field) + " frontmost=" + frontmostName(context) + " chunkChars=" + count(chunk));
        const bool confirmed = v == Verdict::landed && confirmedViaField(*field, chunk);
        completion(VerifyReport{v, Via::ax, confirmed});
    });
}

void PasteVerification::landedViaTitleBridge(const DeliveryContext& context, const std::string& chunk,
                                             bool chunkIsEntireDelivery, std::function<void(VerifyReport)> completion) {
    // The function reschedules itself, so it holds only a weak pointer to itself; a strong one
    // would be a cycle that never frees. While it runs, its owner is either this local pointer or
    // the pending sleep's self, so the lock succeeds.
    auto read = std::make_shared<std::function<void(int)>>();
    *read = [context, chunk, chunkIsEntireDelivery, completion, weak = std::weak_ptr(read)](int number) {
        const auto title = FocusedTextField::frontmostWindowTitle(context);
        const auto mirror = title ? mirrorText(*title) : std::nullopt;
        if (!mirror) {
            auto self = weak.lock();
            // Each failed read is followed by a wait, the last one too: 8 reads at 0.25 s give up
            // after about 2 s with a blind report. The strong self in this callback keeps the
            // function alive between reads.
            context.sleep(kTitlePollSeconds, [self, number, context, completion]() {
                if (number < kTitleReads) {
                    (*self)(number + 1);
                    return;
                }
                context.log("verify: field unreadable, no title bridge, frontmost=" + frontmostName(context));
                completion(VerifyReport{Verdict::uninformative, Via::blind, false});
            });
            return;
        }
        // The first mirror found settles the check, even when it lacks the chunk; polling
        // continues only while no mirror is there.
        const Verdict v = verdict(*mirror, chunk, chunkIsEntireDelivery);
        context.log(std::string("verify(via title): ") + name(v) + " titleChars=" + count(*title) +
                    " fieldChars=" + count(*mirror) + " mirrorChars=" + std::to_string(mirrorOwnLength(*mirror)) +
                    " fieldTail=" + fieldTail(*mirror) + " chunkChars=" + count(chunk));
        // The end-of-field test is not used here because the title may go on after the field text.
        // Presence and the minimum length have to do.
        const bool confirmed =
            v == Verdict::landed && text::graphemeCount(text::trim(chunk)) >= kConfirmMinimumCharacters;
        completion(VerifyReport{v, Via::title, confirmed});
    };
    (*read)(1);
}

// Answers true when the chunk is seen, false when a readable field speaks against it, and nullopt
// when neither can be shown. Callers must keep nullopt apart from false.
void PasteVerification::confirmTailPresent(const DeliveryContext& context, const std::string& chunk,
                                           bool chunkIsEntireDelivery,
                                           std::function<void(std::optional<bool>)> completion) {
    DeliveryTarget::elementPatient(context, [context, chunk, chunkIsEntireDelivery, completion](ElementRef element) {
        const auto field = FocusedTextField::string(element);
        if (field) {
            const Verdict v = verdict(*field, chunk, chunkIsEntireDelivery);
            context.log(std::string("pre-retry guard(ax): ") + name(v) + " fieldChars=" + count(*field) +
                        " chunkChars=" + count(chunk));
            if (v == Verdict::landed) return completion(true);
            // An uninformative verdict returns nothing here and falls through to the title
            // samples, just like an unreadable field.
            if (v == Verdict::notLanded) return completion(false);
        } else {
            context.log("pre-retry guard(ax): unreadable chunkChars=" + count(chunk));
        }
        // A mirror can only prove presence: a chunk is never pasted twice into a field it shows.
        auto sample = std::make_shared<std::function<void(int)>>();
        *sample = [context, chunk, completion, weak = std::weak_ptr(sample)](int number) {
            const auto title = FocusedTextField::frontmostWindowTitle(context);
            const auto mirror = title ? mirrorText(*title) : std::nullopt;
            if (mirror && mirror->find(chunk) != std::string::npos) {
                context.log("pre-retry guard(title): present fieldChars=" + count(*mirror) +
                            " chunkChars=" + count(chunk));
                return completion(true);
            }
            // The samples are taken at about 0, 0.3 and 0.6 s, with no wait after the third. A
            // mirror without the chunk leads to another sample, not to false.
            if (number >= kGuardSamples) {
                context.log("pre-retry guard(title): no presence in window samples=" + std::to_string(kGuardSamples) +
                            " chunkChars=" + count(chunk));
                return completion(std::nullopt);
            }
            auto self = weak.lock();
            context.sleep(kGuardSampleSeconds, [self, number]() { (*self)(number + 1); });
        };
        (*sample)(1);
    });
}

// Reads once, without waiting or using the title. False therefore also covers an unreadable field,
// a chunk under the minimum length, and a chunk that is present but no longer at the end.
bool PasteVerification::landedAlready(const DeliveryContext& context, const std::string& chunk, bool) {
    const auto field = FocusedTextField::string(DeliveryTarget::element(context));
    if (!field || field->find(chunk) == std::string::npos) return false;
    return confirmedViaField(*field, chunk);
}

std::string PasteVerification::latencyLine(std::optional<std::int64_t> elapsedMs, std::optional<bool> fresh,
                                           const VerifyReport& report, std::size_t chunkChars) {
    // Missing values are written as "none", so an unknown freshness stays distinct from a known
    // "no".
    return "paste latency: ms=" + (elapsedMs ? std::to_string(*elapsedMs) : std::string("none")) +
           " fresh=" + (fresh ? (*fresh ? "yes" : "no") : "none") + " verdict=" + name(report.verdict) +
           " via=" + name(report.via) + " chunkChars=" + std::to_string(chunkChars) +
           " confirmed=" + (report.confirmed ? "yes" : "no");
}

}  // namespace orvel::delivery
