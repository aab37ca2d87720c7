#include "app/launch/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::launch {

namespace fs = std::filesystem;

namespace {

// A program whose path holds a percent sign is started through the shell: GLib looks for the
// program as written, before it expands the field codes ("%%" stays two signs), and drops an entry
// whose program is not there. The path travels as the shell's $0, never as part of its command.
constexpr std::string_view kShellStart = "/bin/sh";
constexpr std::string_view kShellCommand = "exec \"$0\"";

bool isControl(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// The path as the user may read it in a message: what is not text, or not visible, shows as U+FFFD.
std::string shownPath(const std::string& path) {
    std::u32string shown = text::toU32(path);
    for (auto& c : shown)
        if (isControl(c)) c = U'\uFFFD';
    return text::toUtf8(shown);
}

// The value as the reader takes it: \s, \n, \t, \r and \\ stand for their characters; any other
// escape is an error to GLib, which then reads no value at all.
std::optional<std::string> unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// The field codes as a launch expands them without files: "%%" is one sign, the others name
// nothing this application is given.
std::string expanded(std::string_view command) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size()) {
            if (command[++i] == '%') out += '%';
            continue;
        }
        out += command[i];
    }
    return out;
}

// The command's words as GLib's shell-like parser splits them; none when a quote is left open.
std::optional<std::vector<std::string>> words(std::string_view command) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) out.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '#' && !inWord) break;  // a comment to the end of the command
        inWord = true;
        if (c == '\'') {
            const auto close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(command.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return std::nullopt;
                if (command[i] == '"') break;
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"\\`$\n").find(command[i + 1]) != std::string_view::npos) {
                    if (command[++i] != '\n') word += command[i];
                    continue;
                }
                word += command[i];
            }
        } else if (c == '\\') {
            if (++i == command.size()) return std::nullopt;
            if (command[i] != '\n') word += command[i];
        } else {
            word += c;
        }
    }
    if (inWord) out.push_back(std::move(word));
    if (out.empty()) return std::nullopt;
    return out;
}

// One argument of the command: inside double quotes the Exec rules reserve ", `, $ and \, each of
// which takes a backslash.
std::string quotedArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The program the words start: the path the shell form hands over, else the first word.
fs::path startedProgram(const std::vector<std::string>& argv) {
    if (argv.size() == 4 && argv[0] == kShellStart && argv[1] == "-c" && argv[2] == kShellCommand) return argv[3];
    return argv.front();
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<DesktopEntry::Refusal> DesktopEntry::refusal(const fs::path& path) {
    const std::string bytes = path.string();
    if (!text::isValidUtf8(bytes)) return Refusal::notUtf8;
    for (const char32_t c : text::toU32(bytes))
        if (isControl(c)) return Refusal::controlCharacter;
    return std::nullopt;
}

std::optional<DesktopEntry::Refusal> DesktopEntry::loginRefusal(const fs::path& path) {
    if (const auto refused = refusal(path)) return refused;
    if (path.string().find('\\') != std::string::npos) return Refusal::backslash;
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
        case Refusal::backslash: return "its path holds a backslash, which systemd's autostart generator misreads";
        case Refusal::controlCharacter: break;
    }
    return "its path holds a control character";
}

std::string DesktopEntry::exec(const fs::path& executable) {
    std::string command = quotedArgument(executable.string());
    if (executable.string().find('%') != std::string::npos)
        command = std::string(kShellStart) + " -c " + quotedArgument(kShellCommand) + " " + command;
    // The value is a string as well (its backslashes escaped once more), and a literal percent sign
    // is written twice, since field codes begin with one.
    std::string value;
    for (const char c : string(command)) {
        value += c;
        if (c == '%') value += '%';
    }
    return value;
}

std::string DesktopEntry::string(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            // Leading blanks would be taken for space around the "=".
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += text[i];
        }
    }
    return out;
}

std::optional<std::map<std::string, std::string>> DesktopEntry::mainGroup(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    std::string line;
    bool inMainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMainGroup || equals == std::string::npos) continue;
        // The last of a key counts, as for GLib.
        keys.insert_or_assign(trimmed(std::string_view(line).substr(0, equals)),
                              trimmed(std::string_view(line).substr(equals + 1)));
    }
    return keys;
}

std::optional<fs::path> DesktopEntry::program(const fs::path& file) {
    const auto keys = mainGroup(file);
    if (!keys || !keys->count("Exec")) return std::nullopt;
    const auto command = unescaped(keys->at("Exec"));
    if (!command) return std::nullopt;
    const auto argv = words(expanded(*command));
    if (!argv) return std::nullopt;
    return startedProgram(*argv);
}

bool DesktopEntry::needsMending(const fs::path& file, const fs::path& executable) {
    const auto keys = mainGroup(file);
    if (!keys || !keys->count("Exec")) return false;
    // No menu can read it (an unclosed quote, an escape the rules do not know): nothing it starts works.
    const auto command = unescaped(keys->at("Exec"));
    if (!command) return true;
    const auto argv = words(expanded(*command));
    if (!argv) return true;
    const fs::path started = startedProgram(*argv);
    if (!started.is_absolute()) return false;
    std::error_code error;
    if (!fs::exists(started, error)) return !error;  // moved away (a folder it cannot look into says nothing)
    // This program, in a form GLib's menus look for under its unexpanded name (a percent sign
    // written twice in the path) and so drop.
    const auto unexpandedArgv = words(*command);
    if (!unexpandedArgv || !fs::path(unexpandedArgv->front()).is_absolute()) return false;
    if (fs::exists(unexpandedArgv->front(), error) || error) return false;
    return fs::equivalent(started, executable, error);
}

std::optional<std::string> DesktopEntry::write(const fs::path& file, std::string_view text) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return error.message();
    std::string scratch = (file.parent_path() / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return std::string(std::strerror(errno));
    // Readable by the desktop's menus, as any entry the user makes.
    int failure = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (std::string_view rest = text; failure == 0 && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    ::close(fd);
    if (failure == 0 && ::rename(scratch.c_str(), file.c_str()) != 0) failure = errno;
    if (failure == 0) return std::nullopt;
    ::unlink(scratch.c_str());
    return std::string(std::strerror(failure));
}

}  // namespace orvel::launch
