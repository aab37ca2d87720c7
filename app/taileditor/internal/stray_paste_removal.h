// A replacement whose chord went out as the user clicked into another field lands there: when that
// field holds nothing but the paste it is emptied again (a value write, else select all and
// BackSpace); a field with anything of his in it is never touched.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class StrayPasteRemoval : public std::enable_shared_from_this<StrayPasteRemoval> {
public:
    static constexpr double kStrayClearSettleSeconds = 0.12;
    static constexpr double kStrayDeleteSettleSeconds = 0.15;

    static std::shared_ptr<StrayPasteRemoval> make(std::shared_ptr<TailEditSteps> steps);

    // True when the focused field holds only blanks afterwards.
    void remove(const std::string& pasted, const std::string& deliveredBeforeTail,
                std::function<void(bool)> completion);

private:
    explicit StrayPasteRemoval(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {}

    std::shared_ptr<TailEditSteps> steps_;
};

}  // namespace orvel::taileditor
