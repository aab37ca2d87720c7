// What a screen read asks of the desktop: may this process read other windows, which window has the
// focus, which windows are on screen, and what text one of them shows. The system form reads X11 and
// recognises text with Tesseract; tests hand in fixed windows and lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/result.h"

namespace orvel::screenreading {

// A rectangle in screen points, origin at the top left of the screen.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct FrontmostFocus {
    std::int32_t processID = 0;
    std::optional<std::string> windowTitle;
    std::optional<ScreenRect> windowFrame;
    bool operator==(const FrontmostFocus&) const = default;
};

struct ScreenWindow {
    std::uint32_t windowID = 0;
    std::optional<std::int32_t> ownerProcessID;
    std::optional<std::string> ownerName;
    std::optional<std::string> title;
    int layer = 0;  // 0 holds ordinary application windows
    bool isOnScreen = true;
    ScreenRect frame;
    bool operator==(const ScreenWindow&) const = default;
};

struct ScreenReadError {
    enum class Kind { windowListFailed, windowUnavailable, captureFailed, skipped };
    Kind kind;
    std::string message;
};

template <class T>
using ScreenResult = runtime::Result<T, ScreenReadError>;

class ScreenContextEnvironment {
public:
    virtual ~ScreenContextEnvironment() = default;
    virtual bool hasScreenRecordingAccess() const = 0;
    virtual std::optional<FrontmostFocus> frontmostFocus() const = 0;
    // Blocking reads; called off the main executor, from any thread.
    virtual ScreenResult<std::vector<ScreenWindow>> onScreenWindows() = 0;
    virtual ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow& window) = 0;
};

}  // namespace orvel::screenreading
