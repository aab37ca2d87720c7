// The outcome of one polish and the polisher that answers it. Whatever the outcome, its text is the
// one to deliver: a refused or skipped polish hands back the prepared transcript.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::polish {

struct PolishOutcome {
    enum class Kind { accepted, rejected, skipped };
    Kind kind = Kind::skipped;
    std::string text;
    std::optional<std::string> reason;  // rejected only: a user-facing sentence

    static PolishOutcome accepted(std::string t) { return {Kind::accepted, std::move(t), std::nullopt}; }
    static PolishOutcome rejected(std::string t, std::optional<std::string> r = std::nullopt) {
        return {Kind::rejected, std::move(t), std::move(r)};
    }
    static PolishOutcome skipped(std::string t) { return {Kind::skipped, std::move(t), std::nullopt}; }
    static const char* kindName(Kind kind);
    bool operator==(const PolishOutcome&) const = default;
};

// A whole transcript in, its outcome later on the main executor. Never fails: every outcome carries
// the text to deliver.
class TextPolisher {
public:
    virtual ~TextPolisher() = default;
    virtual void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) = 0;
};

}  // namespace orvel::polish
