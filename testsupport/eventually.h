// Waiting for a state, not a moment: polls a condition until it holds or a limit passes, every
// `poll` (a cheap condition, such as whether a process has ended, may be asked more often).
// Header-only and free of the desktop, so unit tests share it with the desktop harness.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvel::testsupport {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(poll);
    }
    return condition();
}

}  // namespace orvel::testsupport
