// The desktop-entry index over real application folders, and what it reads of an entry.
#include "app/desktopentry/desktop_entry_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvel::desktopentry {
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

TEST_F(DesktopEntries, AnEntryIsFoundByItsHintWmClassIdOrTheProgramItStarts) {
    struct Case {
        const char* name;
        std::optional<std::string> instance, wmClass, executable;
        std::optional<std::string> id;  // none: no entry
        std::string displayName;
    };
    const std::vector<Case> cases = {
        {"StartupWMClass", "chatter", "ChatterApp", std::nullopt, "org.example.Chatter", "Chatter"},
        {"last component of the id", "gnome-text-editor", "TextEditor", std::nullopt, "org.gnome.TextEditor",
         "Text Editor"},
        {"the user's entry, by the program Exec starts", "Navigator", "Mozilla", "firefox-esr", "firefox-esr",
         "My Firefox"},
        {"sub-folder id", "konsole", "Konsole", "konsole", "kde-konsole", "Konsole"},
        {"hidden entries do not count", "gone", "Gone", std::nullopt, std::nullopt, ""},
        {"no desktop file", "qtfield", "QtField", "qtfield", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entry = index().match(std::nullopt, c.instance, c.wmClass, c.executable);
        EXPECT_EQ(entry ? std::optional(entry->id) : std::nullopt, c.id);
        if (entry) {
            EXPECT_EQ(entry->name, c.displayName);
        }
    }
    const auto chatter = index().match(std::nullopt, "chatter", "ChatterApp", std::nullopt);
    ASSERT_TRUE(chatter);
    EXPECT_EQ(chatter->categories, (std::vector<std::string>{"Network", "InstantMessaging"}));
    // The hint names the file the process was started from, whatever its window says.
    const auto hinted = index().match(root / "system" / "org.example.Chatter.desktop", "x", "y", std::nullopt);
    ASSERT_TRUE(hinted);
    EXPECT_EQ(hinted->id, "org.example.Chatter");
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
}  // namespace orvel::desktopentry
