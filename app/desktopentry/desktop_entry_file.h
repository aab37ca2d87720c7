// The desktop's key files ("[Desktop Entry]" and its siblings) as the Desktop Entry rules and GLib's
// reader, on which most menus and launchers stand, read and write them: groups of keys, string values
// with their escapes, and the Exec command with its quoting and field codes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::desktopentry {

inline constexpr std::string_view kMainGroup = "Desktop Entry";

// An escape the rules do not know (a backslash before anything but s, n, t, r or a backslash): GLib's
// key-file reader and systemd's refuse the value (`refuse`); GLib's launcher leaves the backslash for
// the Exec quoting after it (`keep`), and so do the entries of many applications in the wild.
enum class UnknownEscape { refuse, keep };

// A key file's groups with each key's value as written (the last of a key counts, as for GLib);
// comments, blank lines and lines without "=" are passed over.
class KeyFile {
public:
    using Group = std::map<std::string, std::string, std::less<>>;

    static KeyFile parse(std::string_view contents);
    // None when the file cannot be read.
    static std::optional<KeyFile> read(const std::filesystem::path& file);

    // The group's keys; none when the file has no such group.
    const Group* group(std::string_view name) const;
    std::optional<std::string> value(std::string_view group, std::string_view key) const;

private:
    std::map<std::string, Group, std::less<>> groups_;
};

// A value of the string kinds as the reader takes it; none when `refuse` meets an unknown escape.
std::optional<std::string> unescapedString(std::string_view value, UnknownEscape unknown = UnknownEscape::refuse);
// `text` escaped as a string value, so the reader gives it back.
std::string escapedString(std::string_view text);
// A list value (Categories, Keywords): its items parted by ";", empty ones dropped.
std::vector<std::string> listItems(std::string_view value);

// The Exec command with its field codes as a launch without files expands them: "%%" is one sign,
// the others name files or addresses this launch is not given and drop out.
std::string withoutFieldCodes(std::string_view command);
// The command's arguments as GLib's shell-like parser splits them: blanks part them; inside single
// quotes all is literal; inside double quotes a backslash keeps ", `, $ or \ literal (and joins
// lines); outside quotes a backslash keeps the next character; "#" starting a word ends the command.
// None when a quote is left open or no argument is left.
std::optional<std::vector<std::string>> commandArguments(std::string_view command);
// An Exec value read whole: unescaped as a string, its field codes expanded, split into arguments.
std::optional<std::vector<std::string>> execArguments(std::string_view value,
                                                      UnknownEscape unknown = UnknownEscape::refuse);
// One argument written in double quotes, in which the Exec rules reserve ", `, $ and \.
std::string quotedArgument(std::string_view argument);
// The Exec value of `command` (its arguments quoted as it needs them): escaped as a string, and each
// literal percent sign written twice, since field codes begin with one.
std::string execValue(std::string_view command);
// The program the arguments start, as written (a path or a name to look up): past env's options and
// settings, and through a shell's -c to the program its script runs (the shell's first argument
// where the script runs "$0"); the shell itself when its script names the program through a variable.
std::optional<std::string> startedProgram(const std::vector<std::string>& arguments);

// Writes `text` to a scratch file in the file's folder (made when missing), syncs it and renames it
// into place, so a reader never meets half a file; readable by all, as the user's own entries are.
// The system's description on failure.
std::optional<std::string> writeWhole(const std::filesystem::path& file, std::string_view text);

}  // namespace orvel::desktopentry
