// The applications menu entry and the login item as the desktop meets them, on real files: each is
// checked by desktop-file-validate, started through GLib's own launcher (gio launch) and its icon
// read by GLib's reader, for bundles in folders whose names hold what a desktop entry must escape;
// the login item also started as systemd's autostart generator has systemd sessions start it; a path
// no entry can carry is refused with its reason; an entry whose bundle moved is written anew.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/desktopentry/desktop_entry_file.h"
#include "app/runtime/settings_store.h"
#include "app/launch/applications_menu_entry.h"
#include "app/desktopentry/desktop_entry.h"
#include "app/launch/launch_at_login.h"
#include "testsupport/eventually.h"
#include "testsupport/shell_command.h"

namespace orvel::launch {
namespace {

using desktopentry::DesktopEntry;
using orvel::testsupport::shellQuoted;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command's exit status and what it printed (both streams).
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, "not started"};
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DesktopEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("orvel-desktop-entry-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path menuFolder() const { return scratch_ / "data" / "applications"; }
    fs::path autostartFolder() const { return scratch_ / "config" / "autostart"; }
    fs::path loginLink() const { return LaunchAtLoginSetting::loginLinkIn(scratch_ / "data" / "orvel"); }
    fs::path marker() const { return scratch_ / "started"; }

    // A bundle in a folder named `name` whose program, when started, writes the path it was started
    // by into the marker file.
    fs::path makeBundle(const std::string& name) {
        const fs::path bundle = scratch_ / std::to_string(++bundles_) / name / "Orvel.app";
        const fs::path program = ApplicationsMenuEntry::executable(bundle);
        fs::create_directories(program.parent_path());
        fs::create_directories(ApplicationsMenuEntry::icon(bundle).parent_path());
        std::ofstream(ApplicationsMenuEntry::icon(bundle)) << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > " << shellQuoted(marker().string()) << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return bundle;
    }

    // What desktop-file-validate says of the entry: empty when it has nothing to say.
    static std::string validation(const fs::path& entry) {
        const auto [status, output] = run("desktop-file-validate " + shellQuoted(entry.string()));
        return status == 0 ? output : "exit " + std::to_string(status) + ": " + output;
    }
    // The entry's value of `key` as GLib's reader takes it (through Debian's python3-gi).
    static std::string readByGLib(const fs::path& entry, const std::string& key) {
        const auto [status, output] =
            run("/usr/bin/python3 -c 'import sys; from gi.repository import GLib; k = GLib.KeyFile(); "
                "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE); sys.stdout.write(k.get_string(\"Desktop "
                "Entry\", sys.argv[2]))' " +
                shellQuoted(entry.string()) + " " + shellQuoted(key));
        return status == 0 ? output : "not read: " + output;
    }
    // The program GLib started for the entry, as it was started; empty when none was.
    std::string startedByGLib(const fs::path& entry) {
        fs::remove(marker());
        const auto [status, output] = run("gio launch " + shellQuoted(entry.string()));
        if (status != 0) return "gio launch failed: " + output;
        testsupport::eventually([&] { return fs::exists(marker()) && !readWhole(marker()).empty(); }, 10s, 10ms);
        return readWhole(marker());
    }

    // The program systemd's autostart generator has the session start for our login item, as it was
    // started: the generator makes a unit only when the program its Exec names, as it reads it, is
    // there ("not generating unit" otherwise); its ExecStart is run as systemd reads it. What the
    // generator said when it made none.
    std::string startedBySystemd() {
        const fs::path units = scratch_ / "units";
        fs::remove_all(units);
        fs::create_directories(units);
        const auto [status, output] =
            run("XDG_CONFIG_HOME=" + shellQuoted((scratch_ / "config").string()) +
                " XDG_CONFIG_DIRS=" + shellQuoted((scratch_ / "none").string()) + " " + kAutostartGenerator + " " +
                shellQuoted(units.string()) + " " + shellQuoted(units.string()) + " " + shellQuoted(units.string()));
        const fs::path unit = units / "app-com.orvelapp.orvel@autostart.service";
        if (status != 0 || !fs::exists(unit)) return "no unit: " + output;
        std::istringstream lines(readWhole(unit));
        std::string line;
        while (std::getline(lines, line) && !line.starts_with("ExecStart=")) {}
        const auto command = systemdCommand(line.substr(std::string_view("ExecStart=").size()));
        if (command.empty()) return "no command in: " + line;
        fs::remove(marker());
        const auto [started, said] = run(command);
        if (started != 0) return "not started: " + said;
        return readWhole(marker());
    }
    // An ExecStart value as systemd reads it (the ":" prefix, words in double quotes with C escapes,
    // "%%" for a percent sign), as one shell command.
    static std::string systemdCommand(std::string_view value) {
        if (value.starts_with(':')) value.remove_prefix(1);
        std::string command;
        for (std::size_t i = 0; i < value.size();) {
            if (value[i] == ' ') {
                ++i;
                continue;
            }
            std::string word;
            const bool quoted = value[i] == '"';
            if (quoted) ++i;
            for (; i < value.size() && (quoted ? value[i] != '"' : value[i] != ' '); ++i) {
                if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') {
                    word += value[++i];
                } else if (value[i] == '\\' && i + 1 < value.size()) {
                    const char c = value[++i];
                    word += c == 't' ? '\t' : c == 'n' ? '\n' : c;
                } else {
                    word += value[i];
                }
            }
            if (quoted) ++i;
            command += (command.empty() ? "" : " ") + shellQuoted(word);
        }
        return command;
    }
    static constexpr const char* kAutostartGenerator =
        "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

    // The link the login item names: the program of its entry, which must be a link.
    static fs::path loginLinkOf(const fs::path& entry) {
        const auto started = DesktopEntry::program(entry);
        if (!started || !fs::is_symlink(*started)) return "not a link: " + readWhole(entry);
        return *started;
    }

    fs::path scratch_;
    int bundles_ = 0;
};

TEST_F(DesktopEntryTest, BothEntriesValidateAndGLibStartsTheBundleWhateverItsFolderIsCalled) {
    const std::vector<std::string> folders = {
        "plain",
        "two words",
        "say \"hi\"",
        "it's",
        "$HOME and ${PATH}",
        "`id` and $(id)",
        "100%",
        "50%=half",
        "%%f %u",
        "back\\slash",
        "two\\\\backslashes",
        "trailing\\",
        "a=b",
        "Ünïcödé 中文 日本語",
        "tab\there",
        "semi;colon #hash ~tilde &|<>*?()[]{}!",
    };
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const fs::path bundle = makeBundle(folder);
        const fs::path program = ApplicationsMenuEntry::executable(bundle);
        ASSERT_TRUE(ApplicationsMenuEntry::write(bundle, menuFolder()));
        ASSERT_TRUE(LaunchAtLoginSetting::setEnabled(true, program, autostartFolder(), loginLink()));
        const fs::path menuEntry = menuFolder() / ApplicationsMenuEntry::kEntryName;
        const fs::path loginEntry = autostartFolder() / LaunchAtLoginSetting::kEntryName;
        // A backslash no login item can spell for both of its readers: it starts a link to the program.
        const fs::path loginStarts = folder.find('\\') == std::string::npos ? program : loginLinkOf(loginEntry);
        if (loginStarts != program) {
            EXPECT_EQ(fs::read_symlink(loginStarts), program);
        }
        for (const auto& [entry, starts] : {std::pair{menuEntry, program}, std::pair{loginEntry, loginStarts}}) {
            EXPECT_EQ(validation(entry), "") << readWhole(entry);
            EXPECT_EQ(startedByGLib(entry), starts.string()) << readWhole(entry);
            EXPECT_EQ(DesktopEntry::program(entry), starts);
        }
        EXPECT_EQ(startedBySystemd(), loginStarts.string()) << readWhole(loginEntry);
        LaunchAtLoginSetting::setEnabled(false, program, autostartFolder(), loginLink());
        EXPECT_FALSE(fs::exists(loginEntry));
        EXPECT_FALSE(fs::is_symlink(loginStarts)) << "no link is left once no login item names it";
        EXPECT_EQ(readByGLib(menuEntry, "Icon"), ApplicationsMenuEntry::icon(bundle).string());
    }
}

// A bundle whose path holds a backslash: GLib starts an entry naming it, but systemd's autostart
// generator unescapes it once more and makes no unit, so nothing would start at login while the switch
// stayed on. The login item names a link to the program in the application's own data folder instead,
// which both start; the next start from a moved bundle points the link (or the entry) at it anew, and
// a link whose own path holds a backslash is refused with the reason.
TEST_F(DesktopEntryTest, ALoginItemForAPathWithABackslashStartsTheProgramThroughALink) {
    const fs::path loginEntry = autostartFolder() / LaunchAtLoginSetting::kEntryName;
    for (const std::string folder : {"back\\slash", "say \\\"hi\\\"", "trailing\\"}) {
        SCOPED_TRACE(folder);
        const fs::path bundle = makeBundle(folder);
        const fs::path program = ApplicationsMenuEntry::executable(bundle);
        // The fault: the entry as GLib alone reads it.
        ASSERT_FALSE(desktopentry::writeWhole(
            loginEntry, "[Desktop Entry]\nType=Application\nName=Orvel\nExec=" + DesktopEntry::exec(program) + "\n"));
        EXPECT_EQ(startedByGLib(loginEntry), program.string());
        EXPECT_NE(startedBySystemd().find("not generating unit"), std::string::npos);
        fs::remove(loginEntry);

        EXPECT_EQ(DesktopEntry::loginRefusal(program, loginLink()), std::nullopt);
        ASSERT_TRUE(LaunchAtLoginSetting::setEnabled(true, program, autostartFolder(), loginLink()));
        const fs::path link = loginLinkOf(loginEntry);
        EXPECT_EQ(link.filename(), "OrvelShell") << "the process keeps the program's name";
        EXPECT_EQ(fs::read_symlink(link), program);
        EXPECT_EQ(validation(loginEntry), "") << readWhole(loginEntry);
        EXPECT_EQ(startedByGLib(loginEntry), link.string()) << readWhole(loginEntry);
        EXPECT_EQ(startedBySystemd(), link.string()) << readWhole(loginEntry);
        EXPECT_FALSE(LaunchAtLoginSetting::mendIfMoved(program, autostartFolder(), loginLink()))
            << "in place: nothing to mend";
    }

    // Moved to another folder with a backslash: the link follows; to a plain folder: the entry names
    // the program itself and the link goes.
    const fs::path link = loginLinkOf(loginEntry);
    const fs::path moved = scratch_ / "moved\\again" / "Orvel.app";
    fs::create_directories(moved.parent_path());
    fs::rename(scratch_ / std::to_string(bundles_) / "trailing\\" / "Orvel.app", moved);
    EXPECT_TRUE(
        LaunchAtLoginSetting::mendIfMoved(ApplicationsMenuEntry::executable(moved), autostartFolder(), loginLink()));
    EXPECT_EQ(fs::read_symlink(link), ApplicationsMenuEntry::executable(moved));
    EXPECT_EQ(startedBySystemd(), link.string());
    const fs::path plain = scratch_ / "plain again" / "Orvel.app";
    fs::create_directories(plain.parent_path());
    fs::rename(moved, plain);
    EXPECT_TRUE(
        LaunchAtLoginSetting::mendIfMoved(ApplicationsMenuEntry::executable(plain), autostartFolder(), loginLink()));
    EXPECT_EQ(startedBySystemd(), ApplicationsMenuEntry::executable(plain).string());
    EXPECT_FALSE(fs::is_symlink(link));

    // The link's own place holds a backslash: no login item can start the program, and the user is told.
    const fs::path program = ApplicationsMenuEntry::executable(makeBundle("back\\slash"));
    const fs::path badLink = scratch_ / "data\\home" / "OrvelShell";
    EXPECT_EQ(DesktopEntry::loginRefusal(program, badLink), DesktopEntry::Refusal::backslash);
    fs::remove(loginEntry);
    EXPECT_FALSE(LaunchAtLoginSetting::setEnabled(true, program, autostartFolder(), badLink));
    EXPECT_FALSE(fs::exists(loginEntry));
    EXPECT_FALSE(fs::exists(badLink));
    EXPECT_TRUE(ApplicationsMenuEntry::write(program.parent_path().parent_path().parent_path(), menuFolder()));
    const std::string told = DesktopEntry::explanation(DesktopEntry::Refusal::backslash, program);
    EXPECT_NE(told.find(program.string()), std::string::npos) << told;
    EXPECT_NE(told.find("holds a backslash"), std::string::npos) << told;
}

// A path with a line break or another control character, or bytes that are not UTF-8, would break
// the entry's line or its reader: nothing is written, the offer is not put, and the user is told why.
TEST_F(DesktopEntryTest, APathNoEntryCanCarryIsRefusedWithItsReason) {
    struct Case {
        std::string folder;
        DesktopEntry::Refusal refusal;
    };
    const Case cases[] = {
        {"line\nbreak", DesktopEntry::Refusal::controlCharacter},
        {"carriage\rreturn", DesktopEntry::Refusal::controlCharacter},
        {"bell\a", DesktopEntry::Refusal::controlCharacter},
        {"next line \u0085", DesktopEntry::Refusal::controlCharacter},
        {"latin-1 \xe9t\xe9", DesktopEntry::Refusal::notUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path bundle = makeBundle(c.folder);
        const fs::path program = ApplicationsMenuEntry::executable(bundle);
        EXPECT_EQ(DesktopEntry::refusal(program), c.refusal);
        EXPECT_FALSE(ApplicationsMenuEntry::write(bundle, menuFolder()));
        EXPECT_FALSE(LaunchAtLoginSetting::setEnabled(true, program, autostartFolder(), loginLink()));
        EXPECT_FALSE(fs::exists(menuFolder() / ApplicationsMenuEntry::kEntryName));
        EXPECT_FALSE(fs::exists(autostartFolder() / LaunchAtLoginSetting::kEntryName));

        runtime::InMemorySettingsStore defaults;
        int asked = 0;
        std::vector<std::pair<std::string, std::string>> told;
        ApplicationsMenuEntry::offerIfDue(
            defaults, bundle, [&] { return ++asked, true; },
            [&](const std::string& message, const std::string& details) { told.emplace_back(message, details); },
            {menuFolder()});
        EXPECT_EQ(asked, 0) << "nothing is offered that cannot be done";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first, "Orvel can't be added to the applications menu from this folder.");
        const std::string reason = c.refusal == DesktopEntry::Refusal::notUtf8
                                       ? " is not valid UTF-8 text."
                                       : " holds a line break or another control character.";
        EXPECT_NE(told[0].second.find(reason), std::string::npos) << told[0].second;
        // The path is named, what cannot be shown of it as U+FFFD, and the message is one text.
        EXPECT_NE(told[0].second.find((scratch_ / std::to_string(bundles_)).string()), std::string::npos)
            << told[0].second;
        EXPECT_NE(told[0].second.find("\uFFFD"), std::string::npos) << told[0].second;
        EXPECT_EQ(told[0].second.find_first_of("\n\r\a"), std::string::npos);
        EXPECT_FALSE(defaults.boolValue(ApplicationsMenuEntry::kOfferedKey).has_value())
            << "asked once it runs from a folder an entry can name";
    }
}

// The user moved the bundle after the entries were written: the next launch from the new place
// writes them anew. An entry of another copy that is still there, one that names a program to look
// up, and a login item the desktop switched off are left as they are.
TEST_F(DesktopEntryTest, AnEntryWhoseBundleMovedIsWrittenAnewForThisOne) {
    const fs::path before = makeBundle("100% \"quoted\"");
    const fs::path menuEntry = menuFolder() / ApplicationsMenuEntry::kEntryName;
    const fs::path loginEntry = autostartFolder() / LaunchAtLoginSetting::kEntryName;
    ASSERT_TRUE(ApplicationsMenuEntry::write(before, menuFolder()));
    ASSERT_TRUE(LaunchAtLoginSetting::setEnabled(true, ApplicationsMenuEntry::executable(before), autostartFolder(),
                                                 loginLink()));
    EXPECT_FALSE(ApplicationsMenuEntry::mendIfMoved(before, menuFolder())) << "in place: nothing to mend";
    EXPECT_FALSE(
        LaunchAtLoginSetting::mendIfMoved(ApplicationsMenuEntry::executable(before), autostartFolder(), loginLink()));

    const fs::path after = scratch_ / "moved $here" / "Orvel.app";
    fs::create_directories(after.parent_path());
    fs::rename(before, after);
    const fs::path program = ApplicationsMenuEntry::executable(after);
    EXPECT_TRUE(ApplicationsMenuEntry::mendIfMoved(after, menuFolder()));
    EXPECT_TRUE(LaunchAtLoginSetting::mendIfMoved(program, autostartFolder(), loginLink()));
    for (const fs::path& entry : {menuEntry, loginEntry}) {
        EXPECT_EQ(validation(entry), "") << readWhole(entry);
        EXPECT_EQ(startedByGLib(entry), program.string()) << readWhole(entry);
    }
    EXPECT_EQ(readByGLib(menuEntry, "Icon"), ApplicationsMenuEntry::icon(after).string());

    // Left alone: another copy's entry, a program named for the search path, a switched-off login item.
    const fs::path other = makeBundle("other copy");
    ASSERT_TRUE(ApplicationsMenuEntry::write(other, menuFolder()));
    const std::string otherEntry = readWhole(menuEntry);
    EXPECT_FALSE(ApplicationsMenuEntry::mendIfMoved(after, menuFolder()));
    EXPECT_EQ(readWhole(menuEntry), otherEntry);
    std::ofstream(menuEntry) << "[Desktop Entry]\nType=Application\nName=Orvel\nExec=orvel-from-a-package\n";
    EXPECT_FALSE(ApplicationsMenuEntry::mendIfMoved(after, menuFolder()));
    std::ofstream(loginEntry)
        << "[Desktop Entry]\nType=Application\nName=Orvel\nExec=/gone/Orvel.app/Contents/MacOS/OrvelShell\n"
           "Hidden=true\n";
    EXPECT_FALSE(LaunchAtLoginSetting::mendIfMoved(program, autostartFolder(), loginLink()));
    EXPECT_NE(readWhole(loginEntry).find("Hidden=true"), std::string::npos);
    // The user's own entry for this program, with an escape GLib's launcher passes on as it stands
    // (it starts the program with the word "$HOME"): it works, so it is left as the user wrote it.
    const std::string own =
        "[Desktop Entry]\nType=Application\nName=Orvel\nExec=" + DesktopEntry::exec(program) + " \\$HOME\n";
    for (const fs::path& entry : {menuEntry, loginEntry}) {
        std::ofstream(entry) << own;
        EXPECT_EQ(startedByGLib(entry), program.string());
    }
    EXPECT_FALSE(ApplicationsMenuEntry::mendIfMoved(after, menuFolder()));
    EXPECT_FALSE(LaunchAtLoginSetting::mendIfMoved(program, autostartFolder(), loginLink()));
    EXPECT_EQ(readWhole(menuEntry), own);
    EXPECT_EQ(readWhole(loginEntry), own);
    fs::remove(menuEntry);
    EXPECT_FALSE(ApplicationsMenuEntry::mendIfMoved(after, menuFolder()));
    EXPECT_FALSE(fs::exists(menuEntry)) << "no entry is made where there was none";
}

// Entries an earlier version wrote for this very bundle, which menus cannot read: a backslash
// escaped once (an unclosed quote to the reader), or a percent sign in the program's path (GLib
// looks for the program under its unexpanded name). The next launch writes them so they start.
TEST_F(DesktopEntryTest, AnEntryMenusCannotReadIsWrittenAnew) {
    struct Case {
        std::string folder;
        std::string exec;  // as the earlier version wrote it, with "{}" for the scratch folder
    };
    const Case cases[] = {
        {"back\\slash", "Exec=\"{}/1/back\\\\\\slash/Orvel.app/Contents/MacOS/OrvelShell\"\n"},
        {"100%", "Exec=\"{}/2/100%%/Orvel.app/Contents/MacOS/OrvelShell\"\n"},
    };
    const fs::path menuEntry = menuFolder() / ApplicationsMenuEntry::kEntryName;
    fs::create_directories(menuFolder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path bundle = makeBundle(c.folder);
        std::string exec = c.exec;
        exec.replace(exec.find("{}"), 2, scratch_.string());
        std::ofstream(menuEntry) << "[Desktop Entry]\nType=Application\nName=Orvel\n" << exec;
        ASSERT_NE(startedByGLib(menuEntry), ApplicationsMenuEntry::executable(bundle).string())
            << "the earlier entry starts nothing";
        EXPECT_TRUE(ApplicationsMenuEntry::mendIfMoved(bundle, menuFolder()));
        EXPECT_EQ(validation(menuEntry), "") << readWhole(menuEntry);
        EXPECT_EQ(startedByGLib(menuEntry), ApplicationsMenuEntry::executable(bundle).string()) << readWhole(menuEntry);
    }
}

}  // namespace
}  // namespace orvel::launch
