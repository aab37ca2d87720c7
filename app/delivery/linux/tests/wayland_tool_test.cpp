// The compositor's tools as delivery runs them: exec'd with an argument vector and no shell, the
// text on standard input (so a dictation that begins with "-" is never an option), a tool that
// quits without reading its input no harm to this process, one that hangs killed at its limit.
#include "app/delivery/linux/wayland_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/delivery/linux/virtual_keyboard_typist.h"
#include "app/runtime/executor.h"

namespace orvel::delivery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WaylandTool, TheTextGoesOnStandardInputAndNothingOfItIsReadByAShell) {
    const std::string text = "-n $(touch /tmp/orvel-never) `id` ; \"quoted\" 你好\nsecond line";
    const auto ran = WaylandTool::run({"cat"}, text, true, 5s);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->exitCode, 0);
    EXPECT_EQ(ran->output, text);
    EXPECT_FALSE(fs::exists("/tmp/orvel-never"));

    // More than a pipe holds, to a tool that never reads it: this process goes on.
    const auto quit = WaylandTool::run({"true"}, std::string(1 << 20, 'x'), false, 5s);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->exitCode, 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaylandTool::run({"sleep", "30"}, {}, false, 200ms)) << "a hung tool is given up";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(WaylandTool::run({"orvel-no-such-tool"}, "text", false, 5s));
    EXPECT_FALSE(WaylandTool::installed("orvel-no-such-tool"));
    EXPECT_TRUE(WaylandTool::installed("cat"));
}

// The typist hands wtype the text on standard input after "-", the only way it reads no character
// of the text as an option, and the paste chord as Control held around V.
TEST(WaylandTool, TheVirtualKeyboardTypesTheTextFromStandardInput) {
    const fs::path folder = fs::temp_directory_path() / ("orvel-typist-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const fs::path tool = folder / "wtype";
    {
        std::ofstream script(tool);
        script << "#!/bin/sh\nprintf '%s|' \"$@\" >>" << (folder / "args").string() << "\necho >>"
               << (folder / "args").string() << "\ncat >>" << (folder / "typed").string() << "\n";
    }
    fs::permissions(tool, fs::perms::owner_all);
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const std::string before = display ? display : "";
    ::setenv("WAYLAND_DISPLAY", "wayland-orvel-test", 1);

    runtime::ManualExecutor main;
    VirtualKeyboardTypist typist(
        main, [](std::function<void()> work) { work(); }, tool.string());
    EXPECT_TRUE(typist.available());
    EXPECT_EQ(typist.roadName(), "virtual keyboard");
    std::vector<bool> sent;
    typist.typeText("-k Return -- hello", [&](bool ok) { sent.push_back(ok); });
    typist.sendPasteChord([&](bool ok) { sent.push_back(ok); });
    main.runUntilIdle();
    EXPECT_EQ(sent, (std::vector<bool>{true, true}));
    std::ifstream args(folder / "args");
    std::string typing, chord;
    std::getline(args, typing);
    std::getline(args, chord);
    EXPECT_EQ(typing, "-p|F13|-|");
    EXPECT_EQ(chord, "-M|ctrl|-k|v|-m|ctrl|");
    std::ifstream typed(folder / "typed");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(typed), {}), "-k Return -- hello");

    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(typist.available()) << "no Wayland display: no road";
    if (!before.empty()) ::setenv("WAYLAND_DISPLAY", before.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvel::delivery
