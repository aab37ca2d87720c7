// The learning-gates log "learning-gates.jsonl": one JSON line per learning pass (which application,
// how long the texts were, every changed stretch with its gate). It is also the learner's memory
// across deliveries: the counting readers below look up earlier refusals and acceptances of a pair.
// The append with its byte cap and trim serves the punctuation-edit log too. Both files hold dictated
// words, so they are created readable by the user only (0600).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/learning/dictation_edit_learner.h"

namespace orvel::learning {

struct LearnerDiagnosticsLog {
    static constexpr std::int64_t kMaxBytes = 2'097'152;

    struct Entry {
        struct Candidate {
            std::string gate;
            std::string from;
            std::string to;
            bool interior = false;
            std::optional<double> distance;
            std::optional<std::string> measurement;
            // Stretches nothing reads back (one side empty, a span too long) keep their lengths in
            // characters instead of their text, which may be anything typed inside a dictation.
            std::optional<std::int64_t> fromChars{}, toChars{};
            bool operator==(const Candidate&) const = default;
        };
        std::string at;
        std::string app;
        std::int64_t pastedChars = 0;
        std::int64_t editedChars = 0;
        bool sampled = false;
        std::optional<std::string> blocked;
        std::vector<Candidate> candidates;
        bool operator==(const Entry&) const = default;

        // One learning pass as the learning hook records it.
        static Entry of(const LearnerReport& report, const std::string& app, const std::string& pasted,
                        const std::string& edited, bool sampled, std::chrono::system_clock::time_point now);
        // Keys in field order; absent optionals left out.
        nlohmann::ordered_json toJson() const;
        // None when a required key is missing or has the wrong type.
        static std::optional<Entry> fromJson(std::string_view line);
    };

    // "learning-gates.jsonl" in the data folder the caller hands in.
    static std::filesystem::path url(const std::filesystem::path& dataFolder);
    // "2026-12-16T09:41:07+01:00": internet date-time in the local zone, "Z" for a zero offset.
    static std::string timestamp(std::chrono::system_clock::time_point time);

    // Appends one record as a line, then trims the file when it is over `maxBytes`. Never fails
    // towards the caller: a failure is one log line and the record is lost. An existing file that
    // cannot be opened is left alone; a file is created only when absent.
    static void appendLine(const nlohmann::ordered_json& record, const std::filesystem::path& file,
                           std::int64_t maxBytes);
    // Over the cap: keeps the whole lines of the newest half. A file of exactly the cap stays.
    static void trimIfNeeded(const std::filesystem::path& file, std::int64_t maxBytes);

    // Every line of the log that decodes; a missing file gives none.
    static std::vector<Entry> entries(std::string_view data);
    static std::optional<std::string> read(const std::filesystem::path& file);

    // The counts below read the log at `file`, the one its appends write; a missing file counts none.
    // Earlier interior "too-distant" refusals of the pair, compared ignoring case.
    static std::int64_t priorTooDistantRejections(const std::string& original, const std::string& corrected,
                                                  const std::filesystem::path& file);
    // Earlier acceptances of the pair of any kind, interior or not, compared ignoring case.
    static std::int64_t priorAcceptedCorrections(const std::string& original, const std::string& corrected,
                                                 const std::filesystem::path& file);
    // Earlier interior "chinese-trigger-too-common" and "corrected-too-short" refusals of exactly this
    // pair (case counts).
    static std::int64_t priorCommonTriggerRefusals(const std::string& original, const std::string& corrected,
                                                   const std::filesystem::path& file);
};

}  // namespace orvel::learning
