#include "app/shell/wiring/wire_streaming_polish.h"

#include <chrono>
#include <cstdio>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/user_input_watch.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_input_settings.h"

namespace orvel {

using Delivery = livestream::StreamingCursorDelivery;

bool StreamingPolishWiring::isFieldStillBlind(const DeliveryContext& context) {
    if (auto element = DeliveryTarget::element(context); element && FocusedTextField::string(element)) return false;
    const auto title = FocusedTextField::frontmostWindowTitle(context);
    if (!title) return true;
    return !text::startsWith(*title, "orvel-field:");
}

void StreamingPolishWiring::bind(Delivery::Operations& ops, const Inputs& inputs) {
    const DeliveryContext context = inputs.context;
    if (inputs.polish) {
        ops.prepare = [polishing = inputs.polish, context](const std::string& sentence,
                                                           const std::optional<std::string>& priorContext,
                                                           std::function<void(Delivery::Prepared)> done) {
            const auto started = std::chrono::steady_clock::now();
            polishing(sentence, priorContext, [done, started](polish::PolishOutcome outcome) {
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                char line[120];
                std::snprintf(line, sizeof line, "Sentence polish finished seconds=%.2f outcome=%s", seconds,
                              outcome.kind == polish::PolishOutcome::Kind::accepted ? "accepted" : "rejected");
                Logger("com.orvelapp.orvel.shell", "StreamingDeliverySession").notice(line);
                auto [text, failure] = livestream::StreamingDeliveryMapping::mapPolishOutcome(outcome);
                done(Delivery::Prepared{std::move(text), std::move(failure)});
            });
        };
    }
    if (auto editor = inputs.tailEditor) {
        std::weak_ptr<CursorTailEditor> weak = editor;
        ops.replaceTail = [weak](const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                                 std::function<void(bool)> done) {
            auto e = weak.lock();
            if (!e) return done(false);
            e->replaceTail(oldTail, newTail, ledger, std::move(done));
        };
        ops.standDownNote = editor->standDownNote();
        ops.restoreSalvage = [weak](const std::string& salvage, std::function<void(std::optional<std::string>)> done) {
            auto e = weak.lock();
            if (!e) return done(std::nullopt);
            e->restoreSalvage(salvage, std::move(done));
        };
        ops.observeAndReanchorCaret = [weak](const std::optional<std::string>& lastEid, std::size_t delivered,
                                             std::function<void(std::optional<std::string>)> done) {
            auto e = weak.lock();
            if (!e) return done(lastEid);
            e->observeAndReanchorCaret(lastEid, delivered, std::move(done));
        };
    }
    if (auto defaults = inputs.defaults) {
        ops.isFinishPolishEnabled = [defaults] {
            return defaults->boolOr(livestream::streaming_keys::kStreamingFinishPolishEnabled, true);
        };
    }
    if (inputs.isTooShortToPolish) ops.isFinishPolishRemainderTooShort = inputs.isTooShortToPolish;
    ops.precedingContext = [context] { return DictationSeparator::precedingContext(context); };
    ops.isFieldStillBlind = [context] { return isFieldStillBlind(context); };
    ops.userActedSince = [](WallTime since) { return UserInputWatch::shared().acted(since); };
    ops.isFieldKnownBlind = [context] {
        return BlindFieldMemo::shared().isKnownBlind(BlindFieldMemo::currentFrontmostPID(*context.desktop), context.now());
    };
}

}  // namespace orvel
