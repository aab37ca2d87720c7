// Per field identity, the character counts of its last reads, kept for the tail editor's log
// lines: a field that shrank under a streamed dictation, and what a refused edit's field looked
// like before. One per tail editor, guarded by a lock as reads may be noted from another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/delivery/delivery_desktop.h"

namespace orvel::taileditor {

// One field's character counts (-1: unreadable), oldest first.
struct FieldLengthTrend {
    int capacity = 5;
    std::vector<int> lengths;
    void record(int length);
    std::string trendLine() const;
    bool operator==(const FieldLengthTrend&) const = default;
};

class FieldTrends {
public:
    // The trends kept, at most this many identities (the least recently read goes first).
    static constexpr std::size_t kTrackedFields = 64;

    // The read recorded; the length the field had before it, if any, and the trend now.
    std::pair<std::optional<int>, FieldLengthTrend> record(const std::string& identity, int length);
    std::optional<FieldLengthTrend> trend(const std::string& identity) const;
    // The field's identity, its trend and its character count now, for a log line.
    std::string logLine(const delivery::ElementRef& element, const std::string& value) const;

private:
    struct Entry {
        FieldLengthTrend trend;
        std::uint64_t lastUse = 0;
    };
    mutable std::mutex lock_;
    std::map<std::string, Entry> trends_;
    std::uint64_t useCounter_ = 0;
};

}  // namespace orvel::taileditor
