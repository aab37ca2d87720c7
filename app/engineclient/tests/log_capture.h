// Collects the application log lines and delivery-log lines a test causes.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"

namespace orvel::engineclient::testing {

// The callbacks hold a raw this, so the object must stay at one address until its destructor
// unhooks them; the mutex member already rules out copying and moving.
class LogCapture {
public:
    LogCapture() {
        runtime::Logger::captureInto([this](const runtime::Logger::LoggedLine& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line.message);
        });
        runtime::DeliveryLog::captureInto([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }
    // Both hooks are cleared in the destructor body, before the vectors they append to are
    // destroyed.
    ~LogCapture() {
        runtime::Logger::captureInto(nullptr);
        runtime::DeliveryLog::captureInto(nullptr);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches a whole message, not a part of one, and searches a copy so the lock is released
    // before the scan.
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> events_;
};

}  // namespace orvel::engineclient::testing
