/*
 * Carries the keyboard source, the settings and the main executor from make to launch, where the
 * two start methods build the monitors from them and start them at once. The settings and the
 * executor are kept as bare pointers, so both must outlive this object.
 */
#include "app/shell/wiring/wire_shortcuts.h"

namespace orvel::shell {

using dictation::EscapeKeyMonitor;
using dictation::OneShotModifierTap;

ShortcutWiring ShortcutWiring::make(std::shared_ptr<dictation::KeyboardEventSource> keyboard,
                                    runtime::SettingsStore& defaults, runtime::Executor& main) {
    ShortcutWiring wiring;
    wiring.keyboard_ = std::move(keyboard);
    wiring.defaults_ = &defaults;
    wiring.main_ = &main;
    return wiring;
}

void ShortcutWiring::startTaps(Commands commands) {
    // Both taps are built before either starts. Each command is moved into its tap, so the
    // caller's struct is spent afterwards.
    pasteLastTap_ = OneShotModifierTap::make(OneShotModifierTap::Role::pasteLast, keyboard_, *defaults_, *main_,
                                             std::move(commands.pasteLast));
    retryTap_ = OneShotModifierTap::make(OneShotModifierTap::Role::retranscribe, keyboard_, *defaults_, *main_,
                                         std::move(commands.retry));
    pasteLastTap_->start();
    retryTap_->start();
}

void ShortcutWiring::startEscapeMonitor(std::function<void()> escape) {
    escapeMonitor_ = EscapeKeyMonitor::make(keyboard_, std::move(escape));
    escapeMonitor_->start();
}

}  // namespace orvel::shell
