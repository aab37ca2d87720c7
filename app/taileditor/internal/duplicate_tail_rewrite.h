// A paste that inserted instead of replacing leaves the raw tail followed by one or more copies of
// its replacement: two attempts select what follows the delivered text and paste one copy over it,
// then a whole-value write, and last the corrected field goes on the clipboard for the user.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class DuplicateTailRewrite : public std::enable_shared_from_this<DuplicateTailRewrite> {
public:
    static constexpr double kDuplicateSettleSeconds = 0.6;
    // How long a staged corrected field stays on the clipboard before the user's content comes back.
    static constexpr double kClipboardFallbackHoldSeconds = 30.0;

    static std::shared_ptr<DuplicateTailRewrite> make(std::shared_ptr<TailEditSteps> steps);

    // `value` is the field before the paste, ending in `old`; true once one copy of `replacement`
    // stands in its place.
    void rewrite(const delivery::ElementRef& element, const std::string& value, const std::string& old,
                 const std::string& replacement, runtime::SteadyTime startedAt, std::function<void(bool)> completion);

private:
    explicit DuplicateTailRewrite(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {}
    void attemptRewrite(int attempt, const delivery::ElementRef& element, const std::string& value,
                        const std::string& old, const std::string& replacement, runtime::SteadyTime startedAt,
                        std::function<void(bool)> completion);
    void escalate(const delivery::ElementRef& element, const std::string& value, const std::string& old,
                  const std::string& replacement, runtime::SteadyTime startedAt, std::function<void(bool)> completion);
    void stageCorrectedField(const std::string& corrected);

    std::shared_ptr<TailEditSteps> steps_;
};

}  // namespace orvel::taileditor
