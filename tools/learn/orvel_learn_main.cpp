// orvel-learn: review command over the correction learner and the learning logs.
//
//   orvel-learn --pasted TEXT --edited TEXT [--known WORD]... [--history-count N] [--log FILE]
//               [--record APP]
//       Runs the learner over a delivered text and the field's later text and prints each candidate
//       with its gate, measurement and distance, then the gate summary and the refusal detail. Earlier
//       deliveries are read from the learning-gates log FILE (none: no earlier deliveries); --record
//       appends this pass to it, as the application does. Every text has N earlier dictations.
//   orvel-learn punctuation --pasted TEXT --edited TEXT [--app NAME] [--log FILE]
//       Prints the punctuation-only edits; with --log appends them to that punctuation-edit log.
//   orvel-learn backfill --log FILE --taught FILE [--known WORD]...
//       Adds the taught spellings the learning-gates log FILE supports to the taught-spellings FILE
//       and prints each pair added and the count.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/learning/dictation_edit_learner.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/learner_word_tests.h"
#include "app/learning/punctuation_edit_log.h"
#include "app/learning/taught_spellings.h"

using namespace orvel;
using namespace orvel::learning;

namespace {

struct Options {
    std::string command = "report";
    std::optional<std::string> pasted, edited, log, taught, record;
    std::string app = "orvel-learn";
    std::vector<std::string> known;
    std::int64_t historyCount = 0;
};

int usage() {
    std::cerr << "usage: orvel-learn --pasted TEXT --edited TEXT [--known WORD]... [--history-count N] [--log FILE] "
                 "[--record APP]\n"
                 "       orvel-learn punctuation --pasted TEXT --edited TEXT [--app NAME] [--log FILE]\n"
                 "       orvel-learn backfill --log FILE --taught FILE [--known WORD]...\n";
    return 2;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    int k = 1;
    if (k < argc && argv[k][0] != '-') o.command = argv[k++];
    if (o.command != "report" && o.command != "punctuation" && o.command != "backfill") return std::nullopt;
    for (; k < argc; ++k) {
        const std::string flag = argv[k];
        if (k + 1 >= argc) return std::nullopt;
        const std::string value = argv[++k];
        if (flag == "--pasted")
            o.pasted = value;
        else if (flag == "--edited")
            o.edited = value;
        else if (flag == "--known")
            o.known.push_back(value);
        // Files are written under absolute names only: a relative one is taken from the working folder.
        else if (flag == "--log")
            o.log = std::filesystem::absolute(value).string();
        else if (flag == "--taught")
            o.taught = std::filesystem::absolute(value).string();
        else if (flag == "--record")
            o.record = value;
        else if (flag == "--app")
            o.app = value;
        else if (flag == "--history-count") {
            try {
                o.historyCount = std::stoll(value);
            } catch (...) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return o;
}

std::string distanceText(const std::optional<double>& distance) {
    if (!distance) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", *distance);
    return buffer;
}

int report(const Options& o) {
    if (!o.pasted || !o.edited) return usage();
    LearnerEvidence evidence;
    evidence.historyOccurrences = [&](const std::string&) { return o.historyCount; };
    // Without a log there are no earlier deliveries; never fall back to the user's own log.
    evidence.crossDeliveryTooDistantRejections = [&](const std::string& a, const std::string& b) -> std::int64_t {
        return o.log ? LearnerDiagnosticsLog::priorTooDistantRejections(a, b, *o.log) : 0;
    };
    evidence.priorCommonTriggerRefusals = [&](const std::string& a, const std::string& b) -> std::int64_t {
        return o.log ? LearnerDiagnosticsLog::priorCommonTriggerRefusals(a, b, *o.log) : 0;
    };
    const auto lexicon = lexicon::SystemLexicon::system();
    evidence.isOrdinaryEnglishWord = LearnerWordTests::isOrdinaryEnglishWord(lexicon);
    evidence.isOrdinaryHanWord = LearnerWordTests::isOrdinaryHanWord(lexicon);

    const std::set<std::string> known(o.known.begin(), o.known.end());
    const LearnerReport result = DictationEditLearner::report(*o.pasted, *o.edited, known, evidence);
    if (result.blocked) std::cout << "blocked: " << rawValue(*result.blocked) << "\n";
    for (const auto& c : result.candidates) {
        std::cout << (c.isInterior ? "interior" : "edge") << " '" << c.original << "' -> '" << c.corrected
                  << "' gate=" << c.verdict.gate() << " measurement=" << c.verdict.measurement().value_or("-")
                  << " distance=" << distanceText(c.normalizedDistance) << "\n";
    }
    std::cout << "summary: " << result.gateSummary() << "\n";
    std::cout << "refusals: " << result.refusalDetail() << "\n";
    if (o.record) {
        if (!o.log) return usage();
        const auto entry = LearnerDiagnosticsLog::Entry::of(result, *o.record, *o.pasted, *o.edited, false,
                                                            std::chrono::system_clock::now());
        LearnerDiagnosticsLog::appendLine(entry.toJson(), *o.log, LearnerDiagnosticsLog::kMaxBytes);
    }
    return 0;
}

int punctuation(const Options& o) {
    if (!o.pasted || !o.edited) return usage();
    const auto edits = PunctuationEditLog::edits(*o.pasted, *o.edited);
    if (!edits) {
        std::cout << "no punctuation-only edits\n";
        return 0;
    }
    for (const auto& e : *edits) {
        std::cout << PunctuationEditLog::rawValue(e.position) << " '" << e.before << "' -> '" << e.after
                  << "' between '" << e.left << "' and '" << e.right << "'\n";
    }
    if (o.log) PunctuationEditLog::record(*edits, o.app, std::chrono::system_clock::now(), *o.log);
    return 0;
}

int backfill(const Options& o) {
    if (!o.log || !o.taught) return usage();
    const auto data = LearnerDiagnosticsLog::read(*o.log);
    if (!data) {
        std::cerr << "orvel-learn: cannot read " << *o.log << "\n";
        return 1;
    }
    for (const auto& pair : TaughtHomophoneBackfill::pending(o.known, *data, *o.taught))
        std::cout << "pending '" << pair.spelling << "' -> '" << pair.term << "'\n";
    const int added = TaughtHomophoneBackfill::run(o.known, *data, *o.taught);
    std::cout << "added: " << added << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    const auto options = parse(argc, argv);
    if (!options) return usage();
    if (options->command == "punctuation") return punctuation(*options);
    if (options->command == "backfill") return backfill(*options);
    return report(*options);
}
