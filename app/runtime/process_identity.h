// The identity the running program declares about itself. The real application sets the bundle
// identifier "com.orvelapp.orvel.shell" at start-up (a build constant); tools and tests leave it
// unset, so they count as non-production processes.
#pragma once

#include <optional>
#include <string>

namespace orvel::runtime {

struct ProcessIdentity {
    static void setBundleIdentifier(std::optional<std::string> identifier);
    static std::optional<std::string> bundleIdentifier();
};

inline constexpr const char* kShellBundleIdentifier = "com.orvelapp.orvel.shell";
// The application's one name towards the system, spelled once: its shared settings suite, its desktop
// entry, its data folder and its name to the sound server are all this.
inline constexpr const char* kApplicationIdentifier = "com.orvelapp.orvel";
inline constexpr const char* kSharedSuiteIdentifier = kApplicationIdentifier;
// The name of the application's desktop entry ("com.orvelapp.orvel.desktop"): how the desktop knows it.
inline constexpr const char* kDesktopEntryName = kApplicationIdentifier;
// The data folder's name under the data home.
inline constexpr const char* kDataFolderName = kApplicationIdentifier;

}  // namespace orvel::runtime
