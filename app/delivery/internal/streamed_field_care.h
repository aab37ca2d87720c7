// What streamed delivery asks of the tail editor beside replacements: the salvage pasted back at
// the end of the field, the caret put back at the end of the delivered text when the field's
// element was rebuilt, and each read of a field noted for its length trend (a shrink is logged).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/tail_edit_steps.h"

namespace orvel::delivery {

class StreamedFieldCare : public std::enable_shared_from_this<StreamedFieldCare> {
public:
    static std::shared_ptr<StreamedFieldCare> make(std::shared_ptr<TailEditSteps> steps);

    // Pastes the salvage (already on the clipboard) at the end of the field; the field text after a
    // verified restore, else none. The clipboard copy stays either way.
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> completion);
    // The focused field's identity now; when it differs from `lastEid` (a rebuilt element) the caret
    // is put back at the end of the delivered text.
    void observeAndReanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                                 std::function<void(std::optional<std::string>)> completion);
    // Records one read of a field for its length trend (none: unreadable); logs a shrink.
    void noteFieldRead(const ElementRef& element, const std::optional<std::string>& value);

private:
    explicit StreamedFieldCare(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {}

    std::shared_ptr<TailEditSteps> steps_;
};

}  // namespace orvel::delivery
