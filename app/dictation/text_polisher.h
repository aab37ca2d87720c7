// The polisher as dictation control and the audio import hold it: a transcript in, an outcome whose
// text is always what gets delivered. Every completion is called on the main executor.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::dictation {

struct PolishOutcome {
    enum class Kind { accepted, rejected, skipped };
    Kind kind = Kind::skipped;
    std::string text;
    std::optional<std::string> reason;  // rejected only

    static PolishOutcome accepted(std::string text) { return {Kind::accepted, std::move(text), std::nullopt}; }
    static PolishOutcome rejected(std::string text, std::optional<std::string> reason = std::nullopt) {
        return {Kind::rejected, std::move(text), std::move(reason)};
    }
    static PolishOutcome skipped(std::string text) { return {Kind::skipped, std::move(text), std::nullopt}; }
};

class TextPolisher {
public:
    virtual ~TextPolisher() = default;
    // Never fails: every outcome carries the text to deliver.
    virtual void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) = 0;
};

}  // namespace orvel::dictation
