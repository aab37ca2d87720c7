// The recording key where a Wayland desktop hears it: what sway's config binds to the Orvel
// command, the lines the guide shows (and whether sway and sh pass the program's path on unchanged),
// and the command bound by hand elsewhere.
#include <gtest/gtest.h>

#include "app/dictation/linux/manual_shortcut_binding.h"
#include "app/dictation/linux/sway_shortcut_binding.h"

namespace orvel::dictation {
namespace {

TEST(SwayShortcutBindingTest, ReadsWhatTheConfigBindsToTheCommand) {
    struct Case {
        const char* name;
        std::string config;
        bool bound;
        bool hold;
        std::string key;
        bool bySymbol = true;
    };
    const std::vector<Case> cases = {
        {"press and release",
         "bindsym --no-repeat Mod4+Mod1+d exec /opt/orvel/OrvelShell --dictation start\n"
         "bindsym --release Mod4+Mod1+d exec /opt/orvel/OrvelShell --dictation stop\n",
         true, true, "Super+Alt+D"},
        {"a variable and a quoted path",
         "set $mod Mod4\nset $m Mod1\n"
         "bindsym $mod+F9 exec '/home/a b/OrvelShell' --dictation=start\n"
         "bindsym --release $mod+F9 exec '/home/a b/OrvelShell' --dictation stop\n",
         true, true, "Super+F9"},
        {"toggle only", "bindsym Mod4+o exec OrvelShell --dictation toggle\n", true, false, "Super+O"},
        {"release alone", "bindsym --release Mod4+o exec OrvelShell --dictation stop\n", false, false, ""},
        {"another program's --dictation", "bindsym Mod4+o exec other --dictation start\n", false, false, ""},
        {"commented out", "# bindsym Mod4+o exec OrvelShell --dictation start\n", false, false, ""},
        {"inside a mode only", "mode \"resize\" {\n  bindsym Mod4+o exec OrvelShell --dictation start\n}\n", false,
         false, ""},
        {"a hold binding wins over a toggle",
         "bindsym Mod4+t exec OrvelShell --dictation toggle\n"
         "bindsym Mod4+h exec OrvelShell --dictation start\n"
         "bindsym --release Mod4+h exec OrvelShell --dictation stop\n",
         true, true, "Super+H"},
        {"empty", "", false, false, ""},
        {"by the keys' places",
         "bindsym --no-repeat --to-code Mod4+o exec OrvelShell --dictation start\n"
         "bindsym --to-code --release Mod4+o exec OrvelShell --dictation stop\n",
         true, true, "Super+O", false},
        // An older guide's release line beside a new press line: under Russian the release never comes.
        {"one of the two by symbol",
         "bindsym --no-repeat --to-code Mod4+o exec OrvelShell --dictation start\n"
         "bindsym --release Mod4+o exec OrvelShell --dictation stop\n",
         true, true, "Super+O", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = SwayShortcutBinding::stateInConfig(c.config);
        EXPECT_EQ(state.bound, c.bound);
        EXPECT_EQ(state.holdToTalk, c.hold);
        EXPECT_EQ(state.keyDescription, c.key);
        if (c.bound) {
            EXPECT_EQ(state.bySymbol, c.bySymbol);
        }
    }
}

TEST(SwayShortcutBindingTest, ReadsTheRunningConfigOverIpcAndShowsLinesItReadsBackAsHoldToTalk) {
    std::vector<std::vector<std::string>> asked;
    std::optional<std::string> reply;
    SwayShortcutBinding binding("/opt/orvel app/OrvelShell", [&](const std::vector<std::string>& argv) {
        asked.push_back(argv);
        return reply;
    });
    EXPECT_EQ(binding.desktopName(), "sway");
    EXPECT_FALSE(binding.canWrite());
    EXPECT_TRUE(binding.write().has_value());
    // swaymsg missing or sway not answering: not bound, nothing more.
    EXPECT_FALSE(binding.state().bound);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::vector<std::string>{"swaymsg", "-t", "get_config", "-r"}));
    reply = "not json";
    EXPECT_FALSE(binding.state().bound);

    const auto lines = binding.bindingLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "bindsym --no-repeat --to-code Mod4+Mod1+d exec '/opt/orvel app/OrvelShell' --dictation start");
    EXPECT_EQ(lines[1], "bindsym --release --to-code Mod4+Mod1+d exec '/opt/orvel app/OrvelShell' --dictation stop");
    // The re-paste key, which sway keeps from Orvel over a native window.
    EXPECT_EQ(lines[2],
              "bindsym --no-repeat --to-code Mod4+Mod1+v exec '/opt/orvel app/OrvelShell' --dictation paste-last");
    EXPECT_NE(binding.instructions().find(lines[0] + "\n" + lines[1] + "\n" + lines[2]), std::string::npos);
    // Read back with the re-paste line first: the recording key is still the one found.
    reply = std::string(R"({"config": "output * bg #000000 solid_color\n)") + lines[2] + "\\n" + lines[0] + "\\n" +
            lines[1] + "\\n\"}";
    const auto state = binding.state();
    EXPECT_TRUE(state.bound);
    EXPECT_TRUE(state.holdToTalk);
    EXPECT_EQ(state.keyDescription, "Super+Alt+D");
    EXPECT_FALSE(state.bySymbol);
    EXPECT_EQ(binding.outdatedNotice(state), std::nullopt);
    // An older guide's lines, without --to-code: named, with the lines that replace them.
    const auto old = SwayShortcutBinding::stateInConfig(
        "bindsym --no-repeat Mod4+Mod1+d exec OrvelShell --dictation start\n"
        "bindsym --release Mod4+Mod1+d exec OrvelShell --dictation stop\n");
    const auto notice = binding.outdatedNotice(old);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("Your sway binding for Orvel (Super+Alt+D) goes by the letters"), std::string::npos);
    EXPECT_NE(notice->find("\n\n" + lines[0] + "\n" + lines[1] + "\n" + lines[2]), std::string::npos) << *notice;
}

TEST(SwayShortcutBindingTest, APathSwayOrShWouldChangeIsNeverPutInALine) {
    EXPECT_EQ(SwayShortcutBinding::quotedForExec("/usr/bin/OrvelShell"), "/usr/bin/OrvelShell");
    EXPECT_EQ(SwayShortcutBinding::quotedForExec("/home/ana/Mes apps/OrvelShell"), "'/home/ana/Mes apps/OrvelShell'");
    EXPECT_EQ(SwayShortcutBinding::quotedForExec("/home/x;rm -rf ~/OrvelShell"), "'/home/x;rm -rf ~/OrvelShell'");
    for (const std::string bad : {"/a'b/OrvelShell", "/a\"b/OrvelShell", "/$HOME/OrvelShell", "/a\\b/OrvelShell",
                                  "/a`id`/OrvelShell", "/a\nb/OrvelShell", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SwayShortcutBinding::quotedForExec(bad).has_value());
        SwayShortcutBinding binding(bad, {});
        EXPECT_TRUE(binding.bindingLines().empty());
        EXPECT_EQ(binding.instructions().find("bindsym"), std::string::npos);
    }
}

// swaymsg runs on the main thread: a compositor that never answers costs a second, not the application.
TEST(SwayShortcutBindingTest, TheLiveRunnerGivesWhatAProgramWroteAndGivesUpOnOneThatHangs) {
    const auto run = SwayShortcutBinding::systemRunner();
    EXPECT_EQ(run({"printf", "{\"config\": \"\"}"}), "{\"config\": \"\"}");
    EXPECT_EQ(run({"false"}), std::nullopt);
    EXPECT_EQ(run({"no-such-program-here"}), std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"sleep", "30"}), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ManualShortcutBindingTest, ShowsTheCommandAndCountsAsBoundOnceTheUserSaysSo) {
    bool confirmed = false;
    ManualShortcutBinding binding(
        runtime::DesktopSession(std::map<std::string, std::string>{{"XDG_CURRENT_DESKTOP", "Hyprland:wlroots"}}),
        "/opt/orvel/OrvelShell", [&] { return confirmed; });
    EXPECT_EQ(binding.desktopName(), "Hyprland");
    EXPECT_FALSE(binding.canWrite());
    EXPECT_NE(binding.instructions().find("\n/opt/orvel/OrvelShell --dictation toggle"), std::string::npos);
    EXPECT_FALSE(binding.state().bound);
    confirmed = true;
    const auto state = binding.state();
    EXPECT_TRUE(state.bound);
    EXPECT_FALSE(state.holdToTalk);
    EXPECT_EQ(ManualShortcutBinding(runtime::DesktopSession(std::map<std::string, std::string>{}), "/x/OrvelShell", {})
                  .desktopName(),
              "your desktop");
}

}  // namespace
}  // namespace orvel::dictation
