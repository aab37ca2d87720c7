/*
 * Builds the replacement bridge from the settings and a tail editor that reaches it through a
 * callback. make only creates the two; the bridge begins its work with start and ends it with
 * stop. Both calls do nothing on a wiring without a bridge.
 */
#include "app/shell/tail_editor_wiring.h"

#include <limits>

namespace orvel {

TailEditorWiring TailEditorWiring::make(Executor& main, const DeliveryContext& context,
                                        const CursorPaster::Environment& paster, const SettingsStore& settings,
                                        BlindFieldMemo* blindFields, UserInputWatch* userInput) {
    ReplacementBridge::Options options;
    const auto port = settings.intOr(ReplacementBridge::kPortSetting, ReplacementBridge::defaultPort());
    // Only 1 to 65535 fits a port: 65535 is kept, while 0, -1 or 70000 gives the default instead
    // of being cut to 16 bits.
    options.port = port > 0 && port <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(port)
                                                                                 : ReplacementBridge::defaultPort();
    if (auto origin = settings.stringValue(ReplacementBridge::kExtensionOriginSetting)) options.extraOrigins = {*origin};
    options.log = context.log;

    TailEditorWiring wiring;
    wiring.bridge = std::make_shared<ReplacementBridge>(main, options);
    CursorTailEditor::Environment env;
    env.context = context;
    env.paster = paster;
    env.watch = userInput;
    env.blindFields = blindFields;
    // The editor's callback holds the bridge weakly, so it does not keep it alive; once the bridge
    // is gone, the completion still gets its answer, false.
    std::weak_ptr<ReplacementBridge> weak = wiring.bridge;
    env.replaceViaBridge = [weak](const std::string& old, const std::string& replacement,
                                  std::function<void(bool)> completion) {
        if (auto bridge = weak.lock())
            bridge->replaceViaBridge(old, replacement, std::move(completion));
        else
            completion(false);
    };
    wiring.editor = CursorTailEditor::make(std::move(env));
    return wiring;
}

void TailEditorWiring::start() {
    if (bridge) bridge->start();
}

void TailEditorWiring::stop() {
    if (bridge) bridge->stop();
}

}  // namespace orvel
