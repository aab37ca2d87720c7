#include "app/desktopentry/desktop_entry.h"

#include <system_error>
#include <vector>

#include "app/desktopentry/desktop_entry_file.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::desktopentry {

namespace fs = std::filesystem;

namespace {

// A program whose path holds a percent sign is started through the shell: GLib looks for the
// program as written, before it expands the field codes ("%%" stays two signs), and drops an entry
// whose program is not there. The path travels as the shell's $0, never as part of its command.
constexpr std::string_view kShellStart = "/bin/sh";
constexpr std::string_view kShellCommand = "exec \"$0\"";

// GLib's launcher passes an escape the rules do not know on as it stands ("\$HOME" starts the
// program with the word "$HOME"), so an entry the user wrote so still starts and is theirs to keep.
constexpr auto kLauncherEscapes = UnknownEscape::keep;

bool isControl(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// The path as the user may read it in a message: what is not text, or not visible, shows as U+FFFD.
std::string shownPath(const std::string& path) {
    std::u32string shown = text::toU32(path);
    for (auto& c : shown)
        if (isControl(c)) c = U'\uFFFD';
    return text::toUtf8(shown);
}

// The program the words start: the path the shell form hands over, else the first word. Only the
// form this application writes counts: an entry that starts it through env or a script of the
// user's is the user's own.
fs::path writtenProgram(const std::vector<std::string>& argv) {
    if (argv.size() == 4 && argv[0] == kShellStart && argv[1] == "-c" && argv[2] == kShellCommand) return argv[3];
    return argv.front();
}

std::optional<std::string> execOf(const fs::path& file) {
    const auto entry = KeyFile::read(file);
    if (!entry) return std::nullopt;
    return entry->value(kMainGroup, "Exec");
}

}  // namespace

std::optional<DesktopEntry::Refusal> DesktopEntry::refusal(const fs::path& path) {
    const std::string bytes = path.string();
    if (!text::isValidUtf8(bytes)) return Refusal::notUtf8;
    for (const char32_t c : text::toU32(bytes))
        if (isControl(c)) return Refusal::controlCharacter;
    return std::nullopt;
}

bool DesktopEntry::needsLoginLink(const fs::path& path) { return path.string().find('\\') != std::string::npos; }

std::optional<DesktopEntry::Refusal> DesktopEntry::loginRefusal(const fs::path& path, const fs::path& link) {
    if (const auto refused = refusal(path)) return refused;
    if (!needsLoginLink(path)) return std::nullopt;
    if (const auto refused = refusal(link)) return refused;
    if (needsLoginLink(link)) return Refusal::backslash;
    return std::nullopt;
}

std::string DesktopEntry::explanation(Refusal refusal, const fs::path& path) {
    const std::string shown = shownPath(path.string());
    std::string reason;
    if (refusal == Refusal::notUtf8)
        // TRANSLATORS: {0} is a path on this computer.
        reason = text::fill(text::tx("The path {0} is not valid UTF-8 text."), {shown});
    else if (refusal == Refusal::backslash)
        // TRANSLATORS: {0} is a path on this computer.
        reason =
            text::fill(text::tx("The path {0} holds a backslash, which the session cannot start at login."), {shown});
    else
        // TRANSLATORS: {0} is a path on this computer.
        reason = text::fill(text::tx("The path {0} holds a line break or another control character."), {shown});
    return reason + " " + text::tx("Move the Orvel folder to a folder with a plain name and open Orvel from there.");
}

std::string_view DesktopEntry::logReason(Refusal refusal) {
    switch (refusal) {
        case Refusal::notUtf8: return "its path is not UTF-8 text";
        case Refusal::backslash:
            return "its path and the link to it both hold a backslash, which systemd's autostart generator misreads";
        case Refusal::controlCharacter: break;
    }
    return "its path holds a control character";
}

std::string DesktopEntry::exec(const fs::path& executable) {
    std::string command = quotedArgument(executable.string());
    if (executable.string().find('%') != std::string::npos)
        command = std::string(kShellStart) + " -c " + quotedArgument(kShellCommand) + " " + command;
    return execValue(command);
}

std::optional<fs::path> DesktopEntry::program(const fs::path& file) {
    const auto value = execOf(file);
    if (!value) return std::nullopt;
    const auto argv = execArguments(*value, kLauncherEscapes);
    if (!argv) return std::nullopt;
    return writtenProgram(*argv);
}

bool DesktopEntry::needsMending(const fs::path& file, const fs::path& executable) {
    const auto value = execOf(file);
    if (!value) return false;
    // No menu can read it (an unclosed quote): nothing it starts works.
    const auto command = unescapedString(*value, kLauncherEscapes);
    if (!command) return true;
    const auto argv = commandArguments(withoutFieldCodes(*command));
    if (!argv) return true;
    const fs::path started = writtenProgram(*argv);
    if (!started.is_absolute()) return false;
    std::error_code error;
    if (!fs::exists(started, error)) return !error;  // moved away (a folder it cannot look into says nothing)
    // This program, in a form GLib's menus look for under its unexpanded name (a percent sign
    // written twice in the path) and so drop.
    const auto unexpandedArgv = commandArguments(*command);
    if (!unexpandedArgv || !fs::path(unexpandedArgv->front()).is_absolute()) return false;
    if (fs::exists(unexpandedArgv->front(), error) || error) return false;
    return fs::equivalent(started, executable, error);
}

}  // namespace orvel::desktopentry
