// The kwinrc writer of KDE's "Legacy X11 App Support": the setting read as KWin reads it, modifier
// keys written into the [Xwayland] group with the rest of the file as it was, a wider choice of the
// user's left alone. No KWin answers here, so the reload is reported as not taken.
#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/dictation/linux/kwin_shortcut_binding.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"
#include "testsupport/recording_keyboard.h"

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

// The guide's "Recording shortcut" on KDE: unbound at KWin's default, bound (hold-to-talk) once
// written; a write KWin did not reload says so rather than claiming the key works now.
TEST(KwinLegacyX11Keys, TheGuidesBindingWritesModifierKeysAndSaysWhenKWinDidNotReload) {
    const fs::path folder = fs::temp_directory_path() / ("orvel-kwinrc-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    runtime::InMemorySettingsStore defaults;
    KwinShortcutBinding binding(KwinLegacyX11Keys(folder / "kwinrc", "unix:path=" + (folder / "no-bus").string()),
                                defaults);
    EXPECT_TRUE(binding.canWrite());
    EXPECT_FALSE(binding.state().bound);
    const auto problem = binding.write();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("log out"), std::string::npos) << *problem;
    const auto state = binding.state();
    EXPECT_TRUE(state.bound);
    EXPECT_TRUE(state.holdToTalk);
    EXPECT_EQ(read(folder / "kwinrc"), "[Xwayland]\nXwaylandEavesdrops=Modifiers\n");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// The key KDE's guide, Home and Settings name is the one the X11 watch arms, as this keyboard
// names it, in the interface language: Right Control where Right Alt is AltGr, the user's own pick,
// never a fixed "Right Alt".
TEST(KwinLegacyX11Keys, TheBoundKeyIsTheArmedKeyInTheKeyboardsOwnNameAndTheInterfaceLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    const fs::path folder = fs::temp_directory_path() / ("orvel-kwinrc-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    std::ofstream(folder / "kwinrc") << "[Xwayland]\nXwaylandEavesdrops=Modifiers\n";
    using Use = preferences::RecordingKeyboard::Use;
    struct Case {
        const char* language;
        Use rightAlt;
        const char* chosen;  // none: the default key
        const char* named;
        const char* sentence;  // where the guide names it
    };
    const Case cases[] = {
        {"en", Use::modifier, nullptr, "Right Alt", "so holding Right Alt starts a dictation"},
        {"de", Use::altGr, nullptr, "Strg rechts", "Gedrückthalten von Strg rechts"},
        {"fr", Use::modifier, "rightShift", "Maj droite", "maintenir Maj droite lance"},
        {"ru", Use::altGr, "rightOption", "AltGr", "удержание клавиши «AltGr»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        if (std::string(c.language) == "en")
            text::InterfaceText::use(std::nullopt);
        else
            ASSERT_TRUE(text::InterfaceText::use(c.language)) << "the build's catalog";
        const testsupport::RecordingKeyboardScope keyboard(c.rightAlt);
        runtime::InMemorySettingsStore defaults;
        if (c.chosen) defaults.set("primaryRecordingShortcut", std::string(c.chosen));
        KwinShortcutBinding binding(KwinLegacyX11Keys(folder / "kwinrc", "unix:path=" + (folder / "no-bus").string()),
                                    defaults);
        const auto state = binding.state();
        ASSERT_TRUE(state.bound);
        EXPECT_EQ(state.keyDescription, c.named);
        EXPECT_NE(binding.instructions().find(c.sentence), std::string::npos) << binding.instructions();
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// KWin's file is where the session's configuration home puts it, and a relative XDG_CONFIG_HOME,
// which the XDG rules refuse, puts it under the home's own .config, never under the working folder.
TEST(KwinLegacyX11Keys, TheSettingsFileIsInTheConfigurationHomeAndARelativeOneIsRefused) {
    const char* before = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = before ? before : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(KwinLegacyX11Keys::defaultSettingsFile(), fs::path("/somewhere/config/kwinrc"));
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(KwinLegacyX11Keys::defaultSettingsFile(), runtime::Paths::home() / ".config" / "kwinrc");
    if (before)
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace orvel::dictation
