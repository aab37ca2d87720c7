// orvel-import: turns audio files into history rows the way the History page's import does.
//
//   orvel-import [--port N] [--store FILE --recordings DIR] [--decode-only] AUDIO...
//
// Each file is decoded to the engine's 16 kHz mono WAV, transcribed by the engine already running on
// the loopback port (or the standard candidates), cleaned by the text chain, and filed in the given
// history store (without --store nothing is filed; the outcome is printed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/dictation/audio_import_flow.h"
#include "app/dictionary/dictionary_store.h"
#include "app/engineclient/threaded_transcription_engine.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/http_transport.h"
#include "app/history/dictation_history_writer.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/settings_store.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/textcleanup_text_passes.h"

namespace {

using namespace orvel;
using namespace orvel::dictation;

class TextChainPolisher final : public TextPolisher {
public:
    explicit TextChainPolisher(textcleanup::TextPassOptions options) : passes_(textcleanup::textPasses(options)) {}
    void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) override {
        std::string text = transcript;
        for (const auto& pass : passes_) text = pass.run(text);
        completion(PolishOutcome::skipped(text));
    }

private:
    text::TextPassList passes_;
};

// Files nothing; answers as a writer that saved, so the outcome shows what would be filed.
class PrintingHistory final : public history::DictationHistoryRecording {
public:
    std::optional<std::filesystem::path> record(const std::string&, const std::optional<std::string>&, double duration,
                                                std::optional<double> transcription, std::optional<double>,
                                                const std::optional<std::string>&,
                                                std::optional<std::span<const std::uint8_t>>) override {
        std::printf("  audio %.2f s, transcribed in %.2f s\n", duration, transcription.value_or(0));
        last = runtime::Uuid::random();
        return std::nullopt;
    }
    std::optional<runtime::Uuid> lastRecordedRowID() const override { return last; }
    std::optional<std::filesystem::path> recordUnrecognized(double, const std::optional<std::string>&,
                                                            std::optional<std::span<const std::uint8_t>>) override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> stageUnfinishedAudio(std::span<const std::uint8_t>) override {
        return std::nullopt;
    }
    void setFinalDeliveredText(const std::string&, const runtime::Uuid&) override {}
    std::optional<runtime::Uuid> last;
};

int usage() {
    std::fprintf(stderr, "usage: orvel-import [--port N] [--store FILE --recordings DIR] [--decode-only] AUDIO...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::optional<int> port;
    std::optional<std::string> store, recordings;
    bool decodeOnly = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (arg == "--store" && i + 1 < argc)
            store = argv[++i];
        else if (arg == "--recordings" && i + 1 < argc)
            recordings = argv[++i];
        else if (arg == "--decode-only")
            decodeOnly = true;
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else
            files.push_back(arg);
    }
    if (files.empty() || store.has_value() != recordings.has_value()) return usage();

    if (decodeOnly) {
        int failures = 0;
        for (const auto& file : files) {
            auto result = AudioFileDecoder::engineWAV(file);
            if (auto* error = std::get_if<AudioFileDecoder::DecodeError>(&result)) {
                std::printf("%s: %s\n", file.c_str(), error->description().c_str());
                ++failures;
            } else {
                auto bytes = std::get<std::vector<std::uint8_t>>(result).size();
                std::printf("%s: %zu samples, %.2f s at 16 kHz mono\n", file.c_str(), (bytes - 44) / 2,
                            double((bytes - 44) / 2) / 16000.0);
            }
        }
        return failures ? 1 : 0;
    }

    // The tool's own worker owner, drained before the loop goes, so no probe still running at the end
    // posts into a destroyed loop.
    const auto workers = std::make_shared<runtime::WorkerThreads>();
    engineclient::EngineClient::Options options;
    options.background = runtime::WorkerThreads::runner(workers);
    if (port) options.portCandidates = {*port};
    auto client =
        engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, options);
    runtime::MainLoop main;
    std::shared_ptr<history::DictationHistoryRecording> writer;
    if (store) {
        history::DictationHistoryWriter::Options writerOptions;
        std::filesystem::path storeFile = *store;
        writerOptions.makeContainer = [storeFile] { return history::DictationHistoryWriter::openStore(storeFile); };
        writerOptions.audio.emplace(*recordings);
        writerOptions.retention = [] { return history::AudioRetentionPreference::forever; };
        writer = std::make_shared<history::DictationHistoryWriter>(writerOptions);
    } else {
        writer = std::make_shared<PrintingHistory>();
    }
    // The filler words as the application reads them, from its settings.
    const auto fillers = std::make_shared<textcleanup::FillerWordManager>(runtime::Settings::standard());
    textcleanup::TextPassOptions passes;
    passes.lexicon = lexicon::SystemLexicon::system();
    passes.fillerWords = [fillers] { return fillers->fillerWords(); };
    passes.dictionaryStore = [] {
        return dictionary::DictionaryStoreLocation::storeURL(runtime::AppSupportLocation::containerURL());
    };
    auto flow = AudioImportFlow::make(
        AudioFileDecoder::engineWAV, engineclient::ThreadedTranscriptionEngine::make(client, main, workers),
        std::make_shared<TextChainPolisher>(passes), writer, runtime::SystemClock::shared());
    int failures = 0;
    for (const auto& file : files) {
        std::optional<AudioImportFlow::Outcome> outcome;
        main.post([&] {
            flow->run(file, [&](AudioImportFlow::Outcome o) {
                outcome = o;
                main.quit();
            });
        });
        main.run();
        using Kind = AudioImportFlow::Outcome::Kind;
        switch (outcome->kind) {
            case Kind::imported:
                std::printf("%s: imported: %s\n", file.c_str(), outcome->enhancedText.value_or(outcome->text).c_str());
                break;
            case Kind::failed:
                std::printf("%s: failed: %s\n", file.c_str(), outcome->text.c_str());
                ++failures;
                break;
            case Kind::noSpeech:
                std::printf("%s: no speech\n", file.c_str());
                ++failures;
                break;
            case Kind::busy:
                std::printf("%s: busy\n", file.c_str());
                ++failures;
                break;
        }
    }
    if (!workers->drain(std::chrono::seconds(5), [&main] { main.runDueTasks(); })) {
        // A task still running may yet post to the loop: end here rather than destroy it under the task.
        std::fprintf(stderr, "orvel-import: a background task did not end within 5 s; leaving it\n");
        std::fflush(stdout);
        std::_Exit(failures ? 1 : 0);
    }
    return failures ? 1 : 0;
}
