// The road of one tail replacement: the checks that the tail at the caret is ours and the user is
// not typing, a direct accessibility write of the selected text, else selecting the tail and the
// guarded paste over it, else the whole-field rewrite, else the loopback bridge to a cooperating
// page when no field has the focus but the window title mirrors one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/taileditor/internal/tail_paste_landing.h"
#include "app/taileditor/internal/tail_stand_down.h"
#include "app/taileditor/internal/whole_field_rewrite.h"
#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class TailReplacement : public std::enable_shared_from_this<TailReplacement> {
public:
    // A key or click this recent stops an attempt before it selects anything.
    static constexpr double kRecentInputSeconds = 0.4;

    static std::shared_ptr<TailReplacement> make(std::shared_ptr<TailEditSteps> steps,
                                                 std::shared_ptr<TailStandDown> standDown,
                                                 std::shared_ptr<TailPasteLanding> landing,
                                                 std::shared_ptr<WholeFieldRewrite> wholeField);

    void replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                     std::function<void(bool)> completion);

private:
    TailReplacement(std::shared_ptr<TailEditSteps> steps, std::shared_ptr<TailStandDown> standDown,
                    std::shared_ptr<TailPasteLanding> landing, std::shared_ptr<WholeFieldRewrite> wholeField)
        : steps_(std::move(steps)),
          standDown_(std::move(standDown)),
          landing_(std::move(landing)),
          wholeField_(std::move(wholeField)) {}
    // The direct write; none when this road does not apply and nothing changed.
    void replaceDirectly(const delivery::ElementRef& element, const std::string& value, const std::string& old,
                         const std::string& replacement, runtime::SteadyTime startedAt,
                         std::function<void(std::optional<bool>)> completion);

    std::shared_ptr<TailEditSteps> steps_;
    std::shared_ptr<TailStandDown> standDown_;
    std::shared_ptr<TailPasteLanding> landing_;
    std::shared_ptr<WholeFieldRewrite> wholeField_;
};

}  // namespace orvel::taileditor
