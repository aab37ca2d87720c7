/*
 * Pastes one dictation whole and arranges for the clipboard's earlier contents to come back
 * afterwards. The board is examined and checkpointed before the paste, because the paste
 * overwrites it. Once the paster reports, the completion records that checkpoint in the ledger and
 * either schedules the restore check at once or leaves it to the permit's decision. The caller's
 * completion runs last.
 */
#include "app/delivery/whole_dictation_paste.h"

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/internal/delivery_settings.h"

namespace orvel::delivery {

bool WholeDictationPaste::paste(const std::string& text, const StreamingClipboardHold::Environment& environment,
                                CursorPaster::Completion completion, std::shared_ptr<HandBackPermit> permit) {
    const auto env = environment;
    Pasteboard& board = *env.paster.pasteboard;
    if (!board.holderAnswers()) {
        // Every read would wait on the silent holder: the board is neither read nor handed back.
        env.log(
            "clipboard: whole-dictation paste — the clipboard's holder does not answer, not read, nothing to "
            "give back");
        // Restoring is switched off here because nothing was read that could be restored. The
        // completion still goes to the paster, so the caller gets its result besides the false
        // returned below.
        CursorPaster::pasteAtCursorAndWaitUntilPosted(text, false, env.paster, std::move(completion), permit);
        return false;
    }
    const runtime::SettingsStore& defaults = *env.paster.defaults;
    const auto behavior = env.behavior(board);
    const bool setting =
        preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kRestoreClipboardAfterPaste);

    // Empty gives the paster no instruction of its own, while false forbids the restore. It is
    // never set to true here.
    std::optional<bool> override;
    if (setting && !ClipboardAccess::hasReadableData(board)) override = false;

    // These stay empty unless reading is allowed, and without a checkpoint the completion below
    // neither records nor checks anything.
    std::optional<ClipboardAccess::LiveShape> shape;
    std::optional<CursorPaster::ClipboardCheckpoint> checkpoint;
    std::optional<std::string> note;
    if (behavior == ClipboardAccess::Behavior::allow) {
        shape = ClipboardAccess::liveShape(board);
        // An empty optional differs from false, so this passes both when nothing was decided and
        // the setting is on, and fails once the override is false.
        if (override != false && setting) {
            const bool enabled =
                preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kRestoreClipboardAfterPaste);
            CursorPaster::ClipboardCheckpoint fresh{enabled,
                                                    enabled ? CursorPaster::captureItems(board) : CapturedItems{}};
            auto adjusted = env.handBacks->adjusted(fresh, env);
            checkpoint = adjusted.first;
            note = adjusted.second;
            const auto hasData = [](const CapturedItems& items) {
                for (const auto& item : items)
                    if (!item.empty()) return true;
                return false;
            };
            // Only the application's own leftover was there: the paster must not hand that back.
            if (hasData(fresh.items) && !hasData(checkpoint->items)) override = false;
        }
    }

    env.log(ClipboardAccess::wholeDictationLogLine(shape, behavior, setting, override));
    if (checkpoint && note) env.log("clipboard: whole-dictation checkpoint — " + *note);

    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        text, override, env.paster,
        [env, text, checkpoint, completion, permit](CursorPaster::PasteResult result) {
            bool hasData = false;
            if (checkpoint)
                for (const auto& item : checkpoint->items) hasData = hasData || !item.empty();
            if (checkpoint && checkpoint->enabled && hasData) {
                auto board = env.paster.pasteboard;
                // The token ties this record to its end: it goes back to finish either through the
                // verifier's callback or when the permit refuses.
                const std::string token = env.handBacks->record(*board, checkpoint->items);
                const double restoreDelay = CursorPaster::restoreDelay(*env.paster.defaults);
                // Everything is captured by value because a permit may run this after the
                // completion has returned.
                auto check = [env, text, checkpoint, restoreDelay, token, board] {
                    ClipboardRestoreVerifier::schedule(
                        ClipboardAccess::shape(checkpoint->items), checkpoint->items, text, env, restoreDelay,
                        [token, board, handBacks = env.handBacks]() { handBacks->finish(token, *board); });
                };
                if (!permit) {
                    check();
                } else {
                    permit->whenDecided([env, check, token, board](bool handBack) {
                        if (handBack) return check();
                        // The check would "repair" the board back to the earlier copy over the dictation.
                        env.log(
                            "clipboard: hand-back withheld — the paste was not seen in the field, the dictation "
                            "stays on the clipboard");
                        env.handBacks->finish(token, *board);
                    });
                }
            }
            // Called after the permit's waiter is registered, so a caller may decide the permit
            // from inside its completion.
            if (completion) completion(result);
        },
        permit);
    // Says only that the clipboard's holder answered, not that the paste was posted; that comes
    // through the completion.
    return true;
}

}  // namespace orvel::delivery
