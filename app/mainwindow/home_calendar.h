// The calendar the Home figures count days and months in: the user's time zone in the application,
// a fixed offset from UTC in tests. Days are compared as civil dates, so a day with a daylight-saving
// change is still one step.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "app/runtime/clock.h"

namespace orvel::mainwindow {

class HomeCalendar {
public:
    // The process's local time zone.
    static HomeCalendar current();
    static HomeCalendar fixedOffset(std::chrono::seconds utcOffset);

    std::chrono::year_month_day civilDate(runtime::WallTime instant) const;
    // The first instant of a civil date (local midnight).
    runtime::WallTime instant(std::chrono::year_month_day date) const;
    runtime::WallTime startOfDay(runtime::WallTime instant) const { return this->instant(civilDate(instant)); }
    runtime::WallTime startOfMonth(runtime::WallTime instant) const;
    // The start of the month before the month that starts at `monthStart`.
    runtime::WallTime previousMonthStart(runtime::WallTime monthStart) const;
    // Whole days from the civil date of `from` to that of `to` (negative when `to` is earlier).
    long daysBetween(runtime::WallTime from, runtime::WallTime to) const;

private:
    explicit HomeCalendar(std::optional<std::chrono::seconds> offset) : offset_(offset) {}
    std::optional<std::chrono::seconds> offset_;  // none: local time
};

}  // namespace orvel::mainwindow
