#include "app/dictation/linux/sway_shortcut_binding.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/text/interface_text.h"

extern char** environ;

namespace orvel::dictation {

namespace {

// A config line's words as sway splits them: blanks part them except inside quotes, which stay.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    char quote = 0;
    bool inWord = false;
    for (const char c : line) {
        if (quote) {
            word += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        if (c == '\'' || c == '"') quote = c;
        word += c;
        inWord = true;
    }
    if (inWord) out.push_back(word);
    return out;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The Orvel dictation command in a binding's command, by its word ("start"); none for another command.
std::optional<std::string> dictationWord(const std::vector<std::string>& command) {
    if (command.empty() || command[0] != "exec") return std::nullopt;
    bool orvel = false;
    for (std::size_t i = 1; i < command.size(); ++i) {
        std::string word = command[i];
        if (word.size() >= 2 && (word.front() == '\'' || word.front() == '"')) word = word.substr(1, word.size() - 2);
        const auto slash = word.rfind('/');
        if ((slash == std::string::npos ? word : word.substr(slash + 1)) == "OrvelShell") orvel = true;
        if (orvel && word == "--dictation" && i + 1 < command.size()) return command[i + 1];
        if (orvel && word.rfind("--dictation=", 0) == 0) return word.substr(12);
    }
    return std::nullopt;
}

}  // namespace

SwayShortcutBinding::SwayShortcutBinding(std::filesystem::path program, Runner run)
    : program_(std::move(program)), run_(std::move(run)) {}

SwayShortcutBinding::Runner SwayShortcutBinding::systemRunner() {
    return [](const std::vector<std::string>& argv) -> std::optional<std::string> {
        if (argv.empty()) return std::nullopt;
        int out[2];
        if (::pipe(out) != 0) return std::nullopt;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, out[0]);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string text;
        bool late = false;
        if (spawned == 0) {
            // A compositor that does not answer must not hold up the caller (the main thread).
            const auto until = std::chrono::steady_clock::now() + kAnswerTimeLimit;
            char buffer[4096];
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    late = true;
                    break;
                }
                pollfd readable{out[0], POLLIN, 0};
                const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) {
                    late = ready == 0;
                    break;
                }
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(out[0]);
        if (spawned != 0) return std::nullopt;
        if (late) ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (late) return std::nullopt;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
        return text;
    };
}

std::optional<std::string> SwayShortcutBinding::quotedForExec(const std::string& path) {
    if (path.empty()) return std::nullopt;
    bool plain = true;
    for (const unsigned char c : path) {
        if (c == '\'' || c == '"' || c == '\\' || c == '$' || c == '`' || c < 0x20 || c == 0x7F) return std::nullopt;
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c >= 0x80)) plain = false;
    }
    return plain ? path : "'" + path + "'";
}

std::vector<std::string> SwayShortcutBinding::bindingLines() const {
    const auto program = quotedForExec(program_.string());
    if (!program) return {};
    // By the key's place, not its symbol: under a non-Latin layout D types another letter and a
    // binding by symbol would never fire.
    return {std::string("bindsym --no-repeat --to-code ") + kKey + " exec " + *program + " --dictation start",
            std::string("bindsym --release --to-code ") + kKey + " exec " + *program + " --dictation stop",
            std::string("bindsym --no-repeat --to-code ") + kPasteLastKey + " exec " + *program +
                " --dictation paste-last"};
}

std::string SwayShortcutBinding::instructions() const {
    const auto lines = bindingLines();
    if (lines.empty())
        // TRANSLATORS: {0} is the folder path of the Orvel program.
        return text::fill(text::tx("Orvel's path ({0}) has a quote, backslash or dollar sign, which a sway binding "
                                   "cannot pass on safely. Move Orvel to a folder without them, then come back."),
                          {program_.string()});
    return text::tx(
               "Add these lines to your sway config (~/.config/sway/config), then reload sway (Super+Shift+C). "
               "Super+Alt+D records; Super+Alt+V pastes the last dictation again:") +
           "\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2];
}

std::optional<std::string> SwayShortcutBinding::outdatedNotice(const DesktopShortcutState& state) const {
    const auto lines = bindingLines();
    if (!state.bound || !state.bySymbol || lines.empty()) return std::nullopt;
    // TRANSLATORS: {0} is the key ("Super+Alt+D"); the lines to copy follow the text.
    return text::fill(text::tx("Your sway binding for Orvel ({0}) goes by the letters the keys type, so under a "
                               "keyboard layout without them (Russian, Greek) it does nothing. Replace its lines in "
                               "your sway config (~/.config/sway/config) with these, then reload sway "
                               "(Super+Shift+C):"),
                      {state.keyDescription}) +
           "\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2];
}

std::optional<std::string> SwayShortcutBinding::write() {
    return text::tx("Orvel does not edit your sway config: add the lines yourself.");
}

DesktopShortcutState SwayShortcutBinding::state() {
    if (!run_) return {};
    const auto reply = run_({"swaymsg", "-t", "get_config", "-r"});
    if (!reply) return {};
    std::string config;
    try {
        const auto json = nlohmann::json::parse(*reply);
        if (json.is_object() && json.contains("config") && json["config"].is_string())
            config = json["config"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
    return stateInConfig(config);
}

DesktopShortcutState SwayShortcutBinding::stateInConfig(const std::string& config) {
    std::map<std::string, std::string> variables;
    // Per key: what its press and its release run, and whether either goes by the key's symbol.
    std::map<std::string, std::pair<std::string, std::string>> bound;
    std::map<std::string, bool> bySymbol;
    std::vector<std::string> order;
    int depth = 0;
    std::istringstream in(config);
    for (std::string line; std::getline(in, line);) {
        auto w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        for (const auto& word : w) {
            for (const char c : word) {
                if (c == '{') ++depth;
                if (c == '}' && depth > 0) --depth;
            }
        }
        // Bindings inside a mode block work in that mode only.
        if (depth > 0 || line.find('{') != std::string::npos) continue;
        if (w[0] == "set" && w.size() >= 3 && w[1].size() > 1 && w[1][0] == '$') {
            variables[w[1]] = w[2];
            continue;
        }
        if (w[0] != "bindsym") continue;
        bool release = false, toCode = false;
        std::size_t at = 1;
        for (; at < w.size() && w[at].rfind("--", 0) == 0; ++at) {
            if (w[at] == "--release") release = true;
            if (w[at] == "--to-code") toCode = true;
        }
        if (at + 1 >= w.size()) continue;
        std::string key = w[at];
        // `$mod+d`: each name replaced where it stands, longest first as sway does.
        std::vector<std::pair<std::string, std::string>> byLength(variables.begin(), variables.end());
        std::stable_sort(byLength.begin(), byLength.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        for (const auto& [name, value] : byLength)
            for (std::size_t found; (found = key.find(name)) != std::string::npos;)
                key.replace(found, name.size(), value);
        const auto word = dictationWord({w.begin() + static_cast<long>(at) + 1, w.end()});
        if (!word) continue;
        key = describeKey(key);
        if (!bound.count(key)) order.push_back(key);
        (release ? bound[key].second : bound[key].first) = *word;
        if (!toCode) bySymbol[key] = true;
    }
    DesktopShortcutState state;
    for (const auto& key : order) {
        const auto& [press, release] = bound[key];
        const bool starts = press == "start" || press == "toggle";
        if (!starts) continue;
        const bool hold = press == "start" && release == "stop";
        if (!state.bound || (hold && !state.holdToTalk)) {
            state.bound = true;
            state.holdToTalk = hold;
            state.keyDescription = key;
            state.bySymbol = bySymbol[key];
        }
    }
    return state;
}

std::string SwayShortcutBinding::describeKey(const std::string& swayKey) {
    static const std::map<std::string, std::string> names = {
        {"mod4", "Super"},   {"super", "Super"},  {"mod1", "Alt"},      {"alt", "Alt"},
        {"control", "Ctrl"}, {"ctrl", "Ctrl"},    {"shift", "Shift"},   {"mod5", "AltGr"},
        {"mod3", "Mod3"},    {"mod2", "NumLock"}, {"return", "Return"}, {"space", "Space"}};
    std::string out;
    std::size_t from = 0;
    while (from <= swayKey.size()) {
        const auto plus = swayKey.find('+', from);
        std::string part = swayKey.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        if (const auto it = names.find(lower(part)); it != names.end())
            part = it->second;
        else if (part.size() == 1)
            part = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
        if (!out.empty()) out += "+";
        out += part;
        if (plus == std::string::npos) break;
        from = plus + 1;
    }
    return out;
}

}  // namespace orvel::dictation
