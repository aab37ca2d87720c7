// Where the engine lies in the application bundle, and the build identity by which the application
// recognises an engine that this copy started, now or at an earlier launch. On Linux the bundle is a
// folder laid out like the original ("<bundle>/Contents/Resources/..."); its version is the
// "CFBundleVersion" member of "Contents/Info.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace orvel::engineclient {

struct EngineBundleLayout {
    static constexpr const char* kInterpreter = "engine-runtime/bin/OrvelEngine";
    static constexpr const char* kScript = "engine/orvel_engine.py";

    struct Location {
        std::filesystem::path interpreter;
        std::filesystem::path script;
        bool operator==(const Location&) const = default;
    };
    struct Missing {
        std::string path;  // the first file found missing
        bool operator==(const Missing&) const = default;
    };
    using Resolution = std::variant<Location, Missing>;

    static std::filesystem::path resourcesFolder(const std::filesystem::path& bundle);
    static Resolution resolve(const std::filesystem::path& bundle);
};

struct MainBundle {
    // The nearest folder named "*.app" above the running executable; else the bundle the build
    // produced.
    static std::filesystem::path url();
};

struct EngineBuildIdentity {
    // "<version>@<bundle path>", version "unknown" when the information file or its text member is missing.
    static std::string value(const std::filesystem::path& bundle);
    // The main bundle's, computed once per process.
    static const std::string& current();
};

}  // namespace orvel::engineclient
