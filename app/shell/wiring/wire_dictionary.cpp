/*
 * Builds the bias source for dictation over the dictionary store, doing the store's launch work on
 * the way. makeBias opens the store, takes the instance lock when it owns the session, normalises
 * the rewrite triggers, wires the screen capture and backfills taught spellings. Only then does it
 * move the finished dependencies into the source. A store that did not open is null, and the
 * launch steps over it are skipped. One recognizer is shared by the capture and the prewarm.
 */
#include "app/shell/wiring/wire_dictionary.h"

#include "app/delivery/delivery_target.h"
#include "app/dictionary/custom_vocabulary_service.h"
#include "app/learning/taught_spellings.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/screenreading/linux/system_capture_starter.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"
#include "app/dictionary/rewrite_trigger_normal_form.h"
#include "app/runtime/logger.h"

namespace orvel::shell {

DictionaryWiring::Bias DictionaryWiring::makeBias(runtime::Executor& main, delivery::DeliveryContext context,
                                                  const runtime::BackgroundRunner& background,
                                                  const runtime::DeliveryLogWriter& log, bool ownsSession,
                                                  runtime::SettingsStore& defaults, const StoreWiring& stores) {
    dictionary::DictionaryBiasSource::Dependencies bias;
    bias.mainExecutor = &main;
    bias.history = stores.history;
    // A copy, which the reopen function below captures in turn, so it does not depend on the
    // stores argument after this call.
    const auto dataFolder = stores.applicationDataFolder;
    bias.store = dictionary::DictionaryBiasSource::openContainer(
        dataFolder, runtime::Logger("com.orvelapp.orvel.shell", "Learning"));
    bias.reopenStore = [dataFolder] {
        return dictionary::DictionaryBiasSource::openContainer(dataFolder,
                                                               runtime::Logger("com.orvelapp.orvel.shell", "Learning"));
    };
    // The instance lock for the whole run, then the launch-time trigger normalisation under it.
    const auto& storeURL = stores.dictionaryStore;
    // The result is not used: launch goes on without the lock, and holdInstanceLock logs why. The
    // lock must still come before the normalisation, which may write to the store.
    if (ownsSession) holdInstanceLock(storeURL);
    normaliseTriggersAtLaunch(bias.store, storeURL, log);
    const auto gate = std::make_shared<screenreading::ScreenReadGate>();
    // Made here rather than inside captureStarter, so that the prewarm at the end readies the very
    // recognizer that later captures use.
    const auto recognizer = std::make_shared<screenreading::ScreenTextRecognizer>();
    bias.captureStarter = captureStarter(main, std::move(context), background, defaults, gate, recognizer);
    // Taught spellings that the refusals already in the learning-gates log support, once the store is open.
    if (bias.store) {
        // Works on the words of the open store and the files in the data folder. No result and a
        // count of 0 both stay silent; 3 added spellings log "count=3".
        const auto added = learning::TaughtHomophoneBackfill::runAtLaunch(
            dictionary::CustomVocabularyService::vocabularyWords(*bias.store), dataFolder);
        if (added && *added > 0) log("learning: taught spellings backfilled count=" + std::to_string(*added));
    }
    bias.runner = background;
    bias.deliveryLog = log;
    // The dependencies are moved away here, so every field has to be set above this line.
    Bias made{dictionary::DictionaryBiasSource::make(std::move(bias), std::chrono::nanoseconds(0)), storeURL};
    if (ownsSession) prewarmScreenRecognizerIfAllowed(background, defaults, recognizer);
    return made;
}

// Returns true only when this process holds the lock. The two kinds of failure differ just in the
// logged message, which tells a second running application from a file that could not be opened.
bool DictionaryWiring::holdInstanceLock(const std::filesystem::path& storeURL) {
    const auto hold = dictionary::ApplicationInstanceLock::tryHold(storeURL);
    if (hold.kind == dictionary::ApplicationInstanceLock::Hold::Kind::held) return true;
    const runtime::Logger logger("com.orvelapp.orvel.shell", "Learning");
    if (hold.kind == dictionary::ApplicationInstanceLock::Hold::Kind::heldByAnotherProcess) {
        logger.error("another Orvel holds the dictionary store's lock: this one does not write the dictionary");
    } else {
        // A read-only or foreign-owned data folder is no second Orvel.
        logger.error("could not open the dictionary store's lock " +
                     dictionary::ApplicationInstanceLock::lockURL(storeURL).string() + " (" + hold.failure +
                     "): this one does not write the dictionary");
    }
    return false;
}

int DictionaryWiring::normaliseTriggersAtLaunch(const std::shared_ptr<dictionary::DictionaryStore>& store,
                                                const std::filesystem::path& storeURL,
                                                const runtime::DeliveryLogWriter& log) {
    // Returns 0 before a write gate is made, so a store that failed to open costs nothing here.
    if (!store) return 0;
    // The gate is built on the same path as the instance lock. Both must be given the same
    // storeURL, or the gate would look at another store's lock.
    dictionary::LiveDictionaryWriteGate gate(storeURL);
    return dictionary::RewriteTriggerNormalForm::runAtLaunch(*store, gate, log);
}

dictionary::DictionaryBiasSource::CaptureStarter DictionaryWiring::captureStarter(
    runtime::Executor& main, delivery::DeliveryContext context, runtime::BackgroundRunner runner,
    const runtime::SettingsStore& defaults, std::shared_ptr<screenreading::ScreenReadGate> gate,
    std::shared_ptr<screenreading::ScreenTextRecognizer> recognizer) {
    return screenreading::systemCaptureStarter(
        main,
        [context](std::function<void(std::optional<std::string>)> done) {
            // The focused element is looked up when a capture asks, not when the starter is built,
            // so the selection is the current one.
            const delivery::ElementRef element = delivery::DeliveryTarget::element(context);
            // done is called whether or not there is an element, so the capture gets its answer
            // either way; no element means no selected text.
            done(element ? element->selectedText() : std::nullopt);
        },
        std::move(runner), defaults, std::move(gate), std::move(recognizer));
}

void DictionaryWiring::prewarmScreenRecognizerIfAllowed(
    const runtime::BackgroundRunner& runner, runtime::SettingsStore& defaults,
    std::shared_ptr<screenreading::ScreenTextRecognizer> recognizer) {
    // Without the user's consent to screen context, the recognizer is not warmed up at launch.
    if (!preferences::SettingsKeys::kScreenContextConsentGranted.read(defaults)) return;
    // The job shares ownership of the recognizer, which therefore lives until the background work
    // has finished with it.
    runner([recognizer = std::move(recognizer)] { recognizer->prewarm(); });
}

}  // namespace orvel::shell
