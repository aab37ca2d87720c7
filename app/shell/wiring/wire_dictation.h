// The root's dictation: the controller with every collaborator it is handed (the keys, the
// recorder, the engine, the bias, both deliveries, polish, history, the feedback note, the engine's
// warm-up and meter), the streamed delivery it drives, and the audio importer that waits for it.
#pragma once

#include <functional>
#include <memory>

#include "app/delivery/pasteboard.h"
#include "app/dictation/audio_import_flow.h"
#include "app/dictation/dictation_controller.h"
#include "app/engineclient/engine_supervision.h"
#include "app/engineclient/threaded_transcription_engine.h"
#include "app/history/dictation_history_writer.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"
#include "app/shell/wiring/wire_tail_editor.h"
#include "app/shell/wiring/wire_audio.h"
#include "app/shell/wiring/wire_delivery.h"
#include "app/shell/wiring/wire_keys.h"
#include "app/shell/wiring/wire_learning.h"
#include "app/shell/wiring/wire_polish.h"

namespace orvel::shell {

struct DictationWiring {
    struct Inputs {
        runtime::Executor* main = nullptr;
        std::shared_ptr<runtime::WorkerThreads> workers;
        runtime::DeliveryLogWriter log;
        AudioWiring audio;
        KeyWiring keys;
        std::shared_ptr<engineclient::ThreadedTranscriptionEngine> engine;
        std::shared_ptr<dictionary::DictationBiasSource> bias;
        DeliveryWiring::Cursor cursor;
        std::shared_ptr<delivery::CursorTextPaster> paster;
        std::shared_ptr<delivery::Pasteboard> pasteboard;
        PolishWiring polishing;
        engineclient::EngineSupervision supervision;
        std::shared_ptr<taileditor::CursorTailEditor> tailEditor;
        std::shared_ptr<LearningWiring> learning;
        std::shared_ptr<history::DictationHistoryWriter> history;
        // After a spoken feedback note: whether the last dictation goes with the report; none: left out.
        std::function<void(std::function<void(bool include)>)> askToAttachDictation;
        // The desktop's Reduce Motion; none: off.
        std::function<bool()> reduceMotion;
        // False in a test of the root: the controller never counts as trusted, so it posts no key.
        bool trusted = true;
        // The application's settings and the shared suite.
        runtime::SettingsStore* defaults = nullptr;
        runtime::SettingsStore* sharedSuite = nullptr;
        // The application's notification center: the controller hears of a lost microphone there.
        runtime::NotificationCenter* notifications = nullptr;
        // The folder of the feedback inbox, the processing timings and the local compute ledger.
        std::filesystem::path dataFolder;
    };
    static std::shared_ptr<dictation::DictationController> controller(const Inputs& in);

    // Imports decode off the main executor and wait while a dictation is under way.
    static std::shared_ptr<dictation::AudioImportFlow> importer(
        std::shared_ptr<runtime::MainLoop> main, std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
        std::shared_ptr<dictation::TextPolisher> polisher, std::shared_ptr<history::DictationHistoryWriter> writer,
        runtime::BackgroundRunner background, std::weak_ptr<dictation::DictationController> controller);
};

}  // namespace orvel::shell
