// The watch that stamps the user's key presses and clicks, for the delivery's "has the user acted
// since the paste" question; the application's own synthetic keystrokes do not count.
#pragma once

#include <functional>
#include <memory>

namespace orvel::audio {

// Global key presses and left/right clicks of the session; `synthetic` marks the keys this
// application posted itself (through XTest, noted in OwnSyntheticKeys).
class GlobalInputEvents {
public:
    virtual ~GlobalInputEvents() = default;
    virtual bool start(std::function<void(bool synthetic)> onEvent) = 0;
    virtual void stop() = 0;
};

class UserInputMonitor {
public:
    // `recordInput` stamps the user's latest input (the delivery's user-input watch); it runs on
    // the event source's thread and must take its own lock.
    UserInputMonitor(std::function<std::unique_ptr<GlobalInputEvents>()> makeEvents, std::function<void()> recordInput);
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

}  // namespace orvel::audio
