/*
 * Converts between instants and civil dates, either with a fixed offset or through the C library's
 * local time zone. Month starts and day counts are built on these two conversions, so both modes
 * share the same date arithmetic.
 */
#include "app/mainwindow/home_calendar.h"

#include <ctime>

namespace orvel::mainwindow {

using namespace std::chrono;

HomeCalendar HomeCalendar::current() { return HomeCalendar(std::nullopt); }
HomeCalendar HomeCalendar::fixedOffset(seconds utcOffset) { return HomeCalendar(utcOffset); }

year_month_day HomeCalendar::civilDate(runtime::WallTime at) const {
    // Rounding down, not toward zero, keeps instants before 1970 on their own day.
    if (offset_) return year_month_day(floor<days>(at + *offset_));
    const std::time_t t = system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    return year_month_day(year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                          day(static_cast<unsigned>(local.tm_mday)));
}

runtime::WallTime HomeCalendar::instant(year_month_day date) const {
    if (offset_) return time_point_cast<runtime::WallTime::duration>(sys_days(date) - *offset_);
    std::tm local{};
    local.tm_year = static_cast<int>(date.year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    // A negative value lets mktime work out whether daylight saving applies on that date; 0 would
    // claim standard time even in summer.
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local));
}

runtime::WallTime HomeCalendar::startOfMonth(runtime::WallTime at) const {
    const year_month_day date = civilDate(at);
    return instant(date.year() / date.month() / day(1));
}

runtime::WallTime HomeCalendar::previousMonthStart(runtime::WallTime monthStart) const {
    const year_month_day date = civilDate(monthStart);
    // Arithmetic on year and month carries over the year: January 2025 gives December 2024.
    const year_month previous = date.year() / date.month() - months(1);
    return instant(previous / day(1));
}

long HomeCalendar::daysBetween(runtime::WallTime from, runtime::WallTime to) const {
    return static_cast<long>((sys_days(civilDate(to)) - sys_days(civilDate(from))).count());
}

}  // namespace orvel::mainwindow
