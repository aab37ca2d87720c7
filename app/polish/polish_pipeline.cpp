// The polish pipeline and the evaluation of a model reply.
#include "app/polish/polish_pipeline.h"

#include "app/polish/polish_reply_repairs.h"
#include "app/polish/polish_trust_guard.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/pause_mark_repair.h"
#include "app/text/interface_text.h"

namespace orvel::polish {

namespace {

// Turns a dictation into polished text and decides whether a model's reply may replace the
// speaker's words. core() prepares the transcript, takes it through the skip gates, sends it to
// the model and has the reply judged by PolishEvaluation; the two polish() overloads then finish a
// whole dictation or a single streamed sentence. When a request fails or the trust guard rejects a
// reply, the prepared transcript is used instead. For a whole dictation the rejection carries a
// message for the user, whereas a sentence rejected by the guard comes back as accepted with its
// original wording.
std::string chars(const std::string& s) { return std::to_string(text::graphemeCount(s)); }

void write(const runtime::DeliveryLogWriter& log, const std::string& line) {
    if (log) log(line);
}

std::string joinedCounts(const std::vector<std::string>& spans) {
    std::vector<std::string> counts;
    for (const auto& s : spans) counts.push_back(chars(s));
    return text::join(counts, ",");
}

// Reports a loss of more than 5 characters that is also at least 15 percent. From 100 characters,
// 85 left is reported and 86 is not; from 10, even 5 left is let through. The first test also
// rules out a longer polished text, for which the unsigned subtraction would wrap.
std::optional<std::string> shrinkAlarmLine(std::size_t original, std::size_t polished) {
    if (original == 0 || polished + 5 >= original) return std::nullopt;
    const std::size_t loss = original - polished;
    if (loss * 100 < original * 15) return std::nullopt;
    return "polish over-shrink observed: original=" + std::to_string(original) +
           " polished=" + std::to_string(polished) + " (-" + std::to_string(loss) +
           ") — observe-only (ticket 169); if his trailing words are missing from the field, this line is the anchor";
}

// Both limits must be passed: more than one and a half times the original, and more than 12
// characters over it. The fixed margin governs short text, so 10 characters are reported from 23
// on and not from 16, while 100 are reported from 151 on.
std::optional<std::string> bloatAlarmLine(std::size_t original, std::size_t polished) {
    if (original == 0 || polished <= 3 * original / 2 || polished <= original + 12) return std::nullopt;
    return "polish bloat suspected: original=" + std::to_string(original) + " polished=" + std::to_string(polished) +
           " (+" + std::to_string(polished - original) +
           ") — passed the trust guards; if the field shows runaway text, this line is the anchor";
}

// Counts words repeated directly, ignoring case, with spaces or a comma between: "the the" and
// "no, No" give one each. A word needs two characters, so "a a" does not count, and the lookahead
// keeps "the theory" from matching. Matches do not overlap, so "the the the" is one.
std::size_t latinRepeats(const std::string& s) {
    static const text::Regex pair(
        "(?<![\\p{L}\\p{N}_'’-])([\\p{L}][\\p{L}\\p{N}'’-]+)(?:\\s*[,，]\\s*|\\s+)\\1(?![\\p{L}\\p{N}_'’-])",
        text::Regex::kCaseless);
    return pair.searchAll(s).size();
}

// A bracketed remark the speaker never said: the reply is refused and the user told so.
constexpr const char* kBracketRefusalSentence =
    N_("Polish added words you didn't say — it was skipped and your dictation was delivered as spoken");

}  // namespace

// Asks, in Chinese, for one change: delete the opening sentence mark or turn it into a comma when
// both sides are really one sentence. accepted() then checks the answer, since a model may do more
// than it was asked.
const std::string& ProductionPauseMarkRepair::instructions() const {
    static const std::string text =
        "你是中文语音转写稿的标点校对员。语音识别在说话人短暂停顿时，常常加上一个句末标点（。！？），把一句话切成两句。"
        "你只能做一种修改：如果开头那个标点前后其实是同一句话，后半句接着前半句说，就删掉这个标点，或者把它换成逗号。"
        "如果这个标点结束的是一个完整的短句或问句，就原样返回全文。不要改动任何字，不要删词或加词，不要改动其他标点，"
        "不要解释。只输出文本。";
    return text;
}

bool ProductionPauseMarkRepair::isCandidate(const std::string& t) const {
    return textcleanup::PauseMarkRepair::isCandidate(t);
}

std::optional<std::string> ProductionPauseMarkRepair::accepted(const std::string& original,
                                                               const std::string& repaired) const {
    if (repaired == original) return std::nullopt;
    // Deleting a mark shortens the text and swapping it for a comma keeps its length, so a longer
    // answer has added something. For example, 我今天。去柏林 has 7 characters, its comma form 7 and its
    // joined form 6.
    if (text::graphemeCount(repaired) > text::graphemeCount(original)) return std::nullopt;
    if (textcleanup::PauseMarkRepair::content(repaired) != textcleanup::PauseMarkRepair::content(original))
        return std::nullopt;
    return repaired;
}

// ----- evaluation -----

PolishOutcome PolishEvaluation::evaluate(const std::string& original, const std::string& reply,
                                         const runtime::DeliveryLogWriter& log) {
    static const runtime::Logger logger(runtime::kShellSubsystem, "PolishTrustGuard");
    // Commentary is stripped before the script is compared with the original, and the guards below
    // judge the result of both steps.
    std::string p = PolishScriptDriftGuard::revertInventedTraditional(original, PolishCommentaryStripper::strip(reply));
    if (const auto rejection = PolishTrustGuard::rejection(original, p, PolishLevel::standard)) {
        std::optional<PolishTrustGuard::Restoration> restored;
        // A substitution alone gets a second chance: the restoration can put original words back
        // and use the lambda to have the guard judge each candidate. Other kinds of rejection
        // stand.
        if (rejection->kind() == PolishRejection::Kind::substituted) {
            restored = PolishTrustGuard::restoringSubstitutedWords(original, p, 3, [&](const std::string& candidate) {
                return PolishTrustGuard::rejection(original, candidate, PolishLevel::standard);
            });
        }
        if (restored) {
            logger.notice("polish restored " + std::to_string(restored->pairs.size()) +
                          " swapped word(s) instead of rejecting");
            std::vector<std::string> swaps;
            for (const auto& pair : restored->pairs) swaps.push_back("\"" + pair.from + "\"->\"" + pair.to + "\"");
            write(log, "polish restored swapped word(s) path=whole count=" + std::to_string(restored->pairs.size()) +
                           " swaps=" + text::join(swaps, ",") + " original=" + chars(original) +
                           " polished=" + chars(restored->text));
            // The checks and counts below must see the restored text, not the rejected reply.
            p = restored->text;
        } else {
            logger.notice("polish rejected by the trust guard: " + PolishTrustGuard::describe(*rejection));
            write(log, "polish rejected (" + PolishTrustGuard::describeForDeliveryLog(*rejection) +
                           ") path=whole original=" + chars(original) + " polished=" + chars(p));
            return PolishOutcome::rejected(original, PolishTrustGuard::sentence(*rejection));
        }
    }
    // Looks for bracketed spans in a reply the trust guard let through. Here one refused span
    // rejects the reply and the user is told; evaluateStreamingSentence logs it and goes on with
    // the admitted text.
    const auto admission = StreamingCommentaryGuard::admit(original, p);
    if (!admission.refusedSpans.empty()) {
        logger.error("polish introduced " + std::to_string(admission.refusedSpans.size()) +
                     " bracketed span(s) (chars: " + joinedCounts(admission.refusedSpans) +
                     ") not present in what he said — his own words stand");
        write(log, "polish refused a bracketed span path=whole spans=" + std::to_string(admission.refusedSpans.size()) +
                       " original=" + chars(original) + " polished=" + chars(p));
        return PolishOutcome::rejected(admission.text, text::tx(kBracketRefusalSentence));
    }
    const auto aligned = PolishTrustGuard::alignedPercent(original, admission.text);
    write(log, "polish ok path=whole chars " + chars(original) + " -> " + chars(admission.text) +
                   " aligned=" + (aligned ? std::to_string(*aligned) : std::string("n/a")));
    // Both alarms just write a log line; the outcome stays accepted.
    const std::size_t o = text::graphemeCount(original), q = text::graphemeCount(admission.text);
    if (const auto line = shrinkAlarmLine(o, q)) write(log, *line + " path=whole");
    if (const auto line = bloatAlarmLine(o, q)) write(log, *line + " path=whole");
    return PolishOutcome::accepted(admission.text);
}

PolishOutcome PolishEvaluation::evaluateStreamingSentence(const std::string& original, const std::string& reply,
                                                          const runtime::DeliveryLogWriter& log) {
    static const runtime::Logger logger(runtime::kShellSubsystem, "StreamingCommentaryGuard");
    const std::string p =
        PolishScriptDriftGuard::revertInventedTraditional(original, PolishCommentaryStripper::strip(reply));
    // In place of rejection() at the standard level, a sentence goes through single checks, one
    // after the other. The first that objects decides, and the later ones are not run.
    const auto o = PolishTrustGuard::units(original);
    const auto u = PolishTrustGuard::units(p);
    std::optional<PolishRejection> rejection = PolishTrustGuard::scaleFreeRejection(o, u);
    if (!rejection) rejection = PolishTrustGuard::appendedTailRejection(original, p, PolishTrustGuard::Scale::sentence);
    if (!rejection) rejection = PolishTrustGuard::unrelatedRejection(o, u);
    if (!rejection) {
        // A dropped run exactly as long as the allowance still passes; one unit more counts as
        // truncation.
        const auto run = static_cast<std::int64_t>(PolishTrustGuard::longestDroppedRun(o, u));
        if (run > PolishTrustGuard::kDroppedRunAllowance)
            rejection = PolishRejection::truncated(run, PolishTrustGuard::kDroppedRunAllowance);
    }
    if (rejection) {
        const std::string description = PolishTrustGuard::describe(*rejection);
        logger.error("sentence polish rejected: " + description +
                     " -- his own sentence stands (original=" + chars(original) + " polished=" + chars(p) + ")");
        write(log,
              "sentence polish rejected (" + description + ") original=" + chars(original) + " polished=" + chars(p));
        // Returned as accepted, so core() still runs repair on the original sentence and no notice
        // reaches the user.
        return PolishOutcome::accepted(original);
    }
    const auto admission = StreamingCommentaryGuard::admit(original, p);
    if (!admission.refusedSpans.empty()) {
        logger.error("polish introduced " + std::to_string(admission.refusedSpans.size()) +
                     " bracketed span(s) (chars: " + joinedCounts(admission.refusedSpans) +
                     ") not present in what he said — his own sentence stands");
    }
    const auto aligned = PolishTrustGuard::alignedPercent(original, admission.text);
    write(log, "sentence dropped-run=" +
                   std::to_string(PolishTrustGuard::longestDroppedRun(o, PolishTrustGuard::units(admission.text))) +
                   " repeats=" + std::to_string(latinRepeats(admission.text)) +
                   " aligned=" + (aligned ? std::to_string(*aligned) : std::string("n/a")) +
                   " original=" + chars(original) + " polished=" + chars(admission.text) + " allowed=12");
    return PolishOutcome::accepted(admission.text);
}

// Runs the guard again, because evaluate() returns a text and a user message but not the kind of
// rejection, which core() needs to decide on its retry.
bool PolishEvaluation::isTranslationRejection(const std::string& original, const std::string& reply) {
    const auto rejection =
        PolishTrustGuard::rejection(original, PolishCommentaryStripper::strip(reply), PolishLevel::standard);
    return rejection && rejection->kind() == PolishRejection::Kind::translated;
}

std::string PolishEvaluation::languagePinnedWire(const std::string& t) {
    return EnhancementRequestBuilder::formattedText(t, std::nullopt, true);
}

// ----- pipeline -----

std::string polishCouldNotRunNotice(const std::string& detail) {
    // Without a reason the plain notice is used, which avoids empty parentheses.
    if (detail.empty()) return text::tx(kPolishCouldNotRun);
    // TRANSLATORS: {0} says why, e.g. "The engine did not answer in time".
    return text::fill(text::tx("Polish couldn't run — you got the raw text ({0})"), {detail});
}

PolishPipeline::PolishPipeline(Inputs inputs) : in_(std::move(inputs)) {}

PolishOutcome PolishPipeline::core(const std::string& transcript, const std::optional<std::string>& priorContext,
                                   Path path) {
    static const runtime::Logger logger(runtime::kShellSubsystem, "PolishPipeline");
    const std::string pathWord = path == Path::whole ? "whole" : "sentence";
    // Preparation comes before the gates because its cleaned text is what a skipped or failed
    // polish delivers, and what the length gate measures.
    const PreparedText prepared = in_.preparer->prepare(transcript, priorContext);
    const std::string& cleaned = prepared.cleaned;
    // This gate precedes recordPolishRequest and the model call, so an excluded app's text reaches
    // neither. An unset gate lets the text pass, as do the two below.
    if (in_.isPolishEnabled && !in_.isPolishEnabled()) {
        logger.notice("polish skipped: this app is on his exclusion list");
        write(in_.log, "polish skipped (excluded app) path=" + pathWord + " chars=" + chars(cleaned));
        return PolishOutcome::skipped(cleaned);
    }
    if (path == Path::whole && in_.isTooShortToPolish && in_.isTooShortToPolish(cleaned)) {
        logger.notice("polish skipped: short enough that a round-trip is not worth it");
        write(in_.log, "polish skipped (short) path=whole chars=" + chars(cleaned));
        return PolishOutcome::skipped(cleaned);
    }
    if (in_.hasPolishBackend && !in_.hasPolishBackend()) {
        logger.notice("polish skipped: no polish backend configured");
        write(in_.log, "polish skipped: no polish backend configured");
        return PolishOutcome::skipped(cleaned);
    }
    const std::string system = in_.prompt->systemMessage();
    // Recorded before the call, so a request that then fails is recorded too.
    if (in_.recordPolishRequest) in_.recordPolishRequest(system, prepared.wire);
    const PolishCompletion first = in_.completion->complete(system, prepared.wire);
    if (!first.ok()) {
        logger.error("polish request failed, delivering the prepared transcript instead: " + first.error().description);
        return PolishOutcome::rejected(cleaned, polishCouldNotRunNotice(first.error().description));
    }
    // The pause-mark repair runs before the evaluation, so the guards also judge what its extra
    // model call changed.
    const std::string reply = pauseMarkRepaired(first.reply(), cleaned, path);
    if (path == Path::sentence) {
        PolishOutcome outcome = in_.evaluateStreamingSentence(cleaned, reply);
        if (outcome.kind == PolishOutcome::Kind::accepted) outcome.text = in_.repair(outcome.text, cleaned);
        return outcome;
    }
    PolishOutcome outcome = in_.evaluate(cleaned, reply);
    if (outcome.kind == PolishOutcome::Kind::accepted) {
        // The dropped-speech repair goes first and the general repair sees its result. Both
        // compare with cleaned, the text the evaluation used.
        return PolishOutcome::accepted(in_.repair(in_.droppedSpeechRepair(outcome.text, cleaned), cleaned));
    }
    // Allows one retry, for a reply the guard takes for a translation, and only with both
    // callbacks set. The test gets the same reply that evaluate() judged.
    if (outcome.kind == PolishOutcome::Kind::rejected && in_.isTranslationRejection && in_.languagePinnedWire &&
        in_.isTranslationRejection(cleaned, reply)) {
        write(in_.log, "polish retry with language pin path=whole chars=" + chars(cleaned));
        // The retry keeps the system message but builds its wire from cleaned. It is not recorded,
        // and its answer does not go through the pause-mark repair.
        const PolishCompletion second = in_.completion->complete(system, in_.languagePinnedWire(cleaned));
        // A failed second request leaves the first rejection and its message in place; a second
        // rejection, further down, replaces them.
        if (!second.ok()) return outcome;
        PolishOutcome retried = in_.evaluate(cleaned, second.reply());
        if (retried.kind == PolishOutcome::Kind::accepted) {
            return PolishOutcome::accepted(in_.repair(in_.droppedSpeechRepair(retried.text, cleaned), cleaned));
        }
        return retried;
    }
    return outcome;
}

std::string PolishPipeline::pauseMarkRepaired(const std::string& reply, const std::string& candidate, Path path) {
    static const runtime::Logger logger(runtime::kShellSubsystem, "PolishPipeline");
    // Whether a repair is worthwhile is judged on the prepared transcript, while the edit is made
    // to the reply. A match costs another blocking model call, which streamed sentences do not
    // make.
    if (!in_.pauseMarkRepair || path != Path::whole || !in_.pauseMarkRepair->isCandidate(candidate)) return reply;
    const PolishCompletion answer = in_.completion->complete(in_.pauseMarkRepair->instructions(), reply);
    if (!answer.ok()) {
        logger.notice("pause-mark repair failed, keeping the polished text: " + answer.error().description);
        return reply;
    }
    if (const auto repaired = in_.pauseMarkRepair->accepted(reply, answer.reply())) {
        write(in_.log, "pause-mark: repaired path=whole chars " + chars(reply) + " -> " + chars(*repaired));
        return *repaired;
    }
    // Reached for an unchanged answer as well as for a refused one, since accepted() returns
    // nullopt for both.
    write(in_.log, "pause-mark: refused path=whole chars=" + chars(reply) + " -> " + chars(answer.reply()));
    return reply;
}

PolishOutcome PolishPipeline::polish(const std::string& transcript) {
    PolishOutcome outcome = core(transcript, std::nullopt, Path::whole);
    std::string finished = outcome.text;
    // Layout is for accepted text; skipped and rejected text goes on without it.
    if (outcome.kind == PolishOutcome::Kind::accepted && in_.layout) finished = in_.layout(finished);
    // Runs for every kind of outcome, with the script conversion last so that it covers the
    // question repair's output.
    finished = in_.convertScript(in_.finalQuestionRepair(finished));
    // A skipped dictation made no request: noting its text would pin the previous dictation's
    // request to this dictation's history row.
    if (outcome.kind != PolishOutcome::Kind::skipped && in_.notePolishResult) in_.notePolishResult(finished);
    outcome.text = std::move(finished);
    return outcome;
}

PolishOutcome PolishPipeline::polish(const std::string& sentence, const std::optional<std::string>& priorContext) {
    PolishOutcome outcome = core(sentence, priorContext, Path::sentence);
    // The prior context helps twice, in the preparation inside core() and in the mark repair here.
    // Unlike a whole dictation, a sentence gets no layout and its result is not noted for the
    // request log.
    outcome.text = in_.convertScript(in_.sentenceMarkRepair(outcome.text, priorContext));
    return outcome;
}

}  // namespace orvel::polish
