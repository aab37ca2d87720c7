// A desktop's binding of the recording key, scripted: what it reports, whether it writes, and how
// often it was asked to.
#pragma once

#include <optional>
#include <string>

#include "app/dictation/desktop_shortcut_binding.h"

namespace orvel::onboarding {

class FakeDesktopShortcutBinding final : public dictation::DesktopShortcutBinding {
public:
    std::string desktop = "sway";
    bool writes = false;
    dictation::DesktopShortcutState current;
    // What the next write answers; a success binds the key.
    std::optional<std::string> writeAnswer;
    int writesAsked = 0;
    int statesRead = 0;

    std::string desktopName() const override { return desktop; }
    bool canWrite() const override { return writes; }
    dictation::DesktopShortcutState state() override {
        ++statesRead;
        return current;
    }
    std::optional<std::string> write() override {
        ++writesAsked;
        if (!writeAnswer) current = {true, false, "Super+Alt+D", {}};
        return writeAnswer;
    }
    std::string instructions() const override { return "bindsym --no-repeat Mod4+Mod1+d exec OrvelShell"; }
};

}  // namespace orvel::onboarding
