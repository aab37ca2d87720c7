// The punctuation-edit log "punctuation-edits.jsonl": the learner works on words, so a read-back that
// differs from the delivery only in punctuation teaches it nothing; such edits are recorded here with
// a little context, so recurring punctuation habits can be studied. Nothing reads the file back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::learning {

struct PunctuationEditLog {
    static constexpr std::int64_t kMaxBytes = 1'048'576;

    // Where in the delivered text an edit lies.
    enum class Position { start, middle, end };
    static std::string rawValue(Position position);

    struct Edit {
        std::string before;  // the gap's marks in the delivered text
        std::string after;   // the same gap's marks in the field; never equal to `before`
        std::string left;    // up to 8 delivered characters before the gap
        std::string right;   // up to 8 delivered characters after the gap
        Position position = Position::middle;
        bool operator==(const Edit&) const = default;
    };

    struct Entry {
        std::string at;
        std::string app;
        std::vector<Edit> edits;
        nlohmann::ordered_json toJson() const;
    };

    // The punctuation-only edits of the field against the delivery, in gap order; none when a letter
    // or digit changed (case included), the delivery is not found exactly once, or no gap changed.
    static std::optional<std::vector<Edit>> edits(const std::string& pasted, const std::string& edited);

    // "punctuation-edits.jsonl" in the data folder the caller hands in, beside the learning-gates log.
    static std::filesystem::path url(const std::filesystem::path& dataFolder);
    // Appends one entry stamped now to `file`, capped at kMaxBytes.
    static void record(const std::vector<Edit>& edits, const std::string& app,
                       std::chrono::system_clock::time_point now, const std::filesystem::path& file);
};

}  // namespace orvel::learning
