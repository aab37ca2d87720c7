// Spoken feedback notes, appended to "feedback-inbox.md" in the data folder with the local time and
// the name of the application in front. The application never reads the file back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/clock.h"

namespace orvel::feedback {

class FeedbackNoteRecording {
public:
    virtual ~FeedbackNoteRecording() = default;
    // True when the note was saved (or there was nothing to save).
    virtual bool record(const std::string& text) = 0;
};

struct FeedbackInboxWriter {
    static constexpr const char* kFileName = "feedback-inbox.md";
    // The inbox in the application's data folder, which the root hands in.
    static std::filesystem::path inboxURL(const std::filesystem::path& dataFolder);
    static bool append(const std::string& text, const std::optional<std::string>& app, runtime::WallTime at,
                       const std::filesystem::path& file);
};

class FeedbackInbox final : public FeedbackNoteRecording {
public:
    using FrontmostAppName = std::function<std::optional<std::string>()>;
    FeedbackInbox(FrontmostAppName frontmost, std::filesystem::path file,
                  std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared())
        : frontmost_(std::move(frontmost)), clock_(std::move(clock)), file_(std::move(file)) {}
    bool record(const std::string& text) override;

private:
    FrontmostAppName frontmost_;
    std::shared_ptr<const runtime::Clock> clock_;
    std::filesystem::path file_;
};

}  // namespace orvel::feedback
