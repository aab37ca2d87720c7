// Numbers, sizes, energy, percentages and dates as the interface language writes them: ICU's own
// digits, grouping, decimal marks, unit names and date patterns ("12.345" in German, "12 345" with a
// narrow no-break space in French, "45,3 Mo"). Every figure the interface shows goes through one of
// these, so one page never mixes two conventions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::text {

struct InterfaceFormat {
    // The ICU locale of the interface language: the catalog in use ("de", "zh-Hans"), else the
    // process's default locale when it is an English one, else "en_US".
    static std::string locale();

    // Every function takes an optional ICU locale name or language tag ("de_DE", "zh-Hant"); empty
    // means locale().

    // A count with the locale's grouping ("12,345", "12.345").
    static std::string integer(std::int64_t value, const std::string& locale = {});
    // The fraction as a whole percentage, rounded half away from zero ("33%", "33 %").
    static std::string percent(double fraction, const std::string& locale = {});

    // `file`: decimal units, as file managers show sizes; `memory`: 1024 bytes to the kilobyte.
    enum class ByteStyle { file, memory };
    // "0 KB", "512 bytes", "3 kB", "45.3 MB", "1.25 GB": kilobytes whole, megabytes with one decimal,
    // larger units with two; nothing (or less) is written as 0 kilobytes, in the unit the others use.
    static std::string byteCount(std::int64_t bytes, ByteStyle style = ByteStyle::file, const std::string& locale = {});

    // "12 Wh", "350 Wh" (tens from 100 Wh on), "1.2 kWh" (tenths of a kilowatt-hour from 1000 Wh on);
    // negative counts as 0.
    static std::string energy(double wattHours, const std::string& locale = {});

    // The items joined as the language lists things ("a, b, and c", "a, b und c").
    static std::string list(const std::vector<std::string>& items, const std::string& locale = {});

    // The abbreviated name of the month that holds `when`, as a label stands alone ("Dec", "Dez",
    // "12月"); `timeZone` empty: the process's own.
    static std::string monthAbbreviation(std::chrono::system_clock::time_point when, const std::string& locale = {},
                                         const std::string& timeZone = {});

    // Year, abbreviated month, day, hour and minute in the locale's own pattern and clock, no seconds;
    // `timeZone` empty: the process's own.
    static std::string dateTime(std::chrono::system_clock::time_point when, const std::string& locale = {},
                                const std::string& timeZone = {});
};

}  // namespace orvel::text
