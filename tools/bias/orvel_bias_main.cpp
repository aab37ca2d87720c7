// orvel-bias: review command that composes the recogniser bias prompt the way a key press does, over a
// dictionary store, an optional history store (for the usage order) and a context text, and prints
// the delivery-log lines of the composition ("bias tiers …", "bias dropped: …") and the prompt.
//
//   orvel-bias --dictionary FILE [--history FILE] [--context TEXT] [--fresh] [--screen]
//
// --context is taken as the selected text of the press; --screen reads the frontmost window as the
// application would (X11 capture and text recognition); --fresh composes the stream-start prompt
// over the recently added words instead of the whole dictionary.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/runtime/delivery_log.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/history/sqlite_history_store.h"

using namespace orvel;
using namespace orvel::dictionary;
using namespace orvel::screenreading;

namespace {
const char* const kUsage =
    "usage: orvel-bias --dictionary FILE [--history FILE] [--context TEXT] [--fresh] [--screen]\n";
}

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    X11ScreenContextEnvironment::restartWithSingleThreadedRecognitionIfNeeded();
    std::optional<std::string> dictionaryFile, historyFile, context;
    bool fresh = false, screen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dictionary" && i + 1 < argc)
            dictionaryFile = argv[++i];
        else if (arg == "--history" && i + 1 < argc)
            historyFile = argv[++i];
        else if (arg == "--context" && i + 1 < argc)
            context = argv[++i];
        else if (arg == "--fresh")
            fresh = true;
        else if (arg == "--screen")
            screen = true;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (!dictionaryFile) {
        std::cerr << "orvel-bias: --dictionary FILE is needed\n";
        return 2;
    }
    auto opened = DictionaryStore::open(*dictionaryFile);
    if (!opened) {
        std::cerr << "orvel-bias: could not open " << *dictionaryFile << ": " << opened.error().description() << "\n";
        return 1;
    }

    // The tool's own worker owner, drained before the loop and the source go: a background read
    // still running when the prompt is printed would otherwise post into a loop already destroyed.
    const auto workers = std::make_shared<runtime::WorkerThreads>();
    runtime::MainLoop loop;
    DictionaryBiasSource::Dependencies deps;
    deps.mainExecutor = &loop;
    deps.store = std::shared_ptr<DictionaryStore>(std::move(opened.value()));
    if (historyFile) deps.history = std::make_shared<history::SQLiteHistoryStore>(*historyFile);
    deps.runner = runtime::WorkerThreads::runner(workers);
    deps.deliveryLog = [](const std::string& line) { std::cout << line << "\n"; };
    // The command's own recogniser and read gate, as the application has its own.
    const auto recognizer = std::make_shared<ScreenTextRecognizer>();
    const auto gate = std::make_shared<ScreenReadGate>();
    deps.captureStarter = [&loop, &workers, context, screen, recognizer,
                           gate](std::shared_ptr<RecordingContextSnapshotStore> store) {
        auto environment = screen ? std::shared_ptr<ScreenContextEnvironment>(
                                        std::make_shared<X11ScreenContextEnvironment>([] { return true; }, recognizer))
                                  : nullptr;
        if (environment) {
            RecordingContextCaptureService::Options options{&loop, runtime::WorkerThreads::runner(workers),
                                                            static_cast<std::int32_t>(getpid())};
            return RecordingContextCaptureService::startCapture(
                store, [context](std::function<void(std::optional<std::string>)> done) { done(context); },
                [] { return std::optional<std::string>(); },
                std::make_shared<PoolSafeScreenContextEnvironment>(environment, gate), options);
        }
        store->updateSelectedText(context);
        return CaptureTasks{};
    };
    auto source = DictionaryBiasSource::make(deps, std::nullopt);

    loop.post([&] {
        source->prewarmUsageOrder([&] {
            source->beginContextCapture();
            source->composeBiasPrompt();
            auto printAndQuit = [&loop, screen, &source](std::optional<std::string> prompt) {
                if (screen && source->contextStore().snapshot().screenText)
                    std::cout << "screen text:\n" << *source->contextStore().snapshot().screenText << "\n";
                std::cout << "prompt: " << prompt.value_or("(none)") << "\n";
                loop.quit(0);
            };
            if (fresh)
                source->composeFreshWordsAwaitingContext(printAndQuit);
            else
                source->composeWholeDictionaryAwaitingContext(printAndQuit);
        });
    });
    const int status = loop.run();
    if (!workers->drain(std::chrono::seconds(5), [&loop] { loop.runDueTasks(); })) {
        // A read still running may yet post to the loop: end here rather than destroy it under the read.
        std::cerr << "orvel-bias: a background task did not end within 5 s; leaving it\n";
        std::cout.flush();
        std::_Exit(status);
    }
    return status;
}
