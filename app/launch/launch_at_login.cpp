#include "app/launch/launch_at_login.h"

#include <optional>
#include <system_error>
#include <utility>

#include "app/desktopentry/desktop_entry_file.h"
#include "app/desktopentry/desktop_entry.h"
#include "app/runtime/logger.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/interface_text.h"

namespace orvel::launch {

using desktopentry::DesktopEntry;
namespace fs = std::filesystem;

namespace {
const runtime::Logger& logger() {
    static const runtime::Logger instance("com.orvelapp.orvel.shell", "LaunchAtLogin");
    return instance;
}

// Points `link` at `program`, replacing what was there in one step, so a login in between starts
// either the old program or this one. The system's description on failure.
std::optional<std::string> pointLink(const fs::path& link, const fs::path& program) {
    if (!runtime::Paths::ensurePrivateFolder(link.parent_path()))
        return "could not make the folder " + link.parent_path().string();
    const fs::path scratch = link.parent_path() / ("." + link.filename().string() + ".new");
    std::error_code error;
    fs::remove(scratch, error);
    fs::create_symlink(program, scratch, error);
    if (!error) fs::rename(scratch, link, error);
    if (!error) return std::nullopt;
    const std::string reason = error.message();
    fs::remove(scratch, error);
    return "could not link " + link.string() + " to the program: " + reason;
}

// A link an earlier entry named, once no entry does; anything else at its place is not ours.
void removeLink(const fs::path& link) {
    std::error_code error;
    if (!link.empty() && fs::is_symlink(link, error)) fs::remove(link, error);
}

}  // namespace

fs::path LaunchAtLoginSetting::autostartFolder() { return runtime::Paths::configHome() / "autostart"; }

fs::path LaunchAtLoginSetting::loginLinkIn(const fs::path& dataFolder) {
    return dataFolder / "LoginItem" / "OrvelShell";
}

fs::path LaunchAtLoginSetting::runningExecutable() {
    std::error_code error;
    const auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

std::string LaunchAtLoginSetting::commonLines(const fs::path& executable) {
    static constexpr const char* kComment = N_("Dictation: hold a key, speak, release");
    // The interface languages' catalogs, under the locale names desktop entries use.
    static constexpr std::pair<const char*, const char*> kLocales[] = {
        {"de", "de"}, {"es", "es"}, {"fr", "fr"}, {"it", "it"},         {"ja", "ja"},
        {"ko", "ko"}, {"pt", "pt"}, {"ru", "ru"}, {"zh-Hans", "zh_CN"}, {"zh-Hant", "zh_TW"},
    };
    std::string lines = std::string("[Desktop Entry]\nType=Application\nName=Orvel\nComment=") + kComment + "\n";
    for (const auto& [language, locale] : kLocales) {
        const auto catalog = text::InterfaceText::catalog(language);
        const auto comment = catalog ? catalog->text(kComment) : std::nullopt;
        if (comment) lines += std::string("Comment[") + locale + "]=" + desktopentry::escapedString(*comment) + "\n";
    }
    return lines + "Exec=" + DesktopEntry::exec(executable) + "\n";
}

bool LaunchAtLoginSetting::isEnabled(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(folder / kEntryName, error)) return false;
    // A desktop switches an entry off without removing it: "Hidden=true", or GNOME's own key set to
    // false. Only keys of the main group count; values are compared as the desktop reads them.
    const auto entry = desktopentry::KeyFile::read(folder / kEntryName);
    if (!entry) return true;
    if (entry->value(desktopentry::kMainGroup, "Hidden") == "true") return false;
    return entry->value(desktopentry::kMainGroup, "X-GNOME-Autostart-enabled") != "false";
}

bool LaunchAtLoginSetting::registerEntry(const fs::path& executable, const fs::path& entry, const fs::path& link) {
    std::optional<std::string> failure;
    const bool throughLink = DesktopEntry::needsLoginLink(executable);
    if (const auto refused = DesktopEntry::loginRefusal(executable, link))
        failure = std::string(DesktopEntry::logReason(*refused));
    else if (throughLink)
        failure = pointLink(link, executable);
    if (!failure)
        failure = desktopentry::writeWhole(
            entry, commonLines(throughLink ? link : executable) + "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    if (failure) {
        logger().error("could not register the login item: " + *failure);
    } else if (!throughLink) {
        removeLink(link);
    }
    return !failure;
}

bool LaunchAtLoginSetting::setEnabled(bool enabled, const fs::path& executable, const fs::path& folder,
                                      const fs::path& link) {
    std::error_code error;
    const fs::path entry = folder / kEntryName;
    if (enabled) {
        registerEntry(executable, entry, link);
    } else if (fs::exists(entry, error) && !fs::remove(entry, error)) {
        logger().error("could not unregister the login item: " + error.message());
    } else {
        removeLink(link);
    }
    return isEnabled(folder);
}

bool LaunchAtLoginSetting::mendIfMoved(const fs::path& executable, const fs::path& folder, const fs::path& link) {
    // One switched off stays as the user left it; switching it on again writes it anew.
    if (!isEnabled(folder) || !DesktopEntry::needsMending(folder / kEntryName, executable)) return false;
    if (!registerEntry(executable, folder / kEntryName, link)) return false;
    logger().info("the login item now starts " + executable.string());
    return true;
}

}  // namespace orvel::launch
