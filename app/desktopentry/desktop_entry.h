// The desktop entries this application writes (its applications menu entry and its login item): the
// Exec value that starts this program, read back by the Desktop Entry rules and GLib's reader as the
// very path written; a path no entry can carry refused with a reason; an entry of its own that no
// longer starts it told apart from one that starts something else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::desktopentry {

struct DesktopEntry {
    // What keeps a path out of an entry: a line break or another control character, which ends or
    // garbles the line, or bytes that are not UTF-8 text, which the entry's reader refuses.
    // A login item cannot name a path with a backslash: systemd's autostart generator unescapes the
    // Exec value once more than GLib, so no spelling of a backslash reaches both as one. It names a
    // link to the program instead (LaunchAtLoginSetting::loginLinkIn), refused only when the link's own path
    // holds a backslash too.
    enum class Refusal { controlCharacter, notUtf8, backslash };
    // Why `path` cannot go into an entry; none when it can.
    static std::optional<Refusal> refusal(const std::filesystem::path& path);
    // Whether a login item for `path` names a link to it rather than the path itself.
    static bool needsLoginLink(const std::filesystem::path& path);
    // Why `path` cannot be started by a login item, which systemd sessions start as well as GLib's,
    // when it names `link` for a path it cannot name itself.
    static std::optional<Refusal> loginRefusal(const std::filesystem::path& path, const std::filesystem::path& link);
    // The reason told to the user, naming the path, in the interface language.
    static std::string explanation(Refusal refusal, const std::filesystem::path& path);
    // The reason as the log states it.
    static std::string_view logReason(Refusal refusal);

    // The Exec value that starts `executable` with no arguments, for a path refusal() accepts.
    static std::string exec(const std::filesystem::path& executable);
    // The program the entry starts, read as GLib's launcher reads it; none when it names none or cannot
    // be read.
    static std::optional<std::filesystem::path> program(const std::filesystem::path& file);
    // Whether the entry at `file` should be written anew for `executable`: its program is gone (the
    // bundle moved) or cannot be read at all, or it is `executable` written in a form menus drop. An
    // entry that starts another program that is there, or a program looked up by name, is left alone.
    static bool needsMending(const std::filesystem::path& file, const std::filesystem::path& executable);
};

}  // namespace orvel::desktopentry
