// The live field of one streamed dictation on this desktop. Pastes go through the paster inside the
// dictation's clipboard hold (the clipboard comes back once, when the dictation ends); reads are of
// the dictation's field only and remember for a while that the application's field is unreadable;
// a tail is replaced through the tail editor only while the dictation's application is in front,
// inside the same hold, and a replacement that took counts as a landing; landing checks go through
// the paste verification, each with its own report.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/delivery/user_input_watch.h"
#include "app/taileditor/cursor_tail_editor.h"
#include "app/taileditor/live_field.h"

namespace orvel::taileditor {

class LiveCursorField : public LiveField {
public:
    struct Collaborators {
        delivery::DeliveryContext context;
        delivery::CursorPaster::Environment paster;
        // The dictation's clipboard hold; none: pastes and tail edits leave the clipboard alone.
        std::shared_ptr<delivery::StreamingClipboardHold> hold;
        // The process the dictation is bound to; none: whatever is in front.
        std::optional<std::int32_t> boundPID;
        std::shared_ptr<delivery::BlindFieldMemo> blindFields;
        std::shared_ptr<delivery::UserInputWatch> userInput;
        // None: no in-place replacement, salvage restore or caret re-anchoring.
        std::weak_ptr<CursorTailEditor> tailEditor;
    };

    explicit LiveCursorField(Collaborators collaborators);

    bool offers(Step step) const override;
    void paste(const std::string& text, std::function<void()> done) override;
    void pasteByKeyPress(const std::string& text, std::function<void(bool)> done) override;
    bool lastPasteWentUnread() const override { return *lastPasteUnread_; }
    void read(std::function<void(std::optional<std::string>)> done) override;
    void replaceTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                     std::function<void(bool)> done) override;
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> done) override;
    void reanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                       std::function<void(std::optional<std::string>)> done) override;
    void verify(const std::string& chunk, bool entire, std::function<void(Landing)> done) override;
    void confirmTail(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)> done) override;
    void probeLanding(const std::string& chunk, bool entire, std::function<void(bool)> done) override;
    std::optional<std::string> windowTitle() override;
    void gate(std::function<void(delivery::DeliveryGate)> done) override;
    delivery::DictationSeparator::Context precedingContext() override;
    bool isKnownBlind() override;
    bool isStillBlind() override;
    bool userActedSince(runtime::SteadyTime since) override;
    std::shared_ptr<const TailStandDownNote> standDownNote() const override;

    // Whether the focused field can be read neither through accessibility nor a title mirror.
    static bool isFieldStillBlind(const delivery::DeliveryContext& context);

private:
    void editTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                  std::function<void(bool)> done);
    void log(const std::string& line) const;

    Collaborators c_;
    // Taken at construction: whether a tail editor was given, and where it notes how it stood down.
    bool editsTail_ = false;
    std::shared_ptr<bool> lastPasteUnread_ = std::make_shared<bool>(false);
    std::shared_ptr<const TailStandDownNote> standDownNote_;
};

}  // namespace orvel::taileditor
