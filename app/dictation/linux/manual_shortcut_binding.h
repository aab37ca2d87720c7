// The recording key on a Wayland desktop that no form here binds on: every desktop can bind a
// command to a key, so the user is shown the command and binds it in the desktop's keyboard
// settings. Nothing can be read back, so the binding counts as made once the user says so.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/dictation/desktop_shortcut_binding.h"
#include "app/runtime/desktop_session.h"

namespace orvel::dictation {

class ManualShortcutBinding final : public DesktopShortcutBinding {
public:
    // `session`: the desktop as it names itself (no name: unknown); `confirmed` whether the user said
    // they bound it.
    ManualShortcutBinding(runtime::DesktopSession session, std::filesystem::path program,
                          std::function<bool()> confirmed);

    std::string desktopName() const override;
    bool canWrite() const override { return false; }
    DesktopShortcutState state() override;
    std::optional<std::string> write() override;
    std::string instructions() const override;

private:
    runtime::DesktopSession session_;
    std::filesystem::path program_;
    std::function<bool()> confirmed_;
};

}  // namespace orvel::dictation
