// Answering a Qt file panel (the application's own, not the desktop's) as a user does, each key
// once the panel can take it: typing waits until its file-name field holds the focus (the window
// manager hands it over a moment after the panel shows), Return waits until the field shows the
// whole path, and goes again when the field's completion list took it (the list closes; the panel
// stays, path typed).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/desktop_driver.h"

namespace orvel::testsupport {

// Empty when the focused file-name field of a Qt file panel of `pid` took `text` (a name, or a
// folder the panel then opens at Return); else what went wrong.
inline std::string typedIntoFileName(AccessibilityTree& tree, pid_t pid, const std::string& text) {
    using namespace std::chrono_literals;
    std::optional<Element> field;
    const auto fieldFocused = [&] {
        field = tree.focused(pid);
        return field && field->role == "text" && field->name == "File name:";
    };
    if (!eventually(fieldFocused, 20s))
        return "the file name field never took the focus (focus: " +
               (field ? field->name + ", " + field->role : "none") + ")";
    // On a starved machine the X server's key repeat can double a typed letter before its release
    // arrives ("/tmmp/…"): the name is typed over until the field holds it.
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        sh("xdotool key --clearmodifiers ctrl+a");
        sh("xdotool type --delay 5 '" + text + "'");
        typed = eventually([&] { return fieldFocused() && field->text == text; }, 10s);
    }
    if (!typed) return "the field holds \"" + (field ? field->text : "") + "\"";
    return {};
}

// How many windows of `pid` are mapped: the file-name field's completion list is a window of its own.
inline int visibleWindowsOf(pid_t pid) {
    FILE* pipe = ::popen(("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null").c_str(), "r");
    if (!pipe) return 0;
    int count = 0;
    for (char line[64]; std::fgets(line, sizeof line, pipe);) ++count;
    ::pclose(pipe);
    return count;
}

// Empty when the panel titled `title` took `file` and closed; else what went wrong.
inline std::string answerFilePanel(AccessibilityTree& tree, pid_t pid, const std::string& title,
                                   const std::filesystem::path& file) {
    using namespace std::chrono_literals;
    if (!eventually([&] { return visibleWindowTitled(title); }, 20s)) return "no panel titled \"" + title + "\"";
    // Counted before typing, while no completion list can show.
    const int withoutList = visibleWindowsOf(pid);
    if (std::string failure = typedIntoFileName(tree, pid, file.string()); !failure.empty()) return failure;
    // A Return the field's completion list takes closes the list, not the panel: only then is Return
    // pressed once more. A panel that ignores a Return fails at that press.
    for (int press = 0; press < 2; ++press) {
        const bool listShown = visibleWindowsOf(pid) > withoutList;
        sh("xdotool key Return");
        if (eventually([&] { return !visibleWindowTitled(title); }, 10s)) return {};
        if (!listShown) return "the panel ignored Return and stayed open";
        if (!eventually([&] { return visibleWindowsOf(pid) == withoutList; }, 5s))
            return "the completion list took Return and stayed open";
    }
    return "the panel stayed open after its completion list closed";
}

}  // namespace orvel::testsupport
