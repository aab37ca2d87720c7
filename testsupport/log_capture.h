// Collects the application log lines and the delivery-log lines a test causes, from the capture's
// making to its end. The logs have one sink each per process, so one capture lives at a time.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"

namespace orvel::testsupport {

class LogCapture {
public:
    LogCapture() {
        runtime::Logger::captureInto([this](const runtime::Logger::LoggedLine& line) {
            std::lock_guard lock(mutex_);
            logged_.push_back(line);
        });
        runtime::DeliveryLog::captureInto([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }
    ~LogCapture() {
        runtime::Logger::captureInto(nullptr);
        runtime::DeliveryLog::captureInto(nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The application log's messages, of every category or of `category` alone.
    std::vector<std::string> lines(const std::string& category = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> messages;
        for (const auto& line : logged_)
            if (category.empty() || line.category == category) messages.push_back(line.message);
        return messages;
    }
    // The application log's lines whole (level, subsystem, category), of every category or of one.
    std::vector<runtime::Logger::LoggedLine> logged(const std::string& category = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<runtime::Logger::LoggedLine> lines;
        for (const auto& line : logged_)
            if (category.empty() || line.category == category) lines.push_back(line);
        return lines;
    }
    // The delivery log's lines.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Forgets what was captured so far; the capture goes on.
    void clear() {
        std::lock_guard lock(mutex_);
        logged_.clear();
        events_.clear();
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<runtime::Logger::LoggedLine> logged_;
    std::vector<std::string> events_;
};

}  // namespace orvel::testsupport
