// orvel-stream: streams a recording to the running engine as a held recording key would.
//
//   orvel-stream [--port N] [--fast] [--context TEXT] [--paste-after SECONDS] FILE.wav
//
// The recording is handed over in 0.1 s chunks at recorder pace (--fast: as fast as the engine
// takes them); at its end the key is released. Prints each growth of the committed text with its
// time, what was committed at the release, the final text, the time from the release to it, and
// whether the final text is complete. Without --port the engine is located on its usual ports.
// --paste-after types the committed text live at the cursor of the window in front once that many
// seconds have passed (the text-start delay), bound to that window, and the rest at the release;
// the delivery-log lines are printed. Focus the target field within the delay.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QTimer>

#include "app/runtime/delivery_log.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/engineclient/engine_client.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/live_cursor_operations.h"
#include "app/livedelivery/live_stream_run.h"
#include "app/taileditor/live_cursor_field.h"
#include "engine/decoding/wav_io.h"

using namespace orvel;

namespace {

int usage() {
    std::fprintf(stderr, "usage: orvel-stream [--port N] [--fast] [--context TEXT] [--paste-after SECONDS] FILE.wav\n");
    return 2;
}

int report(const livedelivery::LiveStreamRun::Result& result) {
    if (!result.started) {
        std::printf("stream did not start: %s\n", result.error.value_or("?").c_str());
        return 1;
    }
    const auto finalChars = text::graphemeCount(result.finalText);
    const auto releaseChars = text::graphemeCount(result.committedAtRelease);
    std::printf("release at %.2fs: %zu of %zu chars committed (%.0f%%)\n", result.releaseAt, releaseChars, finalChars,
                finalChars ? 100.0 * static_cast<double>(releaseChars) / static_cast<double>(finalChars) : 0.0);
    std::printf("first commit: %s\n",
                result.commits.empty() ? "none" : (std::to_string(result.commits.front().at) + "s").c_str());
    std::printf("final (%.2fs after the release): %s\n", result.releaseToFinal, result.finalText.c_str());
    std::printf("complete: %s", result.complete ? "yes" : "no");
    for (const auto& gap : result.gaps) std::printf(" — %s", gap.c_str());
    if (result.error) std::printf(" — %s", result.error->c_str());
    std::printf("\n");
    std::fflush(stdout);
    return result.complete ? 0 : 3;
}

// Streams and types: the committed text goes to a cursor delivery bound to the window in front.
int streamAndPaste(int argc, char** argv, std::vector<std::int16_t> pcm, livedelivery::LiveStreamRun::Options options,
                   double pasteAfter) {
    QGuiApplication app(argc, argv);
    runtime::MainLoop loop;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { loop.runDueTasks(); });
    pump.start(2);

    delivery::SystemDeliveryOptions deliveryOptions;
    deliveryOptions.actsOnDesktop = true;  // a review tool on a real desktop types into real fields
    deliveryOptions.sourceID = runtime::kShellBundleIdentifier;
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults(preferences::SettingsKeys::clipboardRestoreDefaults());
    auto print = [](const std::string& line) {
        std::printf("log: %s\n", line.c_str());
        std::fflush(stdout);
    };
    const delivery::SystemDesktop desktop = delivery::SystemDesktop::open();
    delivery::DeliveryContext context = delivery::SystemDelivery::context(loop, desktop, defaults, deliveryOptions);
    context.log = print;
    auto board = std::make_shared<delivery::QtClipboardPasteboard>();
    auto hold = delivery::SystemDelivery::hold(loop, desktop, board, defaults, deliveryOptions);
    hold.log = print;

    livedelivery::LiveCursorOperations::Binding binding;
    binding.context = context;
    binding.hold = std::make_shared<delivery::StreamingClipboardHold>(hold);
    binding.board = board;
    binding.gateSeconds = pasteAfter;
    taileditor::LiveCursorField::Collaborators field;
    field.context = context;
    field.paster = delivery::SystemDelivery::paster(loop, desktop, board, defaults, deliveryOptions);
    field.hold = binding.hold;
    auto bindToFront = [&] {
        field.boundPID = context.desktop->frontmostProcessIdentifier();
        return livedelivery::StreamingCursorDelivery::make(loop, std::make_shared<taileditor::LiveCursorField>(field),
                                                           livedelivery::LiveCursorOperations::make(binding));
    };
    int status = 0;
    std::shared_ptr<livedelivery::StreamingCursorDelivery> delivery;
    const auto committed = options.onCommitted;
    options.onCommitted = [&, committed](double at, const std::string& text) {
        committed(at, text);
        if (!delivery) {
            // Bound to the window in front when the first text arrives, as a dictation is to the
            // window in front at the key press.
            delivery = bindToFront();
        }
        delivery->ingest(text);
    };
    loop.post([&] {
        livedelivery::LiveStreamRun::start(
            loop, std::move(pcm), options, [&](livedelivery::LiveStreamRun::Result result) {
                status = report(result);
                if (!delivery) {
                    delivery = bindToFront();
                }
                delivery->finish(result.finalText, [&](livedelivery::StreamingCursorDelivery::Outcome outcome) {
                    std::printf("delivered %lld unit(s): %s%s\n", static_cast<long long>(outcome.chunkCount),
                                outcome.deliveredText.c_str(),
                                outcome.tailPasteFailed ? " (last paste not confirmed)" : "");
                    // Stay while the clipboard is handed back (this process serves it meanwhile).
                    loop.postAfter(runtime::Seconds(3.0), [] { QCoreApplication::quit(); });
                });
            });
    });
    app.exec();
    return status;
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
    livedelivery::LiveStreamRun::Options options;
    std::optional<int> port;
    std::optional<double> pasteAfter;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fast"))
            options.realTime = false;
        else if (!std::strcmp(argv[i], "--context") && i + 1 < argc)
            options.context = argv[++i];
        else if (!std::strcmp(argv[i], "--paste-after") && i + 1 < argc)
            pasteAfter = std::atof(argv[++i]);
        else if (argv[i][0] == '-')
            return usage();
        else
            file = argv[i];
    }
    if (file.empty()) return usage();

    auto samples = engine::decoding::wav_io::readMono16k(file);
    if (!samples) {
        std::fprintf(stderr, "orvel-stream: %s: %s\n", file.c_str(), samples.error().message.c_str());
        return 1;
    }
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.value().size());
    for (float s : samples.value()) {
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    }
    if (!port) {
        auto client = engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr);
        port = client->locate();
        if (!port) {
            std::fprintf(stderr, "orvel-stream: no engine answers on ports %d-%d\n",
                         engineclient::enginePortCandidates().front(), engineclient::enginePortCandidates().back());
            return 1;
        }
    }
    options.port = *port;
    std::printf("streaming %.1f s of audio to the engine on port %d%s\n", static_cast<double>(pcm.size()) / 16000.0,
                *port, options.realTime ? " at recorder pace" : "");
    options.onCommitted = [](double at, const std::string& committed) {
        std::printf("%6.2fs committed %zu chars: %s\n", at, text::graphemeCount(committed), committed.c_str());
        std::fflush(stdout);
    };
    if (pasteAfter) return streamAndPaste(argc, argv, std::move(pcm), options, *pasteAfter);
    return report(livedelivery::LiveStreamRun::run(pcm, options));
}
