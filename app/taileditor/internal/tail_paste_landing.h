// The paste over a selected tail and what it left: the replacement in place, a paste that did not
// land (repaired once), an inserted copy (handed to the duplicate rewrite), a paste that went into
// the field the user moved to (taken out again), or a field changed under us (left alone). A veto
// at the keystroke hands over to the stand-down.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/taileditor/internal/duplicate_tail_rewrite.h"
#include "app/taileditor/internal/stray_paste_removal.h"
#include "app/taileditor/internal/tail_stand_down.h"
#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class TailPasteLanding : public std::enable_shared_from_this<TailPasteLanding> {
public:
    static std::shared_ptr<TailPasteLanding> make(std::shared_ptr<TailEditSteps> steps,
                                                  std::shared_ptr<TailStandDown> standDown,
                                                  std::shared_ptr<DuplicateTailRewrite> duplicates,
                                                  std::shared_ptr<StrayPasteRemoval> strayPaste);

    // With the tail `old` of the field `expected` selected: pastes `replacement` over it and checks
    // where it landed.
    void pasteAndVerify(const delivery::ElementRef& element, const std::string& value, const std::string& old,
                        const std::string& replacement, const std::string& expected, runtime::SteadyTime startedAt,
                        std::function<void(bool)> completion);

private:
    TailPasteLanding(std::shared_ptr<TailEditSteps> steps, std::shared_ptr<TailStandDown> standDown,
                     std::shared_ptr<DuplicateTailRewrite> duplicates, std::shared_ptr<StrayPasteRemoval> strayPaste)
        : steps_(std::move(steps)),
          standDown_(std::move(standDown)),
          duplicates_(std::move(duplicates)),
          strayPaste_(std::move(strayPaste)) {}
    void repairOnce(const delivery::ElementRef& element, const std::string& old, const std::string& replacement,
                    const std::string& expected, runtime::SteadyTime startedAt, std::function<void(bool)> completion);

    std::shared_ptr<TailEditSteps> steps_;
    std::shared_ptr<TailStandDown> standDown_;
    std::shared_ptr<DuplicateTailRewrite> duplicates_;
    std::shared_ptr<StrayPasteRemoval> strayPaste_;
};

}  // namespace orvel::taileditor
