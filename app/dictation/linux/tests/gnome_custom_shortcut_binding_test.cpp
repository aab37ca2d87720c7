// The GNOME custom keyboard shortcut over desktop settings held in a map: the key it takes, the slot
// it writes, the user's own shortcuts it leaves alone, and the command as the settings daemon splits it.
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>

namespace orvel::dictation {
namespace {

const std::string kPrefix = GnomeCustomShortcutBinding::kPathPrefix;

class MapKeybindings final : public GnomeKeybindingSettings {
public:
    bool present = true;
    bool refuses = false;
    std::vector<std::string> paths;
    std::map<std::string, CustomShortcut> shortcuts;
    std::vector<std::string> taken;
    int writes = 0;

    bool available() override { return present; }
    std::vector<std::string> customPaths() override { return paths; }
    CustomShortcut customShortcut(const std::string& path) override {
        const auto found = shortcuts.find(path);
        return found == shortcuts.end() ? CustomShortcut{} : found->second;
    }
    bool writeCustomShortcut(const std::string& path, const CustomShortcut& shortcut,
                             const std::vector<std::string>& list) override {
        if (refuses) return false;
        ++writes;
        shortcuts[path] = shortcut;
        paths = list;
        return true;
    }
    std::vector<std::string> takenKeys() override { return taken; }
};

struct Rig {
    std::shared_ptr<MapKeybindings> settings = std::make_shared<MapKeybindings>();
    GnomeCustomShortcutBinding binding{settings, "/usr/bin/OrvelShell"};
};

TEST(GnomeCustomShortcutBindingTest, WritesAFreeKeyInAFreeSlotBesideTheUsersOwnShortcuts) {
    Rig rig;
    // The user's shortcut in custom0, a slot left behind in custom1 (not listed, still filled), and the
    // first offered key bound by the window manager, spelt another way.
    rig.settings->paths = {kPrefix + "custom0/"};
    rig.settings->shortcuts[kPrefix + "custom0/"] = {"Terminal", "gnome-terminal", "<Super><Control>d"};
    rig.settings->shortcuts[kPrefix + "custom1/"] = {"Old", "xterm", ""};
    rig.settings->taken = {"<Mod4><Alt>D", ""};
    EXPECT_FALSE(rig.binding.state().bound);

    ASSERT_EQ(rig.binding.write(), std::nullopt);
    const auto written = rig.settings->shortcuts.at(kPrefix + "custom2/");
    EXPECT_EQ(written.binding, "<Super><Alt>o");
    EXPECT_EQ(written.command, "'/usr/bin/OrvelShell' --dictation toggle");
    EXPECT_EQ(rig.settings->shortcuts.at(kPrefix + "custom0/").command, "gnome-terminal");
    EXPECT_EQ(rig.settings->shortcuts.at(kPrefix + "custom1/").command, "xterm");

    // The re-paste key beside it, in the next free slot, on the first of its keys free.
    const auto pasteLast = rig.settings->shortcuts.at(kPrefix + "custom3/");
    EXPECT_EQ(pasteLast.binding, "<Super><Alt>v");
    EXPECT_EQ(pasteLast.command, "'/usr/bin/OrvelShell' --dictation paste-last");
    EXPECT_EQ(rig.settings->paths,
              (std::vector<std::string>{kPrefix + "custom0/", kPrefix + "custom2/", kPrefix + "custom3/"}));

    const auto state = rig.binding.state();
    EXPECT_TRUE(state.bound);
    EXPECT_FALSE(state.holdToTalk);
    EXPECT_EQ(state.keyDescription, "Super+Alt+O");
    EXPECT_EQ(state.rePasteKey, "Super+Alt+V");
    // Written once: a second consent writes nothing.
    ASSERT_EQ(rig.binding.write(), std::nullopt);
    EXPECT_EQ(rig.settings->writes, 2);
}

// The re-paste key is second to the recording key: an install from before it gets it at the next
// write, and a desktop with none of its keys free still gets the recording key, with no re-paste key named.
TEST(GnomeCustomShortcutBindingTest, TheRePasteKeyIsAddedBesideARecordingKeyAndNeverStandsInItsWay) {
    {
        Rig rig;
        rig.settings->paths = {kPrefix + "custom0/"};
        rig.settings->shortcuts[kPrefix + "custom0/"] = {"Orvel", "'/usr/bin/OrvelShell' --dictation toggle",
                                                         "<Super><Alt>d"};
        // The user's own shortcut on the first re-paste key.
        rig.settings->taken = {"<Super><Alt>v"};
        EXPECT_TRUE(rig.binding.state().bound);
        EXPECT_EQ(rig.binding.state().rePasteKey, "");
        ASSERT_EQ(rig.binding.write(), std::nullopt);
        EXPECT_EQ(rig.settings->writes, 1);
        EXPECT_EQ(rig.settings->shortcuts.at(kPrefix + "custom1/").command,
                  "'/usr/bin/OrvelShell' --dictation paste-last");
        EXPECT_EQ(rig.binding.state().rePasteKey, "Super+Ctrl+V");
    }
    {
        Rig rig;
        for (const auto& key : GnomeCustomShortcutBinding::pasteLastCandidateKeys()) rig.settings->taken.push_back(key);
        ASSERT_EQ(rig.binding.write(), std::nullopt);
        EXPECT_EQ(rig.settings->writes, 1);
        const auto state = rig.binding.state();
        EXPECT_TRUE(state.bound);
        EXPECT_EQ(state.keyDescription, "Super+Alt+D");
        EXPECT_EQ(state.rePasteKey, "");
    }
}

TEST(GnomeCustomShortcutBindingTest, ItsOwnShortcutFromAnotherInstallIsMendedInPlaceKeepingTheUsersKey) {
    Rig rig;
    rig.settings->paths = {kPrefix + "custom0/"};
    rig.settings->shortcuts[kPrefix + "custom0/"] = {"Orvel", "'/opt/old/OrvelShell' --dictation toggle", "<Super>F9"};
    EXPECT_FALSE(rig.binding.state().bound);
    ASSERT_EQ(rig.binding.write(), std::nullopt);
    EXPECT_EQ(rig.settings->paths.size(), 2u);
    EXPECT_EQ(rig.settings->shortcuts.at(kPrefix + "custom0/").command, "'/usr/bin/OrvelShell' --dictation toggle");
    EXPECT_EQ(rig.binding.state().keyDescription, "Super+F9");
}

TEST(GnomeCustomShortcutBindingTest, SaysWhyWhenItCannotWrite) {
    {
        Rig rig;
        rig.settings->present = false;
        EXPECT_FALSE(rig.binding.canWrite());
        EXPECT_TRUE(rig.binding.write().has_value());
        EXPECT_NE(rig.binding.instructions().find("'/usr/bin/OrvelShell' --dictation toggle"), std::string::npos);
        EXPECT_NE(rig.binding.instructions().find("'/usr/bin/OrvelShell' --dictation paste-last"), std::string::npos);
    }
    {
        Rig rig;
        for (const auto& key : GnomeCustomShortcutBinding::candidateKeys()) rig.settings->taken.push_back(key);
        EXPECT_TRUE(rig.binding.write().has_value());
        EXPECT_EQ(rig.settings->writes, 0);
    }
    {
        Rig rig;
        rig.settings->refuses = true;
        EXPECT_TRUE(rig.binding.write().has_value());
        EXPECT_FALSE(rig.binding.state().bound);
    }
}

// The settings daemon splits the command with the shell's rules (g_shell_parse_argv): the program
// comes back whole whatever its folder's name holds.
TEST(GnomeCustomShortcutBindingTest, TheProgramComesBackWholeFromTheCommand) {
    for (const std::string program : {"/usr/bin/OrvelShell", "/home/a b/Apps/OrvelShell", "/home/it's/OrvelShell",
                                      "/tmp/$(x) `y` \"z\"\\/OrvelShell"}) {
        SCOPED_TRACE(program);
        GnomeCustomShortcutBinding binding(std::make_shared<MapKeybindings>(), program);
        gchar** argv = nullptr;
        gint argc = 0;
        ASSERT_TRUE(g_shell_parse_argv(binding.command().c_str(), &argc, &argv, nullptr));
        ASSERT_EQ(argc, 3);
        EXPECT_EQ(argv[0], program);
        EXPECT_STREQ(argv[1], "--dictation");
        EXPECT_STREQ(argv[2], "toggle");
        g_strfreev(argv);
    }
}

// The road is GNOME's custom shortcut on GNOME under Wayland unless its portal binds shortcuts for
// GNOME itself: GlobalShortcuts with the host registry (GNOME 48). Debian 12's portal offers
// GlobalShortcuts from KDE's back-end under GNOME 43, with no registry: the custom shortcut stays.
TEST(GnomeCustomShortcutBindingTest, AppliesOnGnomeUnderWaylandWhereItsPortalBindsNoShortcutsOfItsOwn) {
    using runtime::portal::ShortcutsOffer;
    struct Case {
        const char* desktop;
        bool wayland;
        ShortcutsOffer offer;
        bool applies;
    };
    const ShortcutsOffer gnome43{1, false}, gnome48{1, true}, none{0, false};
    for (const auto& c : std::vector<Case>{{"GNOME", true, gnome43, true},
                                           {"ubuntu:GNOME", true, none, true},
                                           {"gnome", true, ShortcutsOffer{0, true}, true},
                                           {"GNOME", true, gnome48, false},
                                           {"ubuntu:GNOME", true, gnome48, false},
                                           {"GNOME", false, gnome43, false},
                                           {"KDE", true, none, false},
                                           {"GNOME-Flashback:GNOMEX", true, gnome43, false}}) {
        SCOPED_TRACE(c.desktop);
        std::map<std::string, std::string> environment = {{"XDG_CURRENT_DESKTOP", c.desktop}};
        if (c.wayland) environment["WAYLAND_DISPLAY"] = "wayland-0";
        EXPECT_EQ(gnomeCustomShortcutApplies(runtime::DesktopSession(environment), c.offer), c.applies);
    }
}

}  // namespace
}  // namespace orvel::dictation
