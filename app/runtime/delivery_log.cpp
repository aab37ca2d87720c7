// The delivery log's one writer and its trimming to the last day.
#include "app/runtime/delivery_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/runtime/app_support_location.h"
#include "app/runtime/never_destroyed.h"

namespace orvel::runtime {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDeliveryLogName = "orvel-delivery.log";
constexpr mode_t kLogFileMode = 0600;

// Days since 1970-01-01 for a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day falls at the end of its year. 1970-01-01 becomes
    // year 1969, day 306: era 4, year 369 of the era, day 135080 of the era, and 4 * 146097 +
    // 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round down for negative years; C++ division
    // truncates toward zero.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table; parseIsoStamp tests that range first in the same
// condition.
unsigned daysInMonth(int year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Reads exactly count digits and moves at past them. On failure at stays put, though value may
// hold a partial number.
bool readDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// Decodes each sequence rather than only checking byte shapes, so overlong forms, surrogates and
// values above 0x10FFFF are refused. E2 82 AC gives 0x20AC and passes; C0 80 gives 0, below the
// two-byte minimum of 0x80, and fails.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// A line without a blank, or whose first word does not parse, has no stamp, such as the later
// lines of a text with line feeds in it.
std::optional<WallTime> stampOfLine(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    return DeliveryLogRotation::parseIsoStamp(line.substr(0, blank));
}

// write may take only part of the bytes, so the loop goes on from done; an interrupted call is
// repeated and any other failure ends it.
bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

struct WriterState {
    // One lock around trim and append: lines never interleave and the last-trim time is never
    // read and written by two callers at once.
    std::mutex mutex;
    std::optional<WallTime> lastTrim;
    // While set, lines go here and neither the file nor the trim is touched.
    std::function<void(const std::string&)> capture;
    std::optional<fs::path> file;  // none until the program's entry names one
    const Clock* clock = nullptr;  // none: the system clock
};

WriterState& writer() {
    static NeverDestroyed<WriterState> state;  // lives through exit: late lines still land
    return *state;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DeliveryLogRotation

std::string DeliveryLogRotation::isoStamp(WallTime time) {
    using namespace std::chrono;
    // floor rounds toward the past also before 1970, where a plain cast would round toward zero.
    const auto millis = floor<milliseconds>(time).time_since_epoch().count();
    std::int64_t days = millis / 86400000;
    std::int64_t rest = millis % 86400000;
    // Before 1970 the remainder can be negative: -1 ms gives days 0 and rest -1, corrected to day
    // -1 and 86399999, which is 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const int hours = static_cast<int>(rest / 3600000);
    const int minutes = static_cast<int>(rest / 60000 % 60);
    const int seconds = static_cast<int>(rest / 1000 % 60);
    const int ms = static_cast<int>(rest % 1000);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hours, minutes, seconds, ms);
    return buffer;
}

// Reads the internet date-time form with fractional seconds: "YYYY-MM-DDTHH:MM:SS.fff" followed by
// "Z" or a "+HH:MM"/"-HH:MM" offset. The fraction is required, as in the form the writer stamps.
std::optional<WallTime> DeliveryLogRotation::parseIsoStamp(std::string_view stamp) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(stamp, at, 4, year) || !expect(stamp, at, '-') || !readDigits(stamp, at, 2, month) ||
        !expect(stamp, at, '-') || !readDigits(stamp, at, 2, day) || !expect(stamp, at, 'T') ||
        !readDigits(stamp, at, 2, hour) || !expect(stamp, at, ':') || !readDigits(stamp, at, 2, minute) ||
        !expect(stamp, at, ':') || !readDigits(stamp, at, 2, second) || !expect(stamp, at, '.')) {
        return std::nullopt;
    }
    std::int64_t fractionNs = 0;
    std::size_t digits = 0;
    while (at < stamp.size() && stamp[at] >= '0' && stamp[at] <= '9') {
        // Digits past the ninth are read but dropped, which keeps the value within nanoseconds and
        // the integer from overflowing.
        if (digits < 9) fractionNs = fractionNs * 10 + (stamp[at] - '0');
        ++digits;
        ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".123" is 123 with three digits, then six zeros
    // make 123000000.
    for (std::size_t k = digits; k < 9; ++k) fractionNs *= 10;
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    int offsetMinutes = 0;
    if (at < stamp.size() && stamp[at] == 'Z') {
        ++at;
    } else if (at < stamp.size() && (stamp[at] == '+' || stamp[at] == '-')) {
        const int sign = stamp[at] == '+' ? 1 : -1;
        ++at;
        int offsetHours = 0, offsetMins = 0;
        if (!readDigits(stamp, at, 2, offsetHours) || !expect(stamp, at, ':') ||
            !readDigits(stamp, at, 2, offsetMins) || offsetHours > 23 || offsetMins > 59) {
            return std::nullopt;
        }
        offsetMinutes = sign * (offsetHours * 60 + offsetMins);
    } else {
        return std::nullopt;
    }
    if (at != stamp.size()) return std::nullopt;
    // The offset is subtracted to reach UTC: 10:00 with +02:00 has offsetMinutes 120 and becomes
    // 08:00.
    const std::int64_t seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    const auto sinceEpoch = std::chrono::seconds(seconds) + std::chrono::nanoseconds(fractionNs);
    return WallTime(std::chrono::duration_cast<WallTime::duration>(sinceEpoch));
}

std::string DeliveryLogRotation::retained(std::string_view text, WallTime now, double retentionSeconds) {
    if (text.empty()) return {};
    const WallTime cutoff = now - std::chrono::duration_cast<WallTime::duration>(Seconds(retentionSeconds));
    // Pieces between line feeds, empty ones included; the first recent stamped piece is where the
    // kept text starts, and everything after it stays whatever its stamp.
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A stamp equal to the cutoff is kept. With a cutoff at 12:00 and lines at 11:00, 12:00
        // and 11:30, the text from 12:00 on is kept, the 11:30 line included.
        if (const auto stamp = stampOfLine(piece); stamp && *stamp >= cutoff) {
            return std::string(text.substr(start));
        }
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

void DeliveryLogRotation::trimIfNeeded(const fs::path& at, WallTime now, std::optional<WallTime>& lastTrim) {
    if (lastTrim) {
        const auto since = now - *lastTrim;
        // Includes a clock set back before the last trim: no trim until 600 s after it.
        if (since < std::chrono::duration_cast<WallTime::duration>(Seconds(kMinimumTrimInterval))) return;
    }
    lastTrim = now;  // before the read: a failed read still counts as a trim

    std::ifstream in(at, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return;
    const std::string text = buffer.str();
    // Text that is not valid UTF-8 is left untrimmed rather than rewritten.
    if (!isValidUtf8(text)) return;

    const std::string kept = retained(text, now, kRetention);
    if (kept == text) return;

    // In the log's own folder, so the rename stays within one file system, where it can replace
    // the log in one step. A sibling left by a failed attempt is emptied by O_TRUNC.
    const fs::path sibling = at.string() + kSiblingSuffix;
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;
    ::fchmod(fd, kLogFileMode);
    bool ok = writeAll(fd, kept);
    // Flushed before the rename, so that a crash does not leave the log's name on data that was
    // never written out.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (!ok) return;
    // The rename is the atomic step: a reader sees the old log or the trimmed one, never a mix.
    ::rename(sibling.c_str(), at.c_str());
}

// ---------------------------------------------------------------------------------------------
// DeliveryLog

fs::path DeliveryLog::logFileURL() { return Paths::logsFolder() / kDeliveryLogName; }

void DeliveryLog::logDelivery(std::string_view text) {
    auto& state = writer();
    std::lock_guard lock(state.mutex);
    // The sink runs with the lock held, so it must not call logDelivery, captureInto or writeTo
    // itself: the mutex is not recursive.
    if (state.capture) {
        state.capture(std::string(text));
        return;
    }
    if (!state.file) return;

    const fs::path& location = *state.file;
    const Clock& clock = state.clock ? *state.clock : *SystemClock::shared();
    // Trimmed before the open: the rename puts a new file under this name, and a descriptor opened
    // earlier would append to the old one.
    DeliveryLogRotation::trimIfNeeded(location, clock.now(), state.lastTrim);

    // O_APPEND positions every write at the end, so a line never overwrites an earlier one.
    // The folder is not created here: the application creates it at launch.
    const int fd = ::open(location.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return;
    struct stat info {};
    // The mode given to open applies only to a file it creates. An existing log at 0644 has 0644 &
    // 077 = 044, so it is set to 0600.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, kLogFileMode);

    std::string line = DeliveryLogRotation::isoStamp(clock.now());
    line += ' ';
    line.append(text.data(), text.size());
    line += '\n';
    writeAll(fd, line);  // a failed write is dropped, never retried
    ::close(fd);
}

void DeliveryLog::captureInto(std::function<void(const std::string&)> sink) {
    auto& state = writer();
    std::lock_guard lock(state.mutex);
    state.capture = std::move(sink);
}

void DeliveryLog::writeTo(std::optional<fs::path> file, const Clock* clock) {
    auto& state = writer();
    std::lock_guard lock(state.mutex);
    state.file = std::move(file);
    // The clock is kept as a bare pointer, so it must outlive its use here, until the next
    // writeTo.
    state.clock = state.file ? clock : nullptr;
    // The last trim belonged to the previous file; the new one is trimmed at its first line.
    state.lastTrim.reset();
}

}  // namespace orvel::runtime
