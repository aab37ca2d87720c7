/*
 * Fills the table of operations through which a streamed dictation reaches the engine, the
 * desktop, the polish and the learning, then builds the session from it. Nearly all the work sits
 * in closures that run later, so they capture shared pointers and contexts by value; the main
 * executor is the exception, held as a bare pointer that must outlive the session. Settings are
 * read inside the closures, so a change counts from the next call without rebuilding the session.
 */
#include "app/shell/wiring/wire_streaming.h"

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/engineclient/http_transport.h"
#include "app/preferences/chinese_output_script.h"
#include "app/livedelivery/live_cursor_operations.h"
#include "app/livedelivery/orvel_streaming_provider.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "app/taileditor/live_cursor_field.h"

namespace orvel::shell {

using livedelivery::StreamingDeliverySession;

StreamingDeliverySession::DeliveryParts StreamingWiring::deliveryParts(
    const delivery::DeliveryContext& context, std::shared_ptr<delivery::StreamingClipboardHold> clipboardHold,
    const delivery::CursorPaster::Environment& paster, std::shared_ptr<delivery::Pasteboard> board,
    const StreamingPolishWiring::Inputs& polishing, const Watches& watches, std::optional<std::int32_t> boundPID) {
    taileditor::LiveCursorField::Collaborators field;
    field.context = context;
    field.paster = paster;
    // Copied here and moved into the binding below, so the field and the operations share one
    // hold. Moving it at this point would leave the binding with a null one.
    field.hold = clipboardHold;
    field.boundPID = boundPID;
    field.blindFields = watches.blindFields;
    field.userInput = watches.userInput;
    field.tailEditor = polishing.tailEditor;
    livedelivery::LiveCursorOperations::Binding binding;
    binding.context = context;
    binding.hold = std::move(clipboardHold);
    binding.board = std::move(board);
    auto operations = livedelivery::LiveCursorOperations::make(binding);
    // The polish operations are added to the finished table, before it is moved into the returned
    // parts.
    StreamingPolishWiring::bind(operations, polishing);
    return {std::make_shared<taileditor::LiveCursorField>(std::move(field)), std::move(operations)};
}

std::shared_ptr<livedelivery::ReturnDelivery> StreamingWiring::returnDelivery(
    runtime::Executor& main, const delivery::DeliveryContext& context,
    std::shared_ptr<delivery::CursorTextPaster> latePaster, std::function<void(const std::string&)> restartWatch) {
    livedelivery::ReturnDelivery::Operations late;
    late.paste = [latePaster, log = context.log, restart = restartWatch](const std::string& text,
                                                                         const std::string& before) {
        // `before` is the part already delivered and `text` the rest: with "Hello " and "world"
        // the watch restarts on "Hello world". Both the log and the restart may be empty
        // functions, and a paste that was not posted leaves the watch alone.
        latePaster->pasteRest(text, before, [log, restart, whole = before + text](delivery::PasteReport report) {
            if (log) log("return delivery: " + report.logFields());
            // The field now holds the whole dictation: the watch compares with all of it.
            if (report.posted && restart) restart(whole);
        });
    };
    late.activeProcess = [context] { return delivery::BlindFieldMemo::currentFrontmostPID(*context.desktop); };
    late.log = context.log;
    late.isProcessRunning = [context](std::int32_t pid) {
        return context.desktop->runningApplication(pid).has_value();
    };
    return livedelivery::ReturnDelivery::make(main, std::move(late));
}

std::shared_ptr<StreamingDeliverySession> StreamingWiring::make(
    runtime::Executor& main, delivery::DeliveryContext context, delivery::StreamingClipboardHold::Environment hold,
    std::shared_ptr<delivery::Pasteboard> board, std::shared_ptr<runtime::SettingsStore> defaults,
    engineclient::EngineSupervision supervision, std::shared_ptr<polish::PolishTextPreparer> preparer,
    std::shared_ptr<runtime::WorkerThreads> workers, std::shared_ptr<delivery::CursorTextPaster> latePaster,
    Watches watches, StreamingPolishWiring::Inputs polishing, Learning learning) {
    StreamingDeliverySession::Operations ops;
    runtime::Executor* mainExecutor = &main;

    // Locating the engine asks it over HTTP: off the main thread, the answer back on it.
    ops.makeProvider = [mainExecutor, client = supervision.client, transport = supervision.transport, workers](
                           std::function<void(std::shared_ptr<livedelivery::StreamingTranscriptionProvider>)> done) {
        // `done` gets a null provider in two cases: no worker could be started, or no port was
        // found. The first answer comes directly, before makeProvider returns; the others are
        // posted to the main executor. A caller must therefore be ready for `done` to run inside
        // its own call.
        const bool started = workers->start(
            [mainExecutor, client, transport, done, background = runtime::WorkerThreads::runner(workers)] {
                const auto port = client->locate();
                mainExecutor->post([mainExecutor, port, transport, done, background] {
                    if (!port) return done(nullptr);
                    livedelivery::OrvelStreamingProvider::Options options;
                    options.background = background;
                    done(livedelivery::OrvelStreamingProvider::make(*mainExecutor, transport, *port, options));
                });
            });
        if (!started) done(nullptr);
    };
    // Absent or "streaming" streams; "wholeDictation" never opens the gate (the whole-file road).
    ops.liveDeliveryOpensAfter = [defaults] {
        return livedelivery::StreamingDeliveryPreferences::currentGateSeconds(*defaults);
    };
    ops.frontmostPID = [context] { return delivery::BlindFieldMemo::currentFrontmostPID(*context.desktop); };
    // A desktop that does not act on the real one counts as reaching the window, without being
    // asked. The question about the window in front is put only to one that does.
    ops.reachesWindowInFront = [desktop = context.desktop] {
        return !desktop->actsOnDesktop() || desktop->reachesWindowInFront();
    };
    ops.focusIsPasswordField = [context] { return delivery::DeliveryTarget::focusIsPasswordField(context); };
    // Inputs the caller left out are taken from the session's own context and settings. This has
    // to happen before the deliveryParts closure below copies `polishing`; later changes would not
    // reach it.
    if (!polishing.context.desktop) polishing.context = context;
    if (!polishing.defaults) polishing.defaults = defaults;
    // One clipboard hold per dictation, shared by all its pastes (the key-press ones included).
    ops.deliveryParts = [context, hold, board, polishing, watches](std::optional<std::int32_t> boundPID) {
        // Each call makes a new hold from the same environment, so no clipboard state passes from
        // one dictation to the next. The field pastes with the environment's own paster.
        return deliveryParts(context, std::make_shared<delivery::StreamingClipboardHold>(hold), hold.paster, board,
                             polishing, watches, boundPID);
    };
    ops.blindFields = watches.blindFields;
    ops.isProcessRunning = [context](std::int32_t pid) { return context.desktop->runningApplication(pid).has_value(); };
    // Clean-up comes first and the script conversion works on its result. Without a preparer the
    // raw piece is still converted, so the script setting applies either way.
    ops.normalize = [preparer, defaults](const std::string& piece) {
        const std::string cleaned = preparer ? preparer->prepare(piece, std::nullopt).cleaned : piece;
        return preferences::OutputScripts::convert(preferences::ChineseScriptPreference::current(*defaults), cleaned);
    };
    // The separator is told of the delivery even when no learner is wired. The process in front is
    // read at this moment, not when the dictation began.
    ops.recordDelivery = [context, record = learning.recordDelivery](const std::string& text) {
        if (record) record(text);
        delivery::DictationSeparator::noteDelivered(context, text,
                                                    delivery::BlindFieldMemo::currentFrontmostPID(*context.desktop));
    };
    ops.deliveredTextChanged = learning.restartWatch;
    // The cast drops the fraction, so a stall of 12.9 seconds is reported as 12s. The restart is
    // posted to the main executor rather than run on the thread that noticed the stall, and
    // nothing waits for its completion.
    ops.onEngineStall = [mainExecutor, lifecycle = supervision.lifecycle](double seconds) {
        const std::string reason =
            "streaming stall " + std::to_string(static_cast<long long>(seconds)) + "s (ticket 186)";
        mainExecutor->post([lifecycle, reason] { lifecycle->forceRestart(reason, [] {}); });
    };
    ops.returnDelivery = returnDelivery(main, context, latePaster, learning.restartWatch);
    // A process that is no longer running gives an empty name.
    ops.applicationName = [context](std::int32_t pid) {
        auto app = context.desktop->runningApplication(pid);
        return app ? app->localizedName : std::string();
    };
    // The window that has the keyboard at the key press (one X round trip, no accessibility read).
    ops.dictationField = [desktop = context.desktop]() -> std::function<bool()> {
        // With no keyboard window the result is a null function, which the caller can tell apart
        // from a check that answers false. Otherwise the window is fixed now and each later call
        // compares it with the current one; losing the keyboard window altogether also counts as a
        // change.
        const auto start = desktop->keyboardWindow();
        if (!start) return nullptr;
        return [desktop, window = *start] { return desktop->keyboardWindow() == window; };
    };
    ops.pasteWhole = [latePaster](const std::string& text, std::function<void(delivery::PasteReport)> done) {
        latePaster->paste(text, std::move(done));
    };
    ops.focusedElementIdentity = [context]() -> std::optional<std::string> {
        const auto element = delivery::DeliveryTarget::element(context);
        if (!element) return std::nullopt;
        return taileditor::CursorTailEditor::elementIdentity(element);
    };
    return StreamingDeliverySession::make(main, std::move(ops));
}

}  // namespace orvel::shell
