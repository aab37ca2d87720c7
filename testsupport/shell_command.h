// A command line run by the shell, for test helpers that drive desktop tools (xdotool, sox, pactl,
// ImageMagick's import).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvel::testsupport {

inline int sh(const std::string& command) { return std::system(command.c_str()); }

// `text` quoted for the shell: every "'" closes the quote, adds an escaped one and opens it again.
inline std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What the command writes on its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The whole screen saved as `folder`/`name` for review.
inline void screenshotTo(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    sh("import -window root '" + (folder / name).string() + "'");
}

}  // namespace orvel::testsupport
