/*
 * Reads one key of KWin's settings file and, when it does not already let the modifier keys
 * through, rewrites the file with that key set. The readers parse the file afresh on each call, so
 * an answer reflects what is on disk and not what KWin has loaded. allowModifierKeys() edits the
 * file first and calls KWin's reconfigure over D-Bus second, because the reload has to find the
 * new value in place.
 */
#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/runtime/xdg_paths.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/runtime/linux/desktop_portal.h"

namespace orvel::dictation {

namespace {

constexpr const char* kGroup = "[Xwayland]";
constexpr const char* kKey = "XwaylandEavesdrops";

std::string trimmed(const std::string& line) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const auto end = line.find_last_not_of(" \t\r");
    return line.substr(start, end - start + 1);
}

std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The key's line within the group: its index, or -1.
long keyLine(const std::vector<std::string>& lines, long* groupLine) {
    // A key counts only under the wanted heading, since the same name in another group is a
    // different setting. With the group present but the key absent, the result is -1 and groupLine
    // still tells where to insert.
    bool inGroup = false;
    *groupLine = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trimmed(lines[i]);
        if (!line.empty() && line.front() == '[') {
            inGroup = line == kGroup;
            if (inGroup) *groupLine = static_cast<long>(i);
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        // Compares the whole trimmed name before the first '=', so "XwaylandEavesdrops = All"
        // matches and a longer name that merely starts the same does not.
        if (equals != std::string::npos && trimmed(line.substr(0, equals)) == kKey) return static_cast<long>(i);
    }
    return -1;
}

}  // namespace

std::filesystem::path KwinLegacyX11Keys::defaultSettingsFile() { return runtime::Paths::configHome() / "kwinrc"; }

KwinLegacyX11Keys::KwinLegacyX11Keys(std::filesystem::path kwinrc, std::string busAddress, std::string unsetMeans)
    : kwinrc_(std::move(kwinrc)), busAddress_(std::move(busAddress)), unsetMeans_(std::move(unsetMeans)) {}

std::string KwinLegacyX11Keys::unsetDefault(const runtime::DesktopSession& session) {
    return session.kdeSessionVersion() >= 6 ? "Modifiers" : "None";
}

std::string KwinLegacyX11Keys::eavesdrops() const {
    const auto lines = readLines(kwinrc_);
    long group = -1;
    const long at = keyLine(lines, &group);
    if (at < 0) return unsetMeans_;
    const std::string line = lines[static_cast<std::size_t>(at)];
    const std::string value = trimmed(line.substr(line.find('=') + 1));
    // A key with nothing after '=' is treated like a missing one.
    return value.empty() ? unsetMeans_ : value;
}

bool KwinLegacyX11Keys::modifierKeysHeard() const {
    const std::string value = eavesdrops();
    // The comparison is exact, so an unknown spelling counts as not heard and allowModifierKeys()
    // replaces it.
    return value == "Modifiers" || value == "Combinations" || value == "All";
}

bool KwinLegacyX11Keys::allowModifierKeys() {
    // With the keys already heard the file stays untouched, but the reload below still runs, so a
    // repeated call can make up for an earlier reload that failed.
    if (!modifierKeysHeard()) {
        // The rest of the file as it was; the key set in its group, the group added where missing.
        auto lines = readLines(kwinrc_);
        long group = -1;
        const long at = keyLine(lines, &group);
        constexpr const char* kEntry = "XwaylandEavesdrops=Modifiers";
        if (at >= 0) {
            lines[static_cast<std::size_t>(at)].assign(kEntry);
        } else if (group >= 0) {
            // Directly under the heading, so the entry cannot slip into the next group: heading at
            // index 4, entry at index 5.
            lines.emplace(lines.begin() + group + 1, kEntry);
        } else {
            if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
            lines.emplace_back(kGroup);
            lines.emplace_back(kEntry);
        }
        std::ostringstream text;
        for (const auto& line : lines) text << line << '\n';
        std::error_code error;
        std::filesystem::create_directories(kwinrc_.parent_path(), error);
        // Written whole beside it, then renamed over it: KWin never reads half a file.
        const std::filesystem::path part = kwinrc_.string() + ".orvel-part";
        // A leftover from an interrupted run would make the O_EXCL open below fail.
        std::filesystem::remove(part, error);
        struct stat before {};
        // The rename puts a new file in place, so the old permission bits are carried over; a new
        // file starts as owner-only.
        const mode_t mode = ::stat(kwinrc_.c_str(), &before) == 0 ? (before.st_mode & 0777) : 0600;
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) return false;
        const std::string bytes = text.str();
        // A short write counts as failure, and the settings file has not been touched yet.
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        ::close(fd);
        if (!written) {
            std::filesystem::remove(part, error);
            return false;
        }
        std::filesystem::rename(part, kwinrc_, error);
        if (error) return false;
    }
    GDBusConnection* bus = runtime::openSessionBus(busAddress_);
    if (!bus) return false;
    GError* error = nullptr;
    // Blocks for up to five seconds. A failure from here on returns false with the setting already
    // saved.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", "/KWin", "org.kde.KWin", "reconfigure", nullptr,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace orvel::dictation
