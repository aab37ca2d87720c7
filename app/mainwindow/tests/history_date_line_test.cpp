/*
 * Checks the history date line for one fixed instant across locales and time zones, by looking for
 * fragments that must or must not appear, so separators and word order stay free to differ.
 */
#include <gtest/gtest.h>

#include "app/mainwindow/history_date_line.h"

namespace orvel::mainwindow {
namespace {

// 2026-12-16 09:05:42 UTC
const runtime::WallTime kWhen = runtime::WallTime{} + std::chrono::seconds(1797411942);

TEST(HistoryDateLineTest, YearShortMonthDayHourAndMinuteInTheLocalesOwnForm) {
    struct Case {
        const char* locale;
        const char* timeZone;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    };
    // "9:05" is also found inside "09:05", so only the absent list proves the hour is unpadded in
    // en_US. Tokyo is nine hours ahead: 09:05 UTC becomes 18:05, shown as 6:05 PM.
    const Case cases[] = {
        {"en_US", "UTC", {"Dec", "16", "2026", "9:05", "AM"}, {"42", "09:05"}},
        {"de_DE", "UTC", {"Dez", "16", "2026", "09:05"}, {"42", "AM"}},
        {"en_US", "Asia/Tokyo", {"Dec", "16", "6:05", "PM"}, {"42"}},  // the user's time zone
    };
    for (const auto& c : cases) {
        const std::string line = historyDateLine(kWhen, c.locale, c.timeZone);
        for (const auto& part : c.parts) EXPECT_NE(line.find(part), std::string::npos) << c.locale << ": " << line;
        for (const auto& part : c.absent) EXPECT_EQ(line.find(part), std::string::npos) << c.locale << ": " << line;
    }
    // The cached formatter follows a change of locale.
    EXPECT_NE(historyDateLine(kWhen, "en_US", "UTC"), historyDateLine(kWhen, "de_DE", "UTC"));
}

}  // namespace
}  // namespace orvel::mainwindow
