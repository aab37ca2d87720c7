// The tail editor standing down after a vetoed chord: our selection over the tail is collapsed so
// the user's next key cannot delete it, and a tail his key already replaced is put back in front of
// what he typed, once he pauses (within two seconds). How it ended goes to the stand-down note.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class TailStandDown : public std::enable_shared_from_this<TailStandDown> {
public:
    static constexpr double kStandDownPollSeconds = 0.05;
    static constexpr int kStandDownRereads = 5;
    static constexpr double kRestoreDeadlineSeconds = 2.0;
    static constexpr double kRestoreQuietSeconds = 0.15;
    static constexpr double kRestoreQuietPollSeconds = 0.03;
    static constexpr double kRestoreBackoffSeconds = 0.1;

    static std::shared_ptr<TailStandDown> make(std::shared_ptr<TailEditSteps> steps);

    // After a veto, with our selection over the tail of `expected` (ending in `old`) possibly up.
    void standDownFromSelection(const delivery::ElementRef& element, const std::string& expected,
                                const std::string& old, std::function<void()> completion);
    // Puts `old` back where the user's key replaced it, keeping what he typed; true when restored.
    void restoreLostTail(const delivery::ElementRef& element, const std::string& expected, const std::string& old,
                         std::function<void(bool)> completion);

private:
    explicit TailStandDown(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {}
    void restorePass(const delivery::ElementRef& element, const std::string& expected, const std::string& old,
                     runtime::SteadyTime deadline, std::function<void(bool)> completion);
    void quietWait(runtime::SteadyTime deadline, std::function<void()> then);

    std::shared_ptr<TailEditSteps> steps_;
};

}  // namespace orvel::taileditor
