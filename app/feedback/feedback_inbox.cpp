// The spoken-feedback inbox file; see feedback_inbox.h.
#include "app/feedback/feedback_inbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"

namespace orvel::feedback {

namespace fs = std::filesystem;

namespace {
// Built on first use, so it does not depend on the order in which static objects are set up.
const runtime::Logger& log() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "feedback");
    return logger;
}
}  // namespace

fs::path FeedbackInboxWriter::inboxURL(const fs::path& dataFolder) { return dataFolder / kFileName; }

// A note that is blank after trimming counts as saved, and neither folder nor file is made for it.
// Otherwise one section is added: an empty line, a heading with time and application, then the
// text.
bool FeedbackInboxWriter::append(const std::string& raw, const std::optional<std::string>& app, runtime::WallTime at,
                                 const fs::path& file) {
    const std::string text = text::trim(raw);
    if (text.empty()) return true;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    const auto n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
    const std::string section = "\n## " + std::string(stamp, n) + " \u00b7 " + app.value_or("?") + "\n" + text + "\n";
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        log().error("Could not reach the feedback inbox directory: " + ec.message());
        return false;
    }
    // The notes are the user's own words: the file is readable by the user only.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool created = fd >= 0;
    if (!created) {
        // O_EXCL makes the first open succeed only if this call creates the file. EEXIST is thus
        // the usual case from the second note on; any other error ends the attempt.
        if (errno != EEXIST) return false;
        // O_APPEND puts each write at the current end, even if another process has added to the
        // file meanwhile.
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            log().error("Could not open the feedback inbox for appending");
            return false;
        }
    }
    std::size_t done = 0;
    // write may take only part of the data or be interrupted by a signal, so it is repeated from
    // `done` until the section is out.
    while (done < section.size()) {
        const ssize_t w = ::write(fd, section.data() + done, section.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (!created) log().error(std::string("Could not append to the feedback inbox: ") + std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    return true;
}

// With no function for the application in front, the heading shows "?".
bool FeedbackInbox::record(const std::string& text) {
    return FeedbackInboxWriter::append(text, frontmost_ ? frontmost_() : std::nullopt, clock_->now(), file_);
}

}  // namespace orvel::feedback
