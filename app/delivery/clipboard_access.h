// Tests and summaries of the clipboard used by the hand-back: whether it holds anything readable,
// whether all it holds is blank, its shape, a sorted summary of its types, and the log line of a
// whole-dictation paste.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/delivery/pasteboard.h"

namespace orvel::delivery {

struct ClipboardAccess {
    // How the system lets the application read the board. Only `allow` lets the checks read it;
    // X11 has no such gate, so the system board always answers `allow`.
    enum class Behavior { allow, ask, deny, standard, unknown };
    static const char* name(Behavior behavior);

    struct Shape {
        std::size_t items = 0;
        std::size_t types = 0;
        std::size_t bytes = 0;
        bool operator==(const Shape&) const = default;
    };
    struct LiveShape {
        std::size_t items = 0;
        std::size_t types = 0;
        bool operator==(const LiveShape&) const = default;
    };

    static bool hasReadableData(const Pasteboard& board);
    static bool hasOnlyBlankReadableData(const Pasteboard& board);
    // The text of one datum by its type, for the blank test; none for unknown types, failed
    // decoding, or rich text that embeds an attachment (a picture).
    static std::optional<std::string> placeholderText(const Bytes& data, const std::string& type);

    static Shape shape(const CapturedItems& items);
    static LiveShape liveShape(const Pasteboard& board);
    static std::string typeSummary(const CapturedItems& items);
    static std::string liveTypeSummary(const Pasteboard& board);
    static void writeBack(const CapturedItems& items, Pasteboard& board);

    static std::string wholeDictationLogLine(const std::optional<LiveShape>& shape, Behavior behavior,
                                             bool restoreEnabled, std::optional<bool> override);
};

}  // namespace orvel::delivery
