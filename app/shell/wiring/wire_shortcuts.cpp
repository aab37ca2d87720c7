#include "app/shell/wiring/wire_shortcuts.h"

namespace orvel {

using dictation::EscapeKeyMonitor;
using dictation::OneShotModifierTap;

ShortcutWiring ShortcutWiring::make(std::shared_ptr<dictation::KeyboardEventSource> keyboard, SettingsStore& defaults,
                                    Executor& main) {
    ShortcutWiring wiring;
    wiring.pasteLastTap = OneShotModifierTap::make(OneShotModifierTap::Role::pasteLast, keyboard, defaults, main);
    wiring.retryTap = OneShotModifierTap::make(OneShotModifierTap::Role::retranscribe, keyboard, defaults, main);
    wiring.escapeMonitor = EscapeKeyMonitor::make(keyboard);
    return wiring;
}

void ShortcutWiring::startTaps(Commands commands) {
    pasteLastTap->onFire = [pasteLast = std::move(commands.pasteLast)] {
        if (pasteLast) pasteLast();
    };
    retryTap->onFire = [retry = std::move(commands.retry)] {
        if (retry) retry();
    };
    pasteLastTap->start();
    retryTap->start();
}

void ShortcutWiring::startEscapeMonitor(std::function<void()> escape) {
    escapeMonitor->onEscape = [escape = std::move(escape)] {
        if (escape) escape();
    };
    escapeMonitor->start();
}

}  // namespace orvel
