/*
 * Formats the entry's time through the shared interface formatter, passing locale and time zone on
 * unchanged.
 */
#include "app/mainwindow/history_date_line.h"

#include "app/text/interface_format.h"

namespace orvel::mainwindow {

std::string historyDateLine(runtime::WallTime when, const std::string& localeName, const std::string& timeZone) {
    return text::InterfaceFormat::dateTime(when, localeName, timeZone);
}

}  // namespace orvel::mainwindow
