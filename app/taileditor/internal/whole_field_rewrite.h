// The tail editor's road for a field that refuses selections: when the field provably holds the
// delivery's record, Ctrl+A then a paste of the whole corrected text, each chord behind its own
// last-moment gate, and the field read back to say what happened.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/taileditor/tail_edit_steps.h"

namespace orvel::taileditor {

class WholeFieldRewrite : public std::enable_shared_from_this<WholeFieldRewrite> {
public:
    // How far the two chords went.
    struct Keys {
        enum class Kind { abandonedBeforeSelectAll, selectAllNotPosted, abandonedBeforePaste, keysPosted };
        Kind kind = Kind::keysPosted;
        std::optional<std::string> reason;
        bool operator==(const Keys&) const = default;
    };

    static constexpr double kWholeFieldSettleSeconds = 0.4;

    static std::shared_ptr<WholeFieldRewrite> make(std::shared_ptr<TailEditSteps> steps);

    // The field `value` (ending in `old`) is rewritten whole when it holds `ledger` (blanks aside)
    // and the ledger ends in `old`; otherwise the replacement is refused with `refusalDetail`.
    void rewriteIfItHoldsTheLedger(const delivery::ElementRef& element, const std::string& value,
                                   const std::string& old, const std::string& replacement, const std::string& ledger,
                                   runtime::SteadyTime startedAt, std::optional<std::string> refusalDetail,
                                   std::function<void(bool)> completion);
    // Ctrl+A, then the paste of `text`, each asking `reason` at the last moment.
    void sendKeys(const std::string& text, const delivery::CursorPaster::Environment& base,
                  std::function<std::optional<std::string>()> reason, std::function<void(Keys)> completion);

private:
    explicit WholeFieldRewrite(std::shared_ptr<TailEditSteps> steps) : steps_(std::move(steps)) {}
    void rewrite(const std::string& fullReplacement, std::size_t fieldBefore, const delivery::ElementRef& element,
                 const std::string& expected, runtime::SteadyTime startedAt, std::function<void(bool)> completion);

    std::shared_ptr<TailEditSteps> steps_;
};

}  // namespace orvel::taileditor
