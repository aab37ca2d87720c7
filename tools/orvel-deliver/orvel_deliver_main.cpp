// orvel-deliver: review command for text delivery on the desktop.
//
//   orvel-deliver probe [--after SECONDS]
//       what delivery sees: the frontmost application (identity, name, category), the gate, the
//       separator context, the focused field (role, text, selection in UTF-16 units), the title.
//   orvel-deliver paste [--after SECONDS] [--no-restore] TEXT
//       the whole-dictation paste at the cursor, its landing check and the clipboard hand-back;
//       the delivery-log lines are printed instead of written to the log. Stays until the
//       hand-back and its check are done (this process serves the clipboard meanwhile).
//   orvel-deliver replace-tail [--after SECONDS] [--ledger TEXT] OLD NEW
//       replaces OLD at the end of the focused field with NEW in place (the tail editor: direct
//       accessibility write, else select and paste behind the keystroke gate, else a whole-field
//       rewrite when the field holds exactly the ledger, which defaults to OLD) and prints the
//       delivery-log lines, the result and how an attempt stood down. The user's keys and clicks
//       meanwhile make it stand down, as in the application. The clipboard is handed back.
//
// --after waits before acting, so another window can be focused first.
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/audio/linux/system_audio.h"
#include "app/audio/user_input_monitor.h"
#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/paste_verification.h"
#include "app/delivery/user_input_watch.h"
#include "app/delivery/whole_dictation_paste.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/executor.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "app/text/unicode_text.h"

using namespace orvel;

namespace {

constexpr double kStayAfterPasteSeconds = 4.0;  // hand-back (2 s) plus its check (0.5 s) and margin

const char* gateName(delivery::DeliveryGate gate) {
    switch (gate) {
        case delivery::DeliveryGate::ready: return "ready";
        case delivery::DeliveryGate::otherApp: return "otherApp";
        case delivery::DeliveryGate::noTextField: return "noTextField";
        case delivery::DeliveryGate::noWindow: return "noWindow";
        case delivery::DeliveryGate::ownWindow: return "ownWindow";
        case delivery::DeliveryGate::keyboardHeld: return "keyboardHeld";
    }
    return "?";
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvel-deliver probe [--after SECONDS]\n"
                 "       orvel-deliver paste [--after SECONDS] [--no-restore] TEXT\n"
                 "       orvel-deliver replace-tail [--after SECONDS] [--ledger TEXT] OLD NEW\n");
    return 2;
}

void probe(const delivery::DeliveryContext& context) {
    auto app = context.desktop->frontmostApplication();
    if (!app) {
        std::printf("frontmost: none\n");
    } else {
        std::printf("frontmost: pid=%d id=%s name=%s category=%s\n", app->processIdentifier,
                    app->bundleIdentifier.value_or("?").c_str(), app->localizedName.c_str(),
                    app->applicationCategory().value_or("none").c_str());
    }
    std::printf("gate: %s\n", gateName(delivery::DeliveryTarget::gate(context, std::nullopt)));
    const auto separatorContext = delivery::DictationSeparator::precedingContext(context);
    std::printf(
        "separator context: %s\n",
        separatorContext.kind == delivery::DictationSeparator::Context::Kind::character
            ? ("'" + separatorContext.character + "'").c_str()
            : (separatorContext.kind == delivery::DictationSeparator::Context::Kind::start ? "start" : "unknown"));
    auto element = delivery::DeliveryTarget::element(context);
    if (!element) {
        std::printf("field: none\n");
    } else {
        const auto range = element->selectedTextRange();
        std::printf("field: role=%s settable=%s chars(utf16)=%zu selection=%s\n", element->role().value_or("?").c_str(),
                    element->isValueSettable() == true ? "yes" : "no",
                    element->stringValue() ? text::utf16Length(*element->stringValue()) : 0,
                    range ? (std::to_string(range->location) + "/" + std::to_string(range->length)).c_str() : "?");
        std::printf("field text: %s\n", element->stringValue().value_or("(unreadable)").c_str());
    }
    std::printf("window title: %s\n",
                delivery::FocusedTextField::frontmostWindowTitle(context).value_or("(none)").c_str());
    std::printf("keyboard window: %s\n", context.desktop->nativeFocusToken().value_or("(not told)").c_str());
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
    if (argc < 2) return usage();
    const std::string command = argv[1];
    double after = 0;
    bool restore = true;
    std::string textToPaste;
    std::vector<std::string> texts;
    std::optional<std::string> ledger;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--after") && i + 1 < argc)
            after = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-restore"))
            restore = false;
        else if (!std::strcmp(argv[i], "--ledger") && i + 1 < argc)
            ledger = argv[++i];
        else
            texts.push_back(argv[i]);
    }
    if (!texts.empty()) textToPaste = texts.back();
    if (command != "probe" && command != "paste" && command != "replace-tail") return usage();
    if (command == "paste" && textToPaste.empty()) return usage();
    if (command == "replace-tail" && texts.size() != 2) return usage();

    QGuiApplication app(argc, argv);
    runtime::MainLoop loop;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { loop.runDueTasks(); });
    pump.start(2);

    delivery::SystemDeliveryOptions options;
    options.actsOnDesktop = true;  // a review tool on a real desktop reads real fields
    options.sourceID = runtime::kShellBundleIdentifier;
    auto defaults = std::make_shared<runtime::InMemorySettingsStore>();
    defaults->registerDefaults(preferences::SettingsKeys::clipboardRestoreDefaults());
    defaults->set(preferences::SettingsKeys::kRestoreClipboardAfterPaste, restore);
    auto print = [](const std::string& line) { std::printf("log: %s\n", line.c_str()); };
    const delivery::SystemDesktop desktop = delivery::SystemDesktop::open();
    delivery::DeliveryContext context = delivery::SystemDelivery::context(loop, desktop, defaults, options);
    context.log = print;
    auto board = std::make_shared<delivery::QtClipboardPasteboard>();

    // The user's keys and clicks, as the application watches them (its own keys left out).
    delivery::UserInputWatch watch;
    delivery::BlindFieldMemo blindFields;
    audio::UserInputMonitor inputMonitor([&desktop] { return audio::SystemAudio::globalInputEvents(desktop.ownKeys); },
                                         [&watch] { watch.noteInput(); });
    inputMonitor.start();

    loop.postAfter(runtime::Seconds(after), [&] {
        if (command == "replace-tail") {
            taileditor::CursorTailEditor::Environment env;
            env.context = context;
            env.watch = &watch;
            env.blindFields = &blindFields;
            env.paster = delivery::SystemDelivery::paster(loop, desktop, board, defaults, options);
            auto editor = taileditor::CursorTailEditor::make(env);
            const delivery::CapturedItems before = delivery::CursorPaster::captureItems(*board);
            const auto beforeText = board->plainString();
            editor->replaceTail(
                texts[0], texts[1], ledger.value_or(texts[0]), [&, editor, before, beforeText](bool ok) {
                    std::printf("replaced: %s\n", ok ? "yes" : "no");
                    std::printf("stand-down: %s\n",
                                taileditor::TailStandDownNote::name(editor->standDownNote()->outcome()));
                    // Hand the clipboard back once the field has fetched the paste, if one was made.
                    loop.postAfter(runtime::Seconds(0.6), [&, before, beforeText] {
                        if (board->plainString() != beforeText) {
                            delivery::CursorPaster::writeItems(before, *board);
                            std::printf("clipboard: handed back\n");
                        }
                        loop.postAfter(runtime::Seconds(1.0), [] { QCoreApplication::quit(); });
                    });
                });
            return;
        }
        if (command == "probe") {
            probe(context);
            QCoreApplication::quit();
            return;
        }
        const auto gate = delivery::DeliveryTarget::gate(context, std::nullopt);
        std::printf("gate: %s\n", gateName(gate));
        if (gate == delivery::DeliveryGate::noTextField) {
            QCoreApplication::exit(1);
            return;
        }
        const std::string separator = delivery::DictationSeparator::separator(
            delivery::DictationSeparator::precedingContext(context), textToPaste);
        auto hold = delivery::SystemDelivery::hold(loop, desktop, board, defaults, options);
        hold.log = print;
        delivery::WholeDictationPaste::paste(
            separator + textToPaste, hold, [&](delivery::CursorPaster::PasteResult result) {
                std::printf("paste: %s\n",
                            result == delivery::CursorPaster::PasteResult::posted ? "posted" : "not posted");
                delivery::DictationSeparator::noteDelivered(
                    context, textToPaste, delivery::BlindFieldMemo::currentFrontmostPID(*context.desktop));
                loop.postAfter(runtime::Seconds(0.6), [&] {
                    delivery::PasteVerification::lastPasteLanded(
                        context, textToPaste, true, [&](delivery::PasteVerification::VerifyReport report) {
                            std::printf("landed: %s\n", report.landed() ? "yes (or not disproved)" : "no");
                            loop.postAfter(runtime::Seconds(kStayAfterPasteSeconds), [] { QCoreApplication::quit(); });
                        });
                });
            });
    });
    return app.exec();
}
