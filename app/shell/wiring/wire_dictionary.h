// The dictionary's part of the root: the recognition bias over the dictionary store, and its
// launch-time duties: the application's instance lock, held for the whole run so other processes
// sharing the store do not write under it, and the rewrite-trigger normalisation behind the write
// gate and a verified backup.
#pragma once

#include <filesystem>
#include <memory>

#include "app/delivery/delivery_desktop.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/dictionary/dictionary_store.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/worker_threads.h"
#include "app/runtime/settings_store.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/screenreading/screen_capture_service.h"
#include "app/shell/wiring/wire_stores.h"

namespace orvel::shell {

struct DictionaryWiring {
    struct Bias {
        std::shared_ptr<dictionary::DictionaryBiasSource> source;
        std::filesystem::path storeURL;  // the dictionary store the lock and the learning road name
    };
    // The bias over a history reader of its own and the dictionary store; the capture reads the
    // focused field through the application's delivery `context`, and the screen through the
    // application's one recogniser and read gate, made here. With `ownsSession` (the application)
    // it holds the instance lock and prewarms the screen recogniser; a test of the root does neither.
    static Bias makeBias(runtime::Executor& main, delivery::DeliveryContext context,
                         const runtime::BackgroundRunner& background, const runtime::DeliveryLogWriter& log,
                         bool ownsSession, runtime::SettingsStore& defaults, const StoreWiring& stores);
    // False (with a log line) when another application instance holds the lock.
    static bool holdInstanceLock(const std::filesystem::path& storeURL);
    // Rules rewritten; 0 without a store or when the gate or the backup stops it (tried again next launch).
    static int normaliseTriggersAtLaunch(const std::shared_ptr<dictionary::DictionaryStore>& store,
                                         const std::filesystem::path& storeURL, const runtime::DeliveryLogWriter& log);
    // The key press's context capture: the focused element's selected text, and the frontmost
    // window's text only while the user allows reading the screen (ScreenContextConsentGranted),
    // through `recognizer`, one read at a time behind `gate`.
    static dictionary::DictionaryBiasSource::CaptureStarter captureStarter(
        runtime::Executor& main, delivery::DeliveryContext context, runtime::BackgroundRunner runner,
        const runtime::SettingsStore& defaults, std::shared_ptr<screenreading::ScreenReadGate> gate,
        std::shared_ptr<screenreading::ScreenTextRecognizer> recognizer);
    // Loads the screen recogniser off the main executor when reading the screen is allowed, so the
    // first key press does not spend its context budget on it.
    static void prewarmScreenRecognizerIfAllowed(const runtime::BackgroundRunner& runner,
                                                 runtime::SettingsStore& defaults,
                                                 std::shared_ptr<screenreading::ScreenTextRecognizer> recognizer);
};

}  // namespace orvel::shell
