/*
 * Turns numbers, sizes, energy, dates and lists into text through ICU. An empty locale name is
 * resolved through InterfaceFormat::locale(), which follows the catalog InterfaceText has in use.
 * Figures with an ICU unit meet in inUnit, dates in a per-thread cache of formats. Words that come
 * from tx and txn follow the interface language even when another locale is passed for the digits.
 * When ICU fails, numbers and lists fall back to plain text and dates to an empty string.
 */
#include "app/text/interface_format.h"

#include <unicode/dtptngen.h>
#include <unicode/listformatter.h>
#include <unicode/measunit.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "app/text/interface_text.h"

namespace orvel::text {

namespace {

icu::Locale icuLocale(const std::string& name) {
    if (name.empty()) return icuLocale(InterfaceFormat::locale());
    if (name.find('-') != std::string::npos) {
        // A hyphen marks a language tag such as "zh-Hans", which needs ICU's tag parser; "de_CH"
        // goes straight to the constructor below, as does a tag that fails to parse.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale tagged = icu::Locale::forLanguageTag(name, status);
        if (U_SUCCESS(status)) return tagged;
    }
    return icu::Locale(name.c_str());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU calls do nothing once status holds a failure, so one check at the end covers both steps. The
// fallback has six decimals and no unit.
std::string formatted(const icu::number::LocalizedNumberFormatter& formatter, double value) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    return U_FAILURE(status) ? std::to_string(value) : utf8(text);
}

// The digits are exact, not a maximum: 1.5 with two digits gives 1.50. Halves round away from zero
// instead of ICU's default half-even, so 2.5 with none gives 3; byteCount's unit limits rely on
// this.
std::string inUnit(double value, const icu::MeasureUnit& unit, int fractionDigits, const std::string& locale) {
    using namespace icu::number;
    const auto formatter = NumberFormatter::withLocale(icuLocale(locale))
                               .unit(unit)
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .precision(Precision::fixedFraction(fractionDigits))
                               .roundingMode(UNUM_ROUND_HALFUP);
    return formatted(formatter, value);
}

// Building a pattern generator costs milliseconds; History formats a date for every row it shows.
// One format kept per pattern skeleton.
struct CachedDateFormat {
    std::string locale, timeZone;
    std::unique_ptr<icu::SimpleDateFormat> format;
};

// The thread's cache owns the returned format: a later call with the same skeleton but another
// locale or time zone replaces it, so don't keep the pointer. Null when ICU can't build the
// format.
icu::SimpleDateFormat* dateFormatFor(const std::string& skeleton, const std::string& localeName,
                                     const std::string& timeZone) {
    // ICU's SimpleDateFormat isn't meant for use by several threads at once; one cache per thread
    // needs no lock.
    thread_local std::map<std::string, CachedDateFormat> cache;
    CachedDateFormat& cached = cache[skeleton];
    if (cached.format && cached.locale == localeName && cached.timeZone == timeZone) return cached.format.get();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icuLocale(localeName);
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // adoptTimeZone takes ownership of the new zone. An empty name leaves the default zone the
    // format picked up when it was built.
    if (!timeZone.empty()) format->adoptTimeZone(icu::TimeZone::createTimeZone(timeZone.c_str()));
    // Stored only after every step has succeeded, so the two names describe the format beside
    // them, and a failed build is tried again on the next call.
    cached = {localeName, timeZone, std::move(format)};
    return cached.format.get();
}

std::string formattedDate(const char* skeleton, std::chrono::system_clock::time_point when, const std::string& locale,
                          const std::string& timeZone) {
    // The empty locale is resolved before the cache is asked: the cache compares names, and an
    // empty one would go on matching after the interface language changed.
    icu::SimpleDateFormat* format =
        dateFormatFor(skeleton, locale.empty() ? InterfaceFormat::locale() : locale, timeZone);
    if (!format) return {};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    return utf8(text);
}

}  // namespace

// With catalog "de", a default of de_CH gives "de_CH" and a default of fr_FR gives "de".
std::string InterfaceFormat::locale() {
    if (auto language = InterfaceText::language()) {
        // The region the language was chosen with at launch (es_MX, de_CH) is ICU's default: kept when
        // it speaks the catalog's language. Chinese catalogs are named by their script and keep it.
        const icu::Locale& chosen = icu::Locale::getDefault();
        if (language->find('-') == std::string::npos && *language == chosen.getLanguage() && *chosen.getCountry() &&
            !*chosen.getVariant() && !*chosen.getScript())
            return chosen.getName();
        return *language;
    }
    // English text: the process's own English conventions (en_GB dates), but never another
    // language's digits beside English words.
    // en_US_POSIX (a "C" locale) writes no grouping at all.
    const icu::Locale& fallback = icu::Locale::getDefault();
    if (std::string(fallback.getLanguage()) == "en" && std::string(fallback.getVariant()).empty())
        return fallback.getName();
    return "en_US";
}

// formatInt takes the 64-bit integer itself; going through double would lose digits above 2^53.
std::string InterfaceFormat::integer(std::int64_t value, const std::string& locale) {
    const auto formatter = icu::number::NumberFormatter::withLocale(icuLocale(locale));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = formatter.formatInt(value, status).toString(status);
    return U_FAILURE(status) ? std::to_string(value) : utf8(text);
}

std::string InterfaceFormat::percent(double fraction, const std::string& locale) {
    // 0.125 becomes 12.5 and then 13. The scaling is done here because the percent unit only adds
    // the sign. NaN and infinity, which lround can't convert, count as 0.
    const double whole = std::isfinite(fraction) ? static_cast<double>(std::lround(fraction * 100)) : 0.0;
    return inUnit(whole, icu::MeasureUnit::getPercent(), 0, locale);
}

// 45,300,000 bytes as a file: 45,300 kB passes the 999.5 limit, and 45.3 MB stays under 999.95,
// giving "45.3 MB".
std::string InterfaceFormat::byteCount(std::int64_t bytes, ByteStyle style, const std::string& locale) {
    const double base = style == ByteStyle::file ? 1000.0 : 1024.0;
    if (bytes > 0 && static_cast<double>(bytes) < base) {
        return fill(txn("{0} byte", "{0} bytes", bytes), {integer(bytes, locale)});
    }
    const icu::MeasureUnit units[] = {icu::MeasureUnit::getKilobyte(), icu::MeasureUnit::getMegabyte(),
                                      icu::MeasureUnit::getGigabyte(), icu::MeasureUnit::getTerabyte(),
                                      icu::MeasureUnit::getPetabyte()};
    const auto digits = [](int unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    // Nothing reads "0 kB" beside "3 kB": the same unit, spacing and letters as every other size.
    double value = static_cast<double>(std::max<std::int64_t>(bytes, 0)) / base;
    int unit = 0;
    // A value that would round up to a whole next unit ("1000 kB") moves up first.
    while (unit < 4 && value >= base - 0.5 * std::pow(10.0, -digits(unit))) {
        // 999,600 bytes as a file is 999.6 kB, over the 999.5 limit, so it becomes 0.9996 MB and
        // prints as "1.0 MB".
        value /= base;
        ++unit;
    }
    std::string text = inUnit(value, units[unit], digits(unit), locale);
    // English sizes read "KB" beside "MB", as English file managers write them; ICU's "kB" is the SI
    // spelling.
    const std::string language = locale.empty() ? InterfaceFormat::locale() : locale;
    if (unit == 0 && language.rfind("en", 0) == 0) {
        if (const auto at = text.rfind("kB"); at != std::string::npos) text.replace(at, 2, "KB");
    }
    return text;
}

// From 100 Wh on, the rounded value picks the unit: 994 gives 99 tens and "990 Wh", while 995
// gives 100 tens and moves on to kilowatt-hours. There 1249 / 100 rounds to 12, which is 1.2 kWh.
// NaN and infinity count as 0.
std::string InterfaceFormat::energy(double wattHours, const std::string& locale) {
    const double wh = std::isfinite(wattHours) ? std::max(0.0, wattHours) : 0.0;
    if (wh < 100) return fill(tx("{0} Wh"), {integer(std::lround(wh), locale)});
    // 995 Wh rounds to 1000 Wh: that shows as 1.0 kWh.
    if (std::lround(wh / 10) < 100) return fill(tx("{0} Wh"), {integer(std::lround(wh / 10) * 10, locale)});
    return inUnit(static_cast<double>(std::lround(wh / 100)) / 10, icu::MeasureUnit::getKilowattHour(), 1, locale);
}

std::string InterfaceFormat::dateTime(std::chrono::system_clock::time_point when, const std::string& locale,
                                      const std::string& timeZone) {
    // The "j" in the skeleton asks ICU for the hour in the locale's own 12- or 24-hour clock.
    return formattedDate("yMMMdjmm", when, locale, timeZone);
}

std::string InterfaceFormat::monthAbbreviation(std::chrono::system_clock::time_point when, const std::string& locale,
                                               const std::string& timeZone) {
    // The generator picks the stand-alone form where the language has one ("Dez", not "Dez.").
    return formattedDate("MMM", when, locale, timeZone);
}

std::string InterfaceFormat::list(const std::vector<std::string>& items, const std::string& locale) {
    std::vector<icu::UnicodeString> parts;
    parts.reserve(items.size());
    for (const auto& item : items) parts.push_back(icu::UnicodeString::fromUTF8(item));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(icuLocale(locale), status));
    icu::UnicodeString joined;
    if (U_SUCCESS(status) && formatter)
        formatter->format(parts.data(), static_cast<int32_t>(parts.size()), joined, status);
    if (U_FAILURE(status) || !formatter) {
        std::string plain;
        for (const auto& item : items) plain += (plain.empty() ? "" : ", ") + item;
        return plain;
    }
    return utf8(joined);
}

}  // namespace orvel::text
