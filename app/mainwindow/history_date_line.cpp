#include "app/mainwindow/history_date_line.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace orvel::mainwindow {

namespace {

// Building a pattern generator costs milliseconds; the list formats a date for every row it shows.
struct CachedFormat {
    std::string locale, timeZone;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

icu::SimpleDateFormat* formatFor(const std::string& localeName, const std::string& timeZone) {
    thread_local CachedFormat cached;
    if (cached.format && cached.locale == localeName && cached.timeZone == timeZone) return cached.format.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = localeName.empty() ? icu::Locale::getDefault() : icu::Locale(localeName.c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMdjmm"), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    if (!timeZone.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(timeZone.c_str()));
    cached = {localeName, timeZone, std::move(format)};
    return cached.format.get();
}

}  // namespace

std::string historyDateLine(WallTime when, const std::string& localeName, const std::string& timeZone) {
    icu::SimpleDateFormat* format = formatFor(localeName, timeZone);
    if (!format) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace orvel::mainwindow
