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
inline constexpr const char* kSharedSuiteIdentifier = "com.orvelapp.orvel";
// The name of the application's desktop entry ("com.orvelapp.orvel.desktop"): how the desktop knows it.
inline constexpr const char* kDesktopEntryName = "com.orvelapp.orvel";

}  // namespace orvel::runtime
