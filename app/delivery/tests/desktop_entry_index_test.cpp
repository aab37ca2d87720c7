// The desktop-entry index over real application folders, and what it reads of an entry.
#include "app/delivery/desktop_entry_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvel::delivery {
namespace {

namespace fs = std::filesystem;

class DesktopEntries : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("orvel-apps-" + std::to_string(::getpid()));
        fs::create_directories(root / "local" / "kde");
        fs::create_directories(root / "system");
        write(root / "system" / "org.example.Chatter.desktop",
              "[Desktop Entry]\nName=Chatter\nExec=/usr/bin/chatter %U\nCategories=Network;InstantMessaging;\n"
              "StartupWMClass=ChatterApp\n");
        write(root / "system" / "org.gnome.TextEditor.desktop",
              "[Desktop Entry]\nName=Text Editor\nName[de]=Texteditor\nExec=gnome-text-editor %U\n"
              "Categories=GNOME;GTK;Utility;TextEditor;\n[Desktop Action new]\nName=New Window\n");
        write(root / "system" / "firefox-esr.desktop",
              "[Desktop Entry]\nName=Firefox ESR\nExec=env MOZ_X=1 /usr/lib/firefox-esr/firefox-esr %u\n"
              "Categories=Network;WebBrowser;\n");
        write(root / "system" / "gone.desktop", "[Desktop Entry]\nName=Gone\nHidden=true\nExec=gone\n");
        write(root / "local" / "kde" / "konsole.desktop", "[Desktop Entry]\nName=Konsole\nExec=konsole\n");
        // A user's own entry hides the system one with the same id.
        write(root / "local" / "firefox-esr.desktop",
              "[Desktop Entry]\nName=My Firefox\nExec=firefox-esr\nCategories=WebBrowser;\n");
    }
    void TearDown() override { fs::remove_all(root); }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    DesktopEntryIndex index() const { return DesktopEntryIndex({root / "local", root / "system"}); }
    fs::path root;
};

TEST_F(DesktopEntries, IdentityFromTheDesktopFileElseWmClass) {
    struct Case {
        const char* name;
        std::optional<std::string> instance, wmClass;
        std::optional<fs::path> exe;
        std::optional<std::string> id;
        std::string displayName;
        std::optional<std::string> category;
    };
    const std::vector<Case> cases = {
        {"StartupWMClass", "chatter", "ChatterApp", std::nullopt, "org.example.Chatter", "Chatter",
         "public.app-category.social-networking"},
        {"last component of the id", "gnome-text-editor", "TextEditor", std::nullopt, "org.gnome.TextEditor",
         "Text Editor", "public.app-category.utilities"},
        {"executable named by Exec", "Navigator", "Mozilla", fs::path("/usr/lib/firefox-esr/firefox-esr"),
         "firefox-esr", "My Firefox", "public.app-category.productivity"},
        {"sub-folder id", "konsole", "Konsole", fs::path("/usr/bin/konsole"), "kde-konsole", "Konsole", std::nullopt},
        {"hidden entries do not count", "gone", "Gone", std::nullopt, "Gone", "Gone", std::nullopt},
        {"no desktop file", "qtfield", "QtField", fs::path("/tmp/qtfield"), "QtField", "QtField", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto app = index().identify(99, std::nullopt, c.instance, c.wmClass, c.exe, std::nullopt);
        EXPECT_EQ(app.bundleIdentifier, c.id) << c.name;
        EXPECT_EQ(app.localizedName, c.displayName) << c.name;
        EXPECT_EQ(app.applicationCategory(), c.category) << c.name;
        EXPECT_EQ(app.processIdentifier, 99);
    }
    const auto hinted =
        index().identify(5, root / "system" / "org.example.Chatter.desktop", "x", "y", std::nullopt, std::nullopt);
    EXPECT_EQ(hinted.bundleIdentifier, "org.example.Chatter");
    const auto nameless = index().identify(5, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "someproc");
    EXPECT_FALSE(nameless.bundleIdentifier);
    EXPECT_EQ(nameless.localizedName, "someproc");
}

// The program an entry starts is its Exec's first argument once the value is unescaped and unquoted,
// so an application in a folder with a blank, or started through the shell form a launch writes for a
// path with a percent sign, is still matched to its entry by its executable's name.
TEST(DesktopEntryExec, TheProgramIsTheFirstArgumentOnceUnquoted) {
    const struct Case {
        const char* exec;  // as written in the file
        std::optional<std::string> program;
    } cases[] = {
        {"/usr/bin/chatter %U", "chatter"},
        {R"("/opt/My Apps/orvel" %U)", "orvel"},
        {R"(/opt/"odd dir"/tool --new)", "tool"},
        {R"("/opt/a \\"quoted\\" name/run" %f)", "run"},
        {R"("/opt/Tab\tFolder/app")", "app"},
        // What a launch writes for /opt/100%/OrvelShell: the shell hands its first argument over.
        {R"(/bin/sh -c "exec \\"\\$0\\"" "/opt/100%%/OrvelShell")", "OrvelShell"},
        {R"(sh -c 'exec /opt/tools/run --fast' %U)", "run"},
        {R"(env MOZ_X=1 /usr/lib/firefox-esr/firefox-esr %u)", "firefox-esr"},
        {R"(/usr/bin/env -u DISPLAY LANG=C editor)", "editor"},
        {R"(env "LABEL=a b" "/opt/My Apps/chat")", "chat"},
        {R"("/opt/never closed %U)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entry = ApplicationEntry::parse(std::string("[Desktop Entry]\nName=A\nExec=") + c.exec + "\n", "a",
                                                   "/tmp/a.desktop");
        ASSERT_TRUE(entry) << c.exec;
        EXPECT_EQ(entry->execProgram, c.program) << c.exec;
    }
}

}  // namespace
}  // namespace orvel::delivery
