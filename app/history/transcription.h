// One dictation as a row of the history store: the text as recognised and as polished, its timing,
// the bias prompt it was recognised with, its kept recording and the text that finally stayed.
#pragma once

#include <optional>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/random_id.h"

namespace orvel::history {

inline constexpr const char* kStatusCompleted = "completed";
inline constexpr const char* kStatusFailed = "failed";
// Transcribed, from a capture that ended before the key was let go: only what was heard until then.
inline constexpr const char* kStatusCaptureEndedEarly = "captureEndedEarly";
// Delivered into a password field: the row keeps no text and no recording, only that it happened.
inline constexpr const char* kStatusPasswordField = "passwordField";

struct Transcription {
    // What the caller names when it creates a row; everything else starts absent.
    struct Init {
        std::string text;
        double duration = 0;
        std::optional<std::string> enhancedText;
        std::optional<std::string> audioFileURL;
        std::optional<std::string> transcriptionModelName;
        std::optional<std::string> aiEnhancementModelName;
        std::optional<std::string> promptName;
        std::optional<double> transcriptionDuration;
        std::optional<double> enhancementDuration;
        std::optional<std::string> aiRequestSystemMessage;
        std::optional<std::string> aiRequestUserMessage;
        std::optional<std::string> modeName;
        std::optional<std::string> modeEmoji;
        std::optional<std::string> transcriptionStatus;
    };

    // A fresh random `id` and `timestamp` = now.
    static Transcription make(Init init, runtime::WallTime now);

    std::optional<runtime::Uuid> id;
    std::string text;
    std::optional<std::string> enhancedText;
    runtime::WallTime timestamp;
    double duration = 0;                      // seconds of audio
    std::optional<std::string> audioFileURL;  // absolute file URL of the kept recording
    std::optional<std::string> transcriptionModelName;
    std::optional<std::string> aiEnhancementModelName;
    std::optional<std::string> promptName;
    std::optional<double> transcriptionDuration;  // seconds
    std::optional<double> enhancementDuration;    // seconds
    std::optional<std::string> aiRequestSystemMessage;
    std::optional<std::string> aiRequestUserMessage;
    std::optional<std::string> dynamicContextComposed;
    std::optional<std::string> finalDeliveredText;
    std::optional<std::string> modeName;             // earlier stored as powerModeName
    std::optional<std::string> modeEmoji;            // earlier stored as powerModeEmoji
    std::optional<std::string> transcriptionStatus;  // "completed", "failed", "captureEndedEarly", "passwordField";
                                                     // absent reads as completed

    bool operator==(const Transcription&) const = default;
};

// Stored dates are seconds since 2001-01-01 00:00:00 UTC.
struct StoreTime {
    static constexpr double kReferenceDateOffsetSeconds = 978307200.0;
    static double referenceSeconds(runtime::WallTime time);
    static runtime::WallTime fromReferenceSeconds(double seconds);
};

}  // namespace orvel::history
