#include "app/shell/wiring/wire_dictionary.h"


#include "app/delivery/delivery_target.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/screenreading/linux/live_capture_starter.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/runtime/settings_store.h"
#include "app/dictionary/rewrite_trigger_normal_form.h"
#include "app/runtime/logger.h"

namespace orvel {

bool DictionaryWiring::holdInstanceLock(const std::filesystem::path& storeURL) {
    if (dictionary::ApplicationInstanceLock::hold(storeURL)) return true;
    Logger("com.orvelapp.orvel.shell", "Learning")
        .error("another Orvel holds the dictionary store's lock: this one does not write the dictionary");
    return false;
}

int DictionaryWiring::normaliseTriggersAtLaunch(const std::shared_ptr<dictionary::DictionaryStore>& store,
                                                const std::filesystem::path& storeURL, const DeliveryLogWriter& log) {
    if (!store) return 0;
    dictionary::LiveDictionaryWriteGate gate(storeURL);
    return dictionary::RewriteTriggerNormalForm::runAtLaunch(*store, gate, log);
}

dictionary::DictionaryBiasSource::CaptureStarter DictionaryWiring::captureStarter(Executor& main, DeliveryContext context,
                                                                                  BackgroundRunner runner) {
    return dictionary::liveCaptureStarter(
        main,
        [context](std::function<void(std::optional<std::string>)> done) {
            const ElementRef element = DeliveryTarget::element(context);
            done(element ? element->selectedText() : std::nullopt);
        },
        std::move(runner));
}

void DictionaryWiring::prewarmScreenRecognizerIfAllowed(const BackgroundRunner& runner) {
    if (!Settings::standard().boolOr(dictionary::kScreenContextConsentKey, false)) return;
    runner([] { dictionary::X11ScreenContextEnvironment::prewarmRecognizer(); });
}

}  // namespace orvel
