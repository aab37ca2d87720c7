// The kwinrc writer of KDE's "Legacy X11 App Support": the setting read as KWin reads it, modifier
// keys written into the [Xwayland] group with the rest of the file as it was, a wider choice of the
// user's left alone. No KWin answers here, so the reload is reported as not taken.
#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/dictation/linux/kwin_shortcut_binding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KwinLegacyX11Keys, ModifierKeysAreWrittenIntoTheXwaylandGroupAndTheRestIsKept) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // none: no kwinrc yet
        std::string readBefore;
        std::string after;
    };
    const Case cases[] = {
        {"no settings file", std::nullopt, "None", "[Xwayland]\nXwaylandEavesdrops=Modifiers\n"},
        {"other groups only", "[Windows]\nFocusPolicy=ClickToFocus\n", "None",
         "[Windows]\nFocusPolicy=ClickToFocus\n\n[Xwayland]\nXwaylandEavesdrops=Modifiers\n"},
        {"the group without the key", "[Xwayland]\nScale=1\n[Other]\nXwaylandEavesdrops=All\n", "None",
         "[Xwayland]\nXwaylandEavesdrops=Modifiers\nScale=1\n[Other]\nXwaylandEavesdrops=All\n"},
        {"the key at its default", "[Xwayland]\nXwaylandEavesdrops = None\n", "None",
         "[Xwayland]\nXwaylandEavesdrops=Modifiers\n"},
        {"a wider choice of the user's", "[Xwayland]\nXwaylandEavesdrops=Combinations\n", "Combinations",
         "[Xwayland]\nXwaylandEavesdrops=Combinations\n"},
    };
    for (const auto& c : cases) {
        const fs::path folder = fs::temp_directory_path() / ("orvel-kwinrc-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        const fs::path kwinrc = folder / "kwinrc";
        if (c.before) std::ofstream(kwinrc) << *c.before;
        KwinLegacyX11Keys keys(kwinrc, "unix:path=" + (folder / "no-bus").string());
        EXPECT_EQ(keys.eavesdrops(), c.readBefore) << c.what;
        EXPECT_FALSE(keys.allowModifierKeys()) << c.what << ": no KWin took the reload";
        EXPECT_EQ(read(kwinrc), c.after) << c.what;
        EXPECT_TRUE(keys.modifierKeysHeard()) << c.what;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// The guide's "Recording shortcut" on KDE: unbound at KWin's default, bound (hold-to-talk on Right
// Alt) once written; a write KWin did not reload says so rather than claiming the key works now.
TEST(KwinLegacyX11Keys, TheGuidesBindingWritesModifierKeysAndSaysWhenKWinDidNotReload) {
    const fs::path folder = fs::temp_directory_path() / ("orvel-kwinrc-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    KwinShortcutBinding binding(KwinLegacyX11Keys(folder / "kwinrc", "unix:path=" + (folder / "no-bus").string()));
    EXPECT_TRUE(binding.canWrite());
    EXPECT_FALSE(binding.state().bound);
    const auto problem = binding.write();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("log out"), std::string::npos) << *problem;
    const auto state = binding.state();
    EXPECT_TRUE(state.bound);
    EXPECT_TRUE(state.holdToTalk);
    EXPECT_EQ(state.keyDescription, "Right Alt");
    EXPECT_EQ(read(folder / "kwinrc"), "[Xwayland]\nXwaylandEavesdrops=Modifiers\n");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvel::dictation
