// The History row's date line: year, abbreviated month, day, hour and minute in the user's locale
// and time zone (with the locale's AM/PM marker where it uses a 12-hour clock), no seconds.
#pragma once

#include <string>

#include "app/runtime/clock.h"

namespace orvel::mainwindow {

// `locale` and `timeZone` default to the process's own ("en_US", "Europe/Berlin" …).
std::string historyDateLine(runtime::WallTime when, const std::string& locale = {}, const std::string& timeZone = {});

}  // namespace orvel::mainwindow
