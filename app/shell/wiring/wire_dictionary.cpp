#include "app/shell/wiring/wire_dictionary.h"

#include "app/delivery/delivery_target.h"
#include "app/dictionary/custom_vocabulary_service.h"
#include "app/history/sqlite_history_store.h"
#include "app/learning/taught_spellings.h"
#include "app/runtime/app_support_location.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/screenreading/linux/live_capture_starter.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"
#include "app/dictionary/rewrite_trigger_normal_form.h"
#include "app/runtime/logger.h"

namespace orvel {

DictionaryWiring::Bias DictionaryWiring::makeBias(Executor& main, DeliveryContext context,
                                                  const BackgroundRunner& background, const DeliveryLogWriter& log,
                                                  bool ownsSession, SettingsStore& defaults) {
    dictionary::DictionaryBiasSource::Dependencies bias;
    bias.mainExecutor = &main;
    bias.history = std::make_shared<history::SQLiteHistoryStore>(AppSupportLocation::containerURL() / "default.store");
    bias.store = dictionary::DictionaryBiasSource::openContainer(Logger("com.orvelapp.orvel.shell", "Learning"));
    // The instance lock for the whole run, then the launch-time trigger normalisation under it.
    const auto storeURL = AppSupportLocation::containerURL() / "dictionary.store";
    if (ownsSession) holdInstanceLock(storeURL);
    normaliseTriggersAtLaunch(bias.store, storeURL, log);
    bias.captureStarter = captureStarter(main, std::move(context), background, defaults);
    // Taught spellings that the refusals already in the learning-gates log support, once the store is open.
    if (bias.store) {
        const auto added = learning::TaughtHomophoneBackfill::runAtLaunch(
            dictionary::CustomVocabularyService::vocabularyWords(*bias.store));
        if (added && *added > 0) log("learning: taught spellings backfilled count=" + std::to_string(*added));
    }
    bias.runner = background;
    bias.deliveryLog = log;
    Bias made{dictionary::DictionaryBiasSource::make(std::move(bias), std::chrono::nanoseconds(0)), storeURL};
    if (ownsSession) prewarmScreenRecognizerIfAllowed(background, defaults);
    return made;
}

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
                                                                                  BackgroundRunner runner,
                                                                                  const SettingsStore& defaults) {
    return screenreading::liveCaptureStarter(
        main,
        [context](std::function<void(std::optional<std::string>)> done) {
            const ElementRef element = DeliveryTarget::element(context);
            done(element ? element->selectedText() : std::nullopt);
        },
        std::move(runner), defaults);
}

void DictionaryWiring::prewarmScreenRecognizerIfAllowed(const BackgroundRunner& runner, SettingsStore& defaults) {
    if (!preferences::SettingsKeys::kScreenContextConsentGranted.read(defaults)) return;
    runner([] { screenreading::X11ScreenContextEnvironment::prewarmRecognizer(); });
}

}  // namespace orvel
