// How long the whole login session has gone without user input (for the update prompts), and the
// watch that stamps the user's key presses and clicks in other applications.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace orvel {

struct SystemInputIdle {
    // Seconds since the session's last input; none when the display cannot tell.
    using Probe = std::function<std::optional<double>()>;
    // The X server's idle time (XScreenSaver), over its own connection.
    static Probe liveProbe();
    // Positive infinity when nothing can tell.
    static double seconds(const Probe& probe = liveProbe());
};

// Global key presses and left/right clicks of the session; `synthetic` marks events made by
// XTest, which is how this application posts its own keystrokes.
class GlobalInputEvents {
public:
    virtual ~GlobalInputEvents() = default;
    virtual bool start(std::function<void(bool synthetic)> onEvent) = 0;
    virtual void stop() = 0;
    // The X server's input events (XInput 2 raw events), watched on a thread of its own.
    static std::unique_ptr<GlobalInputEvents> makeLive();
};

class UserInputMonitor {
public:
    // `recordInput` stamps the user's latest input (the delivery's user-input watch); it runs on
    // the event source's thread and must take its own lock.
    UserInputMonitor(std::function<std::unique_ptr<GlobalInputEvents>()> makeEvents,
                     std::function<void()> recordInput);
    ~UserInputMonitor() { stop(); }
    // Installs the monitor, replacing any earlier one.
    void start();
    void stop();
    bool isInstalled() const { return monitor_ != nullptr; }

private:
    std::function<std::unique_ptr<GlobalInputEvents>()> makeEvents_;
    std::function<void()> recordInput_;
    std::unique_ptr<GlobalInputEvents> monitor_;
};

}  // namespace orvel
