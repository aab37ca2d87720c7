// The system forms of delivery's environments on a Linux desktop: X11 for the frontmost application,
// window titles and XTest key presses, AT-SPI for fields, the given board for the clipboard (the
// Qt clipboard in the application). The script paste method has no Linux form: its runner posts
// the same XTest chord.
#pragma once

#include <memory>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/delivery/delivery_desktop.h"
#include "app/delivery/linux/system_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/desktopentry/desktop_entry_index.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::delivery {

struct SystemDeliveryOptions {
    // Whether this process acts on the desktop in front: reads fields and posts keys. Not: it sees no
    // field and posts no key (the closed guard). The program's entry decides (the application, and
    // the desktop tests that drive a real window, act on it; a test of the composition root does not).
    bool actsOnDesktop = true;
    // The application's identifier for the source marker; empty: the process identity.
    std::optional<std::string> sourceID;
    // The application's private state folder, where the desktop's consent to typing is kept between
    // runs; empty: it is not kept.
    std::filesystem::path stateFolder;
};

class SystemDeliveryDesktop final : public DeliveryDesktop {
public:
    explicit SystemDeliveryDesktop(const SystemDesktop& desktop, SystemDeliveryOptions options = {});

    bool actsOnDesktop() const override;
    bool isAccessibilityTrusted() const override;
    std::int32_t ownProcessIdentifier() const override;
    std::optional<FrontmostApplication> frontmostApplication() const override;
    std::optional<std::int32_t> frontmostProcessIdentifier() const override;
    std::optional<FrontmostApplication> runningApplication(std::int32_t pid) const override;
    ElementRef applicationElement(std::int32_t pid) override;
    ElementRef systemWideFocusedElement() override;
    void setMessagingTimeout(double seconds) override;
    std::optional<std::string> focusedWindowTitle(std::int32_t pid) const override;
    std::optional<std::uint64_t> keyboardWindow() const override;
    bool reachesWindowInFront() const override;
    bool ownFocusTakesText() const override;
    bool keyboardHeldElsewhere() const override;
    bool sessionLocked() const override;
    void whenSessionUnlocked(std::function<void()> then) override;
    ElementRef activeFrameFocusedElement() override;
    std::optional<std::int32_t> nativeWindowProcessIdentifier() override;
    std::optional<std::string> nativeFocusToken() override;

    // The applications with a window on the desktop, one entry per client window, identified as the
    // application in front is; `isRegular` is false for docks, panels and windows kept out of the taskbar.
    struct RunningApplication {
        FrontmostApplication application;
        bool isRegular = true;
    };
    std::vector<RunningApplication> runningApplications() const;

    // Identity of a running process from its window class and /proc.
    FrontmostApplication identify(std::int32_t pid, const std::optional<std::string>& wmClassInstance,
                                  const std::optional<std::string>& wmClassClass) const;

private:
    std::shared_ptr<X11WindowSystem> windows_;
    std::shared_ptr<AtspiAccessibility> accessibility_;
    std::shared_ptr<ScreenLockWatch> screenLock_;
    SystemDeliveryOptions options_;
    std::shared_ptr<desktopentry::DesktopEntryIndex> entries_;
};

struct SystemDelivery {
    // The paster's system environment on the main executor and the given board; its keys go out
    // through the desktop's window system.
    static CursorPaster::Environment paster(runtime::Executor& mainExecutor, const SystemDesktop& desktop,
                                            std::shared_ptr<Pasteboard> board,
                                            std::shared_ptr<runtime::SettingsStore> defaults,
                                            const SystemDeliveryOptions& options = {});
    // The clipboard hold's (and the whole-dictation paste's) system environment, with a hand-back
    // ledger of its own: every hold and paste made from (copies of) it shares that ledger.
    static StreamingClipboardHold::Environment hold(runtime::Executor& mainExecutor, const SystemDesktop& desktop,
                                                    std::shared_ptr<Pasteboard> board,
                                                    std::shared_ptr<runtime::SettingsStore> defaults,
                                                    const SystemDeliveryOptions& options = {});
    // A context with a memory of its own: the application makes one and copies it.
    static DeliveryContext context(runtime::Executor& mainExecutor, const SystemDesktop& desktop,
                                   std::shared_ptr<runtime::SettingsStore> defaults,
                                   const SystemDeliveryOptions& options = {});
};

}  // namespace orvel::delivery
