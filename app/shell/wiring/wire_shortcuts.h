// The shortcuts outside the recording key: the two double taps (paste the last dictation again,
// retranscribe it) and the Escape monitor. Built with the root, started at launch after the
// controller, each handing its key to one controller command.
#pragma once

#include <functional>
#include <memory>

#include "app/dictation/one_shot_modifier_tap.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel {

struct ShortcutWiring {
    std::shared_ptr<dictation::OneShotModifierTap> pasteLastTap;
    std::shared_ptr<dictation::OneShotModifierTap> retryTap;
    std::shared_ptr<dictation::EscapeKeyMonitor> escapeMonitor;

    static ShortcutWiring make(std::shared_ptr<dictation::KeyboardEventSource> keyboard, SettingsStore& defaults,
                               Executor& main);

    struct Commands {
        std::function<void()> pasteLast;
        std::function<void()> retry;
    };
    // Paste-last first, then retry.
    void startTaps(Commands commands);
    void startEscapeMonitor(std::function<void()> escape);
};

}  // namespace orvel
