// The recording key on sway (and the other wlroots desktops that read a config): the user adds two
// binding lines, a press that starts and a release that ends, so hold-to-talk works; the binding is
// read back from the running compositor's configuration over its IPC (`swaymsg -t get_config`).
// Orvel never edits the user's config itself: the lines are shown to copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/desktop_shortcut_binding.h"

namespace orvel::dictation {

class SwayShortcutBinding final : public DesktopShortcutBinding {
public:
    // Runs a program without a shell and gives what it wrote on its standard output, or none when it
    // could not be started or failed.
    using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

    // The chord the lines bind: no bare modifier, which would take that key from every application.
    static constexpr const char* kKey = "Mod4+Mod1+d";
    // The re-paste key's stand-in: sway keeps a bare Right Shift over native windows from Orvel, and
    // binds no double tap.
    static constexpr const char* kPasteLastKey = "Mod4+Mod1+v";

    SwayShortcutBinding(std::filesystem::path program, Runner run);
    // The live runner: what the program wrote, or none when it failed or had not ended within
    // `kAnswerTimeLimit` (then it is killed).
    static Runner systemRunner();
    static constexpr std::chrono::milliseconds kAnswerTimeLimit{1000};

    std::string desktopName() const override { return "sway"; }
    bool canWrite() const override { return false; }
    DesktopShortcutState state() override;
    std::optional<std::string> write() override;
    std::string instructions() const override;
    std::optional<std::string> outdatedNotice(const DesktopShortcutState& state) const override;

    // The lines for the config file: the recording key's press, its release, and the re-paste key.
    std::vector<std::string> bindingLines() const;
    // What a config binds to the Orvel command: found in its top-level bindsym lines (variables
    // set with `set $name value` replaced), and whether those lines go by the key's place
    // (`--to-code`).
    static DesktopShortcutState stateInConfig(const std::string& config);
    // The key as people write it ("Mod4+Mod1+d" → "Super+Alt+D").
    static std::string describeKey(const std::string& swayKey);
    // `path` as one word of sway's exec, which hands the rest of the line to sh: as it stands when it
    // holds plain path characters only, else single-quoted; none for a path that neither sway's
    // config reader (which expands `$name` and backslashes) nor sh would pass on unchanged.
    static std::optional<std::string> quotedForExec(const std::string& path);

private:
    std::filesystem::path program_;
    Runner run_;
};

}  // namespace orvel::dictation
