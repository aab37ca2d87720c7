// The last polish request and the text it produced, parked so the history writer can attach the
// exact chat request to the row whose polished text it produced. Only the latest request is held. The
// application keeps one, which its polish pipeline records into and its history writers read.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orvel::history {

class PolishRequestLog {
public:
    struct Entry {
        std::string systemMessage;
        std::string userMessage;
        std::optional<std::string> result;
        bool operator==(const Entry&) const = default;
    };

    // A new request replaces the previous one, result and all.
    void record(const std::string& systemMessage, const std::string& userMessage);
    // Notes what the current request produced; nothing happens without a request.
    void attach(const std::string& result);
    // A copy of the entry when its result equals `text` exactly; reading never consumes it.
    std::optional<Entry> request(const std::string& producing) const;

private:
    mutable std::mutex lock_;
    std::optional<Entry> entry_;
};

}  // namespace orvel::history
