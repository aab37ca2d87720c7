// The shortcuts outside the recording key: the two double taps (paste the last dictation again,
// retranscribe it) and the Escape monitor. Each is built when it starts at launch, after the
// controller, with the controller command its key hands to.
#pragma once

#include <functional>
#include <memory>

#include "app/dictation/one_shot_modifier_tap.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::shell {

class ShortcutWiring {
public:
    static ShortcutWiring make(std::shared_ptr<dictation::KeyboardEventSource> keyboard,
                               runtime::SettingsStore& defaults, runtime::Executor& main);

    struct Commands {
        std::function<void()> pasteLast;
        std::function<void()> retry;
    };
    // Paste-last first, then retry.
    void startTaps(Commands commands);
    void startEscapeMonitor(std::function<void()> escape);

private:
    std::shared_ptr<dictation::KeyboardEventSource> keyboard_;
    runtime::SettingsStore* defaults_ = nullptr;
    runtime::Executor* main_ = nullptr;
    std::shared_ptr<dictation::OneShotModifierTap> pasteLastTap_;
    std::shared_ptr<dictation::OneShotModifierTap> retryTap_;
    std::shared_ptr<dictation::EscapeKeyMonitor> escapeMonitor_;
};

}  // namespace orvel::shell
