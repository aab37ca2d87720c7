// The delivery log: one plain line per decision that matters for support, in
// "<logs folder>/orvel-delivery.log": an ISO 8601 UTC stamp with milliseconds, a blank, the text.
// DeliveryLog::logDelivery is its one writer; DeliveryLogRotation keeps it to the last day.
// The file holds dictated text, so it is created readable by the user only (0600).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/clock.h"

namespace orvel::runtime {

struct DeliveryLogRotation {
    static constexpr double kMinimumTrimInterval = 600.0;  // seconds
    static constexpr double kRetention = 86400.0;          // seconds
    static constexpr const char* kSiblingSuffix = ".trimming";

    // Rewrites the file to the lines of the last day, at most once per 600 s. Never fails outwards.
    static void trimIfNeeded(const std::filesystem::path& at, WallTime now, std::optional<WallTime>& lastTrim);
    // The text to keep: from the first line stamped at or after now - retention, to the end.
    static std::string retained(std::string_view text, WallTime now, double retentionSeconds);
    // "2026-12-15T08:04:30.123Z" form, UTC.
    static std::string isoStamp(WallTime time);
    static std::optional<WallTime> parseIsoStamp(std::string_view stamp);
};

class DeliveryLog {
public:
    // Appends one line. Thread-safe (one lock around trim and append); never reports failure.
    // Writes nothing until the program's entry has named the file (writeTo): a process that names
    // none, such as a test, leaves every log alone.
    static void logDelivery(std::string_view text);
    // The user's delivery log: "<logs folder>/orvel-delivery.log".
    static std::filesystem::path logFileURL();

    // Where this process's lines go: the application and the review commands name the user's log
    // (logFileURL()); none stops the writing. `clock` stamps the lines and times the trim (none: the
    // system clock).
    static void writeTo(std::optional<std::filesystem::path> file, const Clock* clock = nullptr);
    // Each line's text, without its stamp, goes to `sink` instead of the file; nullptr ends that.
    static void captureInto(std::function<void(const std::string&)> sink);
};

// The event-logging interface handed to components that report to the delivery log.
using DeliveryLogWriter = std::function<void(const std::string&)>;
inline DeliveryLogWriter systemDeliveryLogWriter() {
    return [](const std::string& line) { DeliveryLog::logDelivery(line); };
}

}  // namespace orvel::runtime
