// The system clipboard: the X11 CLIPBOARD selection (or the PRIMARY one) through Qt's QClipboard.
// This process serves the selection while it owns it, so the Qt event loop must run (the
// application's main loop does).
// X11 holds one item: several captured items are written back merged into one, first type wins.
// Needs a QGuiApplication; use on the GUI thread (the main executor) only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/delivery/pasteboard.h"

namespace orvel::delivery {

class QtClipboardPasteboard final : public Pasteboard {
public:
    // CLIPBOARD, or PRIMARY: the selection xterm pastes with Shift+Insert.
    enum class Selection { clipboard, primary };
    explicit QtClipboardPasteboard(Selection selection = Selection::clipboard);
    ~QtClipboardPasteboard() override;
    // The primary selection; none without a QGuiApplication (a process that serves no selection).
    static std::shared_ptr<QtClipboardPasteboard> primarySelection();

    std::string name() const override;
    std::int64_t changeCount() const override;
    std::optional<std::vector<PasteboardItem>> items() const override;
    std::int64_t clearContents() override;
    bool setData(const Bytes& data, const std::string& type) override;
    bool writeObjects(const std::vector<CapturedItem>& items) override;
    void publishPendingWrites() override;
    // Asks the holder for its list of types on a connection of its own, a second at most; the
    // answer holds for two seconds, so one paste asks once.
    bool holderAnswers() const override;
    // True once a requestor has asked this process for the data of its latest write (the X11
    // selection request is served on the event loop: the loop must run for this to turn).
    bool fetchedSinceWrite() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::delivery
