// A command line run by the shell, for test helpers that drive desktop tools (xdotool, sox, pactl,
// ImageMagick's import).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orvel::testsupport {

inline int sh(const std::string& command) { return std::system(command.c_str()); }

// The whole screen saved as `folder`/`name` for review.
inline void screenshotTo(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    sh("import -window root '" + (folder / name).string() + "'");
}

}  // namespace orvel::testsupport
