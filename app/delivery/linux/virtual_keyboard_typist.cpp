#include "app/delivery/linux/virtual_keyboard_typist.h"

#include <algorithm>
#include <cstdlib>

#include "app/delivery/linux/wayland_tool.h"
#include "app/runtime/executor.h"

namespace orvel::delivery {

namespace {

// wtype types about 230 characters a second; a stalled compositor must not hold the typist forever.
constexpr std::chrono::milliseconds kTypingBaseLimit{5000};
constexpr std::chrono::milliseconds kTypingLimitPerByte{20};

}  // namespace

VirtualKeyboardTypist::VirtualKeyboardTypist(runtime::Executor& mainExecutor, runtime::BackgroundRunner background,
                                             std::string program)
    : main_(mainExecutor), background_(std::move(background)), program_(std::move(program)) {}

std::string VirtualKeyboardTypist::roadName() const { return "virtual keyboard"; }

bool VirtualKeyboardTypist::available() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display && WaylandTool::installed(program_);
}

std::vector<std::string> VirtualKeyboardTypist::typingArguments(const std::string& program) {
    // wtype gives the keys it types codes from 1 up in the order it meets them, and code 1 is
    // Escape's: Chromium drops the character sent on it when that is a space. A release of a key
    // no window acts on takes code 1 first. "-" reads the text from standard input.
    return {program, "-p", "F13", "-"};
}

std::vector<std::string> VirtualKeyboardTypist::chordArguments(const std::string& program) {
    return {program, "-M", "ctrl", "-k", "v", "-m", "ctrl"};
}

void VirtualKeyboardTypist::typeText(const std::string& text, std::function<void(bool sent)> done) {
    if (text.empty()) {
        main_.post([done] { done(true); });
        return;
    }
    run(typingArguments(program_), text, std::move(done));
}

void VirtualKeyboardTypist::sendPasteChord(std::function<void(bool sent)> done) {
    run(chordArguments(program_), {}, std::move(done));
}

void VirtualKeyboardTypist::run(std::vector<std::string> argv, std::string input, std::function<void(bool)> done) {
    const auto limit = kTypingBaseLimit + kTypingLimitPerByte * static_cast<long>(input.size());
    runtime::Executor* main = &main_;
    background_([main, argv = std::move(argv), input = std::move(input), limit, done = std::move(done)] {
        const auto ran = WaylandTool::run(argv, input, false, limit);
        const bool sent = ran && ran->exitCode == 0;
        main->post([done, sent] { done(sent); });
    });
}

}  // namespace orvel::delivery
