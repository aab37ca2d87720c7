#include "app/delivery/linux/data_control_clipboard.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/delivery/linux/internal/clipboard_types.h"
#include "app/delivery/linux/wayland_tool.h"
#include "app/runtime/desktop_session.h"
#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace {

constexpr std::chrono::milliseconds kToolLimit{3000};
using clipboard_types::isTextForm;
using clipboard_types::kTextType;
using clipboard_types::wellFormedType;

}  // namespace

DataControlClipboard::DataControlClipboard(std::string copyProgram, std::string pasteProgram)
    : copy_(std::move(copyProgram)), paste_(std::move(pasteProgram)) {}

bool DataControlClipboard::available() {
    return runtime::DesktopSession::current().wayland() && WaylandTool::installed(copy_) &&
           WaylandTool::installed(paste_);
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
    const auto ran = WaylandTool::run({copy_, "--type", kTextType}, text, false, kToolLimit);
    return ran && ran->exitCode == 0;
}

std::optional<std::string> DataControlClipboard::bytesOf(const std::string& type) {
    const auto ran = WaylandTool::run({paste_, "--no-newline", "--type", type}, {}, true, kToolLimit, kKeptBytesLimit);
    if (!ran || ran->exitCode != 0) return std::nullopt;
    return ran->output;
}

std::optional<WaylandClipboard::Copy> DataControlClipboard::keep() {
    bool outlived = false;
    const auto listed = WaylandTool::run({paste_, "--list-types"}, {}, true, kToolLimit,
                                         std::numeric_limits<std::size_t>::max(), &outlived);
    // KWin 5.27 leaves an empty selection unanswered: the list is the compositor's own answer, which
    // waits on no other application, so a list that never came is nothing copied.
    if (!listed && outlived && runtime::DesktopSession::current().kde()) return Copy{};
    if (!listed) return std::nullopt;
    // Non-zero: nothing is copied.
    if (listed->exitCode != 0) return Copy{};
    std::vector<std::string> offered;
    bool garbled = false;
    std::size_t from = 0;
    while (from < listed->output.size()) {
        const auto to = std::min(listed->output.find('\n', from), listed->output.size());
        std::string type = listed->output.substr(from, to - from);
        from = to + 1;
        if (type.empty()) continue;
        garbled = garbled || !wellFormedType(type);
        offered.push_back(std::move(type));
    }
    // KWin lists a text copied without a type (wl-copy's own guess) as one garbled type: what reads
    // as text is kept as text; a picture, never valid UTF-8, cannot be kept.
    if (garbled) {
        auto copied = readText();
        if (!copied) return std::nullopt;
        return Copy{kTextType, std::move(*copied), {}};
    }
    if (offered.empty()) return Copy{};
    std::vector<std::string> own;
    std::optional<std::string> textForm;
    for (const auto& type : offered) {
        if (!isTextForm(type))
            own.push_back(type);
        else if (!textForm)
            textForm = type;
    }
    // Two kinds of copy side by side (a page's rich text and its plain text) cannot be offered again
    // together by wl-copy.
    if (own.size() > 1) return std::nullopt;
    if (own.empty()) {
        auto bytes = bytesOf(*textForm);
        if (!bytes) return std::nullopt;
        // Offered again under the type it was copied as: wl-copy adds the usual text forms beside
        // it, so the list comes back as it was, with no form twice.
        return Copy{*textForm, std::move(*bytes), {}};
    }
    auto bytes = bytesOf(own.front());
    if (!bytes) return std::nullopt;
    // Rich text with its plain-text forms: kept only where they are the same bytes, as wl-copy
    // offers them again.
    if (textForm) {
        const auto plain = bytesOf(*textForm);
        if (!plain || *plain != *bytes || own.front().rfind("text/", 0) != 0) return std::nullopt;
    }
    return Copy{own.front(), std::move(*bytes), {}};
}

bool DataControlClipboard::offerAgain(const Copy& copy) {
    // Nothing copied comes back as an empty text, not an emptied selection (see writeText).
    const std::string type = copy.type.empty() ? kTextType : copy.type;
    const auto ran = WaylandTool::run({copy_, "--type", type}, copy.bytes, false, kToolLimit);
    if (!ran || ran->exitCode != 0) return false;
    return bytesOf(type) == copy.bytes;
}

}  // namespace orvel::delivery
