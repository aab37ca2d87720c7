#include "app/delivery/linux/data_control_clipboard.h"

#include <cstdlib>

#include "app/delivery/linux/wayland_tool.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

constexpr std::chrono::milliseconds kToolLimit{3000};

}  // namespace

DataControlClipboard::DataControlClipboard(std::string copyProgram, std::string pasteProgram)
    : copy_(std::move(copyProgram)), paste_(std::move(pasteProgram)) {}

bool DataControlClipboard::available() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display && WaylandTool::installed(copy_) && WaylandTool::installed(paste_);
}

std::optional<std::string> DataControlClipboard::readText() {
    // No type asked for: KWin's data-control lists the offered types garbled, so no named type
    // matches there; wl-paste picks the text itself. An empty clipboard exits non-zero; what is not
    // UTF-8 is no text.
    const auto ran = WaylandTool::run({paste_, "--no-newline"}, {}, true, kToolLimit);
    if (!ran || ran->exitCode != 0 || !text::isValidUtf8(ran->output)) return std::nullopt;
    return ran->output;
}

bool DataControlClipboard::writeText(const std::string& text) {
    // wl-copy leaves a server of its own offering the text until another copy replaces it, so the
    // text stays on the clipboard after this process has gone.
    const auto ran = WaylandTool::run({copy_, "--type", "text/plain;charset=utf-8"}, text, false, kToolLimit);
    return ran && ran->exitCode == 0;
}

}  // namespace orvel::delivery
