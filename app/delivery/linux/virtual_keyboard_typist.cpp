/*
 * Types text and the paste chord into the focused Wayland window by running an external tool, and
 * asks sway which window has the focus. Both typing calls build an argument vector and pass it to
 * run, which works through the background runner and posts the outcome back to the main executor.
 * The sway functions run swaymsg and walk the JSON tree it prints. They keep nothing between
 * calls, so each call asks anew and holds its caller until swaymsg answers or its limit passes.
 */
#include "app/delivery/linux/virtual_keyboard_typist.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/delivery/linux/wayland_tool.h"
#include "app/runtime/executor.h"
#include "app/runtime/desktop_session.h"

namespace orvel::delivery {

namespace {

// wtype types about 230 characters a second; a stalled compositor must not hold the typist forever.
constexpr std::chrono::milliseconds kTypingBaseLimit{5000};
// Added to the base for each byte of input: a text of 1000 bytes gets 5000 + 20 * 1000 = 25000 ms,
// and the paste chord, with no input, just the base.
constexpr std::chrono::milliseconds kTypingLimitPerByte{20};
constexpr std::chrono::milliseconds kSwayTreeLimit{2000};

}  // namespace

VirtualKeyboardTypist::VirtualKeyboardTypist(runtime::Executor& mainExecutor, runtime::BackgroundRunner background,
                                             std::string program, std::function<bool()> windowHasKeyboard)
    : main_(mainExecutor),
      background_(std::move(background)),
      program_(std::move(program)),
      windowHasKeyboard_(std::move(windowHasKeyboard)) {}

std::string VirtualKeyboardTypist::roadName() const { return "virtual keyboard"; }

bool VirtualKeyboardTypist::available() {
    // The focus question comes last because it may run a tool of its own; without a callback the
    // window is taken to have the focus.
    if (!runtime::DesktopSession::current().wayland() || !WaylandTool::installed(program_)) return false;
    return !windowHasKeyboard_ || windowHasKeyboard_();
}

std::vector<std::string> VirtualKeyboardTypist::typingArguments(const std::string& program) {
    // wtype gives the keys it types codes from 1 up in the order it meets them, and code 1 is
    // Escape's: Chromium drops the character sent on it when that is a space. A release of a key
    // no window acts on takes code 1 first. "-" reads the text from standard input.
    return {program, "-p", "F13", "-"};
}

std::vector<std::string> VirtualKeyboardTypist::chordArguments(const std::string& program) {
    // The order makes the chord: Control goes down, v is typed, Control comes up. With the release
    // any earlier, v would arrive bare.
    return {program, "-M", "ctrl", "-k", "v", "-m", "ctrl"};
}

void VirtualKeyboardTypist::typeText(const std::string& text, std::function<void(bool sent)> done) {
    if (text.empty()) {
        // Posted rather than called here, so the caller hears an empty text's answer by the same
        // way as a typed one.
        main_.post([done] { done(true); });
        return;
    }
    run(typingArguments(program_), text, std::move(done));
}

void VirtualKeyboardTypist::sendPasteChord(std::function<void(bool sent)> done) {
    run(chordArguments(program_), {}, std::move(done));
}

void VirtualKeyboardTypist::run(std::vector<std::string> argv, std::string input, std::function<void(bool)> done) {
    // Worked out before input is moved into the job below, which would leave its size unreliable.
    const auto limit = kTypingBaseLimit + kTypingLimitPerByte * static_cast<long>(input.size());
    // The job takes this pointer and its own copies, not the typist, which may be gone before the
    // tool ends. The executor must outlive the job.
    runtime::Executor* main = &main_;
    background_([main, argv = std::move(argv), input = std::move(input), limit, done = std::move(done)] {
        const auto ran = WaylandTool::run(argv, input, false, limit);
        // A tool that did not start, ran past its limit or died by a signal gives no result, and
        // counts as not sent just like a nonzero exit.
        const bool sent = ran && ran->exitCode == 0;
        main->post([done, sent] { done(sent); });
    });
}

bool swayHasFocusedWindow() {
    const auto ran = WaylandTool::run({"swaymsg", "--raw", "--type", "get_tree"}, {}, true, kSwayTreeLimit);
    // No answer from swaymsg counts as a focused window, so a failed query does not keep the
    // typist from typing.
    if (!ran || ran->exitCode != 0) return true;
    const auto tree = nlohmann::json::parse(ran->output, nullptr, false);
    if (tree.is_discarded()) return true;
    // The focused node: a window ("con", "floating_con") or, with none, its workspace or output.
    std::vector<const nlohmann::json*> nodes{&tree};
    // The stack holds pointers into tree, which must stay alive and unchanged during the walk. The
    // first focused node found decides.
    while (!nodes.empty()) {
        const auto* node = nodes.back();
        nodes.pop_back();
        if (!node->is_object()) continue;
        if (node->value("focused", false)) {
            const auto type = node->value("type", std::string());
            return type == "con" || type == "floating_con";
        }
        for (const char* list : {"nodes", "floating_nodes"})
            if (const auto it = node->find(list); it != node->end() && it->is_array())
                for (const auto& child : *it) nodes.push_back(&child);
    }
    // The tree was read and nothing in it is focused: a real no, unlike the failures above.
    return false;
}

namespace {

// The focused window of sway's tree; none without one, or where sway does not answer.
std::optional<nlohmann::json> swayFocusedWindow() {
    const auto ran = WaylandTool::run({"swaymsg", "--raw", "--type", "get_tree"}, {}, true, kSwayTreeLimit);
    if (!ran || ran->exitCode != 0) return std::nullopt;
    const auto tree = nlohmann::json::parse(ran->output, nullptr, false);
    // Here a failure gives none instead of a yes, since the callers need the window's own data.
    if (tree.is_discarded()) return std::nullopt;
    std::vector<const nlohmann::json*> nodes{&tree};
    while (!nodes.empty()) {
        const auto* node = nodes.back();
        nodes.pop_back();
        if (!node->is_object()) continue;
        if (node->value("focused", false)) {
            const auto type = node->value("type", std::string());
            if (type != "con" && type != "floating_con") return std::nullopt;
            // Returned as a copy, because the tree that node points into ends with this function.
            return *node;
        }
        for (const char* list : {"nodes", "floating_nodes"})
            if (const auto it = node->find(list); it != node->end() && it->is_array())
                for (const auto& child : *it) nodes.push_back(&child);
    }
    return std::nullopt;
}

std::optional<std::int64_t> positiveNumber(const nlohmann::json& node, const char* name) {
    const auto it = node.find(name);
    // The type is checked before the value is read, so a missing, null, text, zero or negative
    // field gives none instead of an exception.
    if (it == node.end() || !it->is_number_integer() || it->get<std::int64_t>() <= 0) return std::nullopt;
    return it->get<std::int64_t>();
}

}  // namespace

std::optional<std::int32_t> swayFocusedWindowProcess() {
    const auto window = swayFocusedWindow();
    const auto pid = window ? positiveNumber(*window, "pid") : std::nullopt;
    return pid ? std::optional<std::int32_t>(static_cast<std::int32_t>(*pid)) : std::nullopt;
}

std::optional<std::int64_t> swayFocusedWindowId() {
    const auto window = swayFocusedWindow();
    return window ? positiveNumber(*window, "id") : std::nullopt;
}

}  // namespace orvel::delivery
