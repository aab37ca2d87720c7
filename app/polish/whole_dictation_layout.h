// The visual shape of a finished whole dictation: sentences, and spoken lists laid out as lines (no
// paragraph picker runs on this platform, so a dictation stays one paragraph). A layout that would
// change anything but whitespace, list numbers and the removed cue words is dropped and the text
// delivered as it came.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::polish {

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
        std::string picker = "skipped";  // what a paragraph picker did; none runs here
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

    static Result layout(const std::string& text);
    static std::vector<Sentence> sentences(const std::string& text);
    static Assembly assemble(const std::vector<Sentence>& sentences, const std::vector<int>& starts);
    static bool isFaithful(const std::string& laid, const std::string& input,
                           const std::vector<std::string>& removedCues);

    // Lists.
    static std::vector<Cue> cues(const std::string& text);
    static std::vector<std::vector<Cue>> listRuns(const std::vector<Cue>& cues);
    static std::string retail(const std::string& text, bool colon);
    static ParagraphLayout layoutParagraph(const std::string& paragraph);
};

}  // namespace orvel::polish
