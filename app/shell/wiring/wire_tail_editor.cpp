/*
 * Builds the replacement bridge from the settings and the tail editor that reaches it through a
 * closure. Making them does not start the listener: start and stop do that, and both do nothing on
 * a wiring without a bridge.
 */
#include "app/shell/wiring/wire_tail_editor.h"

#include <limits>

#include "app/preferences/settings_keys.h"

namespace orvel::shell {

TailEditorWiring TailEditorWiring::make(runtime::Executor& main, const delivery::DeliveryContext& context,
                                        const delivery::CursorPaster::Environment& paster,
                                        const runtime::SettingsStore& settings, delivery::UserInputWatch& watch,
                                        delivery::BlindFieldMemo& blindFields,
                                        std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks) {
    taileditor::ReplacementBridge::Options options;
    const auto port = preferences::SettingsKeys::integerValue(settings, taileditor::ReplacementBridge::kPortSetting);
    // Checked before the cast, which would otherwise wrap: 70000 would become port 4464. Zero,
    // negative numbers and anything above 65535 give the default port, while 65535 itself is
    // accepted.
    options.port = port > 0 && port <= std::numeric_limits<std::uint16_t>::max()
                       ? static_cast<std::uint16_t>(port)
                       : taileditor::ReplacementBridge::defaultPort();
    if (auto origin = settings.stringValue(taileditor::ReplacementBridge::kExtensionOriginSetting))
        options.extraOrigins = {*origin};
    options.log = context.log;

    TailEditorWiring wiring;
    wiring.bridge = std::make_shared<taileditor::ReplacementBridge>(main, options);
    taileditor::CursorTailEditor::Environment env;
    env.context = context;
    env.paster = paster;
    // The watch and the memo are passed as bare pointers, so the caller must keep both alive as
    // long as the editor.
    env.watch = &watch;
    env.blindFields = &blindFields;
    env.handBacks = std::move(handBacks);
    // A weak pointer, so that the editor does not keep the bridge alive after its owners let go. A
    // replacement asked for after that is answered with false at once, so the editor still gets
    // its completion.
    std::weak_ptr<taileditor::ReplacementBridge> weak = wiring.bridge;
    env.replaceViaBridge = [weak](const std::string& old, const std::string& replacement,
                                  std::function<void(bool)> completion) {
        if (auto bridge = weak.lock())
            bridge->replaceViaBridge(old, replacement, std::move(completion));
        else
            completion(false);
    };
    wiring.editor = taileditor::CursorTailEditor::make(std::move(env));
    return wiring;
}

void TailEditorWiring::start() {
    if (bridge) bridge->start();
}

void TailEditorWiring::stop() {
    if (bridge) bridge->stop();
}

}  // namespace orvel::shell
