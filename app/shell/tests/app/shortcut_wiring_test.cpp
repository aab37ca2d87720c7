// The shortcuts the root starts at launch, on a fake keyboard: each key reaches its own command.
#include <gtest/gtest.h>

#include "app/dictation/tests/fake_keyboard.h"
#include "app/shell/wiring/wire_shortcuts.h"

namespace orvel::shell {
namespace {

// Drives two double taps and an Escape press through a fake keyboard into the wired shortcuts,
// with time moved by hand on the executor. Each callback adds a name to one shared list, so a
// single comparison catches a wrong command, a repeated one and a wrong order.
constexpr std::uint16_t kRightShift = 60, kRightControl = 62, kEscape = 53;
constexpr std::uint64_t kRightShiftBit = 0x4, kRightControlBit = 0x2000;

TEST(ShortcutWiringTest, EachShortcutReachesItsOwnCommand) {
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    defaults.set("retryTranscriptionShortcutEnabled", true);
    auto keyboard = std::make_shared<dictation::testing::FakeKeyboard>();
    auto wiring = ShortcutWiring::make(keyboard, defaults, main);
    std::vector<std::string> commands;
    wiring.startTaps({[&] { commands.push_back("pasteLast"); }, [&] { commands.push_back("retry"); }});
    wiring.startEscapeMonitor([&] { commands.push_back("escape"); });

    // Presses fall at 0 and 0.2 s and releases at 0.1 and 0.3 s. The extra second afterwards keeps
    // this gesture's taps from being counted with the next key's.
    auto doubleTap = [&](std::uint16_t code, std::uint64_t bit) {
        for (int i = 0; i < 2; ++i) {
            keyboard->flags(code, bit);
            main.advance(runtime::Seconds(0.1));
            keyboard->flags(code, 0);
            main.advance(runtime::Seconds(0.1));
        }
        main.advance(runtime::Seconds(1));
    };
    doubleTap(kRightShift, kRightShiftBit);
    keyboard->key(kEscape, true);
    doubleTap(kRightControl, kRightControlBit);
    EXPECT_EQ(commands, (std::vector<std::string>{"pasteLast", "escape", "retry"}));
}

}  // namespace
}  // namespace orvel::shell
