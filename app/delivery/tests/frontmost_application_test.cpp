/*
 * Checks how the application in front is identified and classified. Identification combines an
 * index of desktop entries with what the window and process report, and yields an identifier, a
 * display name and desktop categories. Those categories, in turn, give the application category,
 * and along with the identifier and program they decide whether it counts as a terminal.
 */
#include "app/delivery/frontmost_application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvel::delivery {
namespace {

// Each terminal row offers a single clue, so one broken rule can't hide behind another:
// "com.example.Shell" passes by its category alone, and the alacritty row has only a path. The
// text editor shares the "org.gnome." prefix with a terminal and must still be refused.
TEST(FrontmostApplicationTest, TerminalsAreKnownByCategoryIdentifierOrProgram) {
    struct Case {
        const char* what;
        FrontmostApplication app;
        bool terminal;
    };
    // Sets just the three fields the terminal check is tested on; the others keep their defaults.
    auto app = [](std::optional<std::string> id, std::vector<std::string> categories,
                  std::optional<std::filesystem::path> program = std::nullopt) {
        FrontmostApplication a;
        a.bundleIdentifier = std::move(id);
        a.categories = std::move(categories);
        a.executablePath = std::move(program);
        return a;
    };
    const Case cases[] = {
        {"desktop category", app("com.example.Shell", {"System", "TerminalEmulator"}), true},
        {"desktop id's last part", app("org.gnome.Terminal", {"GNOME", "GTK"}), true},
        {"WM_CLASS class", app("XTerm", {}), true},
        {"program only", app(std::nullopt, {}, "/usr/bin/alacritty"), true},
        {"a text editor", app("org.gnome.TextEditor", {"Utility", "TextEditor"}, "/usr/bin/gnome-text-editor"), false},
        {"nothing known", app(std::nullopt, {}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.app.isTerminalEmulator(), c.terminal) << c.what;
}

// An application is known by its desktop entry where one matches, else by what its window and
// process say of it.
TEST(FrontmostApplicationTest, IdentityFromTheDesktopEntryElseWmClassElseProcessName) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // folders.
    const fs::path folder = fs::temp_directory_path() / ("orvel-identity-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the entry is completely on disk
    // before the index is made.
    std::ofstream(folder / "org.example.Chatter.desktop")
        << "[Desktop Entry]\nName=Chatter\nExec=/usr/bin/chatter %U\nCategories=Network;InstantMessaging;\n";
    const desktopentry::DesktopEntryIndex entries({folder});
    // The members up to processName are what the window and process report; the rest are the
    // expected results.
    struct Case {
        const char* what;
        std::optional<std::string> instance, wmClass;
        std::optional<fs::path> executable;
        std::optional<std::string> processName;
        std::optional<std::string> id;
        std::string displayName;
        std::optional<std::string> category;
    };
    // In the first row the window says "chatter-bin", which isn't the entry's id; the link is the
    // program "chatter", named by Exec. The identifier is then the file name without ".desktop".
    // Each later row takes away one more source, and a process name alone gives a display name but
    // no identifier.
    const Case cases[] = {
        {"its entry", "chatter-bin", "Chatter-bin", fs::path("/usr/bin/chatter"), "chatter", "org.example.Chatter",
         "Chatter", ApplicationCategory::kSocialNetworking},
        {"no entry: the WM_CLASS class", "qtfield", "QtField", fs::path("/tmp/qtfield"), "qtfield", "QtField",
         "QtField", std::nullopt},
        {"no class: the instance", "qtfield", std::nullopt, std::nullopt, "qtfield", "qtfield", "qtfield",
         std::nullopt},
        {"no window: the process name, no identifier", std::nullopt, std::nullopt, std::nullopt, "someproc",
         std::nullopt, "someproc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto app = FrontmostApplication::identify(entries, 99, std::nullopt, c.instance, c.wmClass, c.executable,
                                                        c.processName);
        EXPECT_EQ(app.processIdentifier, 99);
        EXPECT_EQ(app.bundleIdentifier, c.id);
        EXPECT_EQ(app.localizedName, c.displayName);
        EXPECT_EQ(app.applicationCategory(), c.category);
        EXPECT_EQ(app.executablePath, c.executable);
    }
    // Reached even after a failed check, since EXPECT macros let the test carry on; an ASSERT in
    // the loop would return and leave the folder behind.
    fs::remove_all(folder);
}

// The order of the list decides: "Network" has no mapping and is passed over for "Chat", but
// "Office" has one and wins over a later "Chat". With nothing mapped the result is empty.
TEST(ApplicationCategory, FirstMappedCategoryWins) {
    EXPECT_EQ(ApplicationCategory::fromDesktopCategories({"Network", "Chat"}), ApplicationCategory::kSocialNetworking);
    EXPECT_EQ(ApplicationCategory::fromDesktopCategories({"Office", "Chat"}), "public.app-category.productivity");
    EXPECT_FALSE(ApplicationCategory::fromDesktopCategories({"Network", "GTK"}));
}

}  // namespace
}  // namespace orvel::delivery
