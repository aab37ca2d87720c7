// The visual shape of a finished whole dictation: sentences, paragraphs where an optional picker says
// a new subject begins, and spoken lists laid out as lines. A layout that would change anything but
// whitespace, list numbers and the removed cue words is dropped and the text delivered as it came.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvel::polish {

// Which sentences (1-based) begin a new paragraph; an error is a text.
class ParagraphStartPicking {
public:
    virtual ~ParagraphStartPicking() = default;
    virtual std::variant<std::vector<int>, std::string> paragraphStarts(const std::vector<std::string>& sentences) = 0;
};

struct WholeDictationLayout {
    struct Sentence {
        std::string text;
        std::string gap;
        bool operator==(const Sentence&) const = default;
    };
    struct Result {
        std::string text;
        int paragraphs = 1;
        int listItems = 0;
        std::string picker = "skipped";
        bool invariantBroken = false;
        bool operator==(const Result&) const = default;
    };
    enum class CueKind { first, next };
    struct Cue {
        std::size_t offset = 0;  // in characters
        std::string text;
        CueKind kind = CueKind::first;
        bool keepsText = false;
    };
    struct Assembly {
        std::string text;
        std::vector<std::string> removedCues;
        int listItems = 0;
    };
    struct ParagraphLayout {
        std::string text;
        std::vector<std::string> removedCues;
        int listItems = 0;
    };

    // The picker is shared with its worker, so a pick that outlives its timeout touches nothing freed.
    static Result layout(const std::string& text, std::shared_ptr<ParagraphStartPicking> picker,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    static std::chrono::milliseconds defaultTimeout(std::size_t visibleCharacters);
    static std::vector<Sentence> sentences(const std::string& text);
    static bool shouldParagraph(const std::vector<Sentence>& sentences);
    static std::vector<int> paragraphStarts(const std::vector<int>& picked, const std::vector<std::string>& sentences);
    static std::vector<int> startsOutsideLists(const std::vector<int>& starts, const std::vector<Sentence>& sentences);
    static Assembly assemble(const std::vector<Sentence>& sentences, const std::vector<int>& starts);
    static bool isFaithful(const std::string& laid, const std::string& input, const std::vector<std::string>& removedCues);
    static std::vector<std::pair<std::size_t, std::size_t>> chunks(const std::vector<std::string>& sentences);
    static std::size_t visibleCount(const std::string& text);

    // Lists.
    static std::vector<Cue> cues(const std::string& text);
    static std::vector<std::vector<Cue>> listRuns(const std::vector<Cue>& cues);
    static std::string retail(const std::string& text, bool colon);
    static ParagraphLayout layoutParagraph(const std::string& paragraph);
};

}  // namespace orvel::polish
