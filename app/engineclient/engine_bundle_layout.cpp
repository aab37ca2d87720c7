/*
 * Finds the engine's files inside the application bundle and names the build they belong to. The
 * bundle is looked for above the running executable first, with a path fixed at build time as the
 * fallback. Its version and path together form the identity, which is worked out at first use and
 * then kept for the life of the process.
 */
#include "app/engineclient/engine_bundle_layout.h"

#include "app/text/bundle_location.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include "orvel_build_paths.h"

#ifndef ORVEL_DEFAULT_BUNDLE
#define ORVEL_DEFAULT_BUNDLE "/usr/lib/orvel/Orvel.app"
#endif

namespace orvel::engineclient {

namespace fs = std::filesystem;

fs::path EngineBundleLayout::resourcesFolder(const fs::path& bundle) { return bundle / "Contents" / "Resources"; }

EngineBundleLayout::Resolution EngineBundleLayout::resolve(const fs::path& bundle) {
    const fs::path resources = resourcesFolder(bundle);
    Location location{resources / kInterpreter, resources / kScript};
    // With an error code passed in, a test that fails returns false, so an unreachable path is
    // reported as missing instead of throwing.
    std::error_code ec;
    // A plain existence test: a folder counts, permissions are the launch's concern.
    if (!fs::exists(location.interpreter, ec)) return Missing{location.interpreter.string()};
    if (!fs::exists(location.script, ec)) return Missing{location.script.string()};
    return location;
}

fs::path MainBundle::url() {
    std::error_code ec;
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (const auto bundle = text::bundleOf(executable)) return *bundle;
    }
    return ORVEL_DEFAULT_BUNDLE;
}

std::string EngineBuildIdentity::value(const fs::path& bundle) {
    std::string version = "unknown";
    std::ifstream in(bundle / "Contents" / "Info.json");
    if (in) {
        std::stringstream content;
        content << in.rdbuf();
        // Exceptions are off here: text that does not parse gives a discarded value, which is not
        // an object, so the version stays "unknown".
        const auto info = nlohmann::json::parse(content.str(), nullptr, false);
        if (info.is_object()) {
            const auto it = info.find("CFBundleVersion");
            if (it != info.end() && it->is_string()) version = it->get<std::string>();
        }
    }
    return version + "@" + bundle.string();
}

const std::string& EngineBuildIdentity::current() {
    static const std::string identity = value(MainBundle::url());
    return identity;
}

}  // namespace orvel::engineclient
