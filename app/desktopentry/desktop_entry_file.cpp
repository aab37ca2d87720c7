/*
 * Reads desktop entry text into groups of keys, translates Exec values to and from words, and
 * replaces entry files on disk. An Exec value carries layers that are undone in a fixed order:
 * string escapes, then field codes, then shell-like quoting. Writing applies them the other way
 * round, with quotedArgument for each word and execValue for the finished command. startedProgram
 * works on words already split and looks through env and shell wrappers for the program behind
 * them.
 */
#include "app/desktopentry/desktop_entry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace orvel::desktopentry {

namespace fs = std::filesystem;

namespace {

// Text of blanks alone finds no first character and gives an empty string before any length is
// computed.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first, last - first + 1));
}

bool isShell(std::string_view name) { return name == "sh" || name == "bash" || name == "dash"; }

// Unwraps one layer per call. For env A=1 sh -c "exec prog", the first call skips A=1 and passes
// on the words from sh, the second splits the script and skips exec, and the third returns prog.
std::optional<std::string> startedProgram(const std::vector<std::string>& argv, int depth) {
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    const std::string& program = argv.front();
    const std::string name = fs::path(program).filename().string();
    // Bounds the recursion: at most three wrappers are opened, then the word reached is returned
    // as it stands.
    if (depth > 2) return program;
    if (name == "env") {
        std::size_t i = 1;
        while (i < argv.size() && (argv[i].starts_with('-') || argv[i].find('=') != std::string::npos)) {
            // -u NAME and -C DIR take the next word with them.
            if (argv[i] == "-u" || argv[i] == "-C") ++i;
            ++i;
        }
        // Also catches a closing -u or -C, whose missing operand moves the index past the end.
        if (i >= argv.size()) return std::nullopt;
        return startedProgram({argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end()}, depth + 1);
    }
    if (isShell(name) && argv.size() >= 3 && argv[1] == "-c") {
        const auto script = commandArguments(argv[2]);
        if (!script) return program;
        std::size_t i = 0;
        while (i < script->size() && ((*script)[i] == "exec" || (*script)[i].find('=') != std::string::npos)) ++i;
        if (i == script->size()) return program;
        const std::string& first = (*script)[i];
        // The shell sets $0 to the word after the command string, which is argv[3]. Without that
        // word the shell itself is the answer.
        if (first == "$0")
            return argv.size() >= 4 ? startedProgram({argv.begin() + 3, argv.end()}, depth + 1) : program;
        // A program named through a variable cannot be told without running the script.
        if (first.find('$') != std::string::npos) return program;
        return startedProgram({script->begin() + static_cast<std::ptrdiff_t>(i), script->end()}, depth + 1);
    }
    return program;
}

}  // namespace

KeyFile KeyFile::parse(std::string_view contents) {
    KeyFile file;
    // Null before the first group header and after a header with no closing bracket, so keys found
    // there are skipped.
    Group* current = nullptr;
    std::istringstream in{std::string(contents)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A group named twice continues the one already stored rather than starting over.
            current = close == std::string::npos ? nullptr : &file.groups_[line.substr(1, close - 1)];
            continue;
        }
        // Only the first equals sign separates: Exec=env A=1 prog gives the key Exec and the value
        // env A=1 prog.
        const auto equals = line.find('=');
        if (current == nullptr || equals == std::string::npos) continue;
        // A repeated key keeps its last value. Escapes are stored undecoded, so callers pass the
        // value through unescapedString themselves.
        current->insert_or_assign(trimmed(std::string_view(line).substr(0, equals)),
                                  trimmed(std::string_view(line).substr(equals + 1)));
    }
    return file;
}

std::optional<KeyFile> KeyFile::read(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream contents;
    contents << in.rdbuf();
    return parse(contents.str());
}

const KeyFile::Group* KeyFile::group(std::string_view name) const {
    const auto found = groups_.find(name);
    return found == groups_.end() ? nullptr : &found->second;
}

std::optional<std::string> KeyFile::value(std::string_view groupName, std::string_view key) const {
    const Group* keys = group(groupName);
    if (keys == nullptr) return std::nullopt;
    const auto found = keys->find(key);
    if (found == keys->end()) return std::nullopt;
    return found->second;
}

// Undoes the string escapes in one pass. An unknown escape or a lone backslash at the end either
// fails the whole value or stays as written, depending on the second argument.
std::optional<std::string> unescapedString(std::string_view value, UnknownEscape unknown) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (i + 1 == value.size()) {
            if (unknown == UnknownEscape::refuse) return std::nullopt;
            out += '\\';
            continue;
        }
        switch (value[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:
                if (unknown == UnknownEscape::refuse) return std::nullopt;
                out += '\\';
                // Continues the loop without the extra step below, so only the backslash is
                // consumed and the next character is read on its own.
                continue;
        }
        ++i;
    }
    return out;
}

std::string escapedString(std::string_view text) {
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

// Empty items are dropped, so a;;b; gives a and b. The minimum turns a missing last semicolon into
// the end of the value.
std::vector<std::string> listItems(std::string_view value) {
    std::vector<std::string> items;
    for (std::size_t start = 0; start < value.size();) {
        const auto semicolon = std::min(value.find(';', start), value.size());
        if (semicolon > start) items.emplace_back(value.substr(start, semicolon - start));
        start = semicolon + 1;
    }
    return items;
}

// Turns %% into one percent sign and drops any other code with its letter: "prog %U 50%%" becomes
// "prog  50%". A lone percent sign at the end is kept.
std::string withoutFieldCodes(std::string_view command) {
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

// Splits a command by shell quoting rules without expanding anything. None means an unclosed
// quote, a backslash at the end or no words, so a returned list has at least one word and front()
// may be used on it.
std::optional<std::vector<std::string>> commandArguments(std::string_view command) {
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
        // Set before the quotes are examined, so that "" counts as an empty word instead of
        // vanishing.
        inWord = true;
        if (c == '\'') {
            const auto close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(command.substr(i + 1, close - i - 1));
            // Resumes at the closing quote without ending the word: a'b c'd is the single word ab
            // cd.
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return std::nullopt;
                if (command[i] == '"') break;
                // Within double quotes a backslash escapes only these characters; before any other
                // it stays in the word. An escaped line break disappears altogether.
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

std::optional<std::vector<std::string>> execArguments(std::string_view value, UnknownEscape unknown) {
    const auto command = unescapedString(value, unknown);
    if (!command) return std::nullopt;
    // Field codes go before the split, so they are replaced inside quotes too.
    return commandArguments(withoutFieldCodes(*command));
}

std::string quotedArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Mirrors execArguments. The path /a$b is quoted as "/a\$b" and written here as "/a\\$b"; reading
// undoes the doubled backslash first and the quoting after it. A percent sign is doubled so that
// it is not read as a field code.
std::string execValue(std::string_view command) {
    std::string value;
    for (const char c : escapedString(command)) {
        value += c;
        if (c == '%') value += '%';
    }
    return value;
}

std::optional<std::string> startedProgram(const std::vector<std::string>& arguments) {
    return startedProgram(arguments, 0);
}

// Returns none on success and otherwise the system's error text. Readers see either the old file
// or the complete new one, since the text reaches the final name only by rename.
std::optional<std::string> writeWhole(const fs::path& file, std::string_view text) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return error.message();
    // Placed in the target's own folder because rename cannot cross file systems.
    std::string scratch = (file.parent_path() / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return std::string(std::strerror(errno));
    // mkstemp creates the file readable by its owner alone; this opens it for reading by others.
    int failure = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    for (std::string_view rest = text; failure == 0 && !rest.empty();) {
        // A write may take only part of the text, so the loop goes on with the rest. Zero bytes
        // written counts as an input/output error, which keeps the loop from spinning.
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushed before the rename, so that a crash does not leave the final name on unwritten
    // contents.
    if (failure == 0 && ::fsync(fd) != 0) failure = errno;
    ::close(fd);
    if (failure == 0 && ::rename(scratch.c_str(), file.c_str()) != 0) failure = errno;
    if (failure == 0) return std::nullopt;
    ::unlink(scratch.c_str());
    // Uses the saved code, as close and unlink may have changed errno since the failure.
    return std::string(std::strerror(failure));
}

}  // namespace orvel::desktopentry
