// Figures in the interface language: ICU's digits, grouping, decimal marks and unit names, and the
// catalog's own texts ("{0} bytes", "{0} Wh") read from the compiled catalogs of the build.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

using namespace orvel;

namespace {

// Each test speaks one interface language and leaves English behind it.
class InterfaceLanguage {
public:
    // The result of use() is dropped, so a language without a catalog leaves English in force and
    // nothing fails here. A test that depends on the catalog has to check language() itself.
    explicit InterfaceLanguage(const std::optional<std::string>& language) { text::InterfaceText::use(language); }
    // Runs on an early return from a failed ASSERT too. It goes back to English, not to the
    // language before, so two of these must not be nested: the inner one would end the outer one's
    // language.
    ~InterfaceLanguage() { text::InterfaceText::use(std::nullopt); }
};

// Named because both look like a plain blank in the source, yet a comparison with one would fail.
const std::string kNoBreak = "\u00A0", kNarrowNoBreak = "\u202F";

TEST(InterfaceFormatTest, FiguresTakeTheInterfaceLanguagesOwnForm) {
    struct Case {
        const char* language;
        std::string count, size, energy, percent, bytes;
    };
    // An empty `bytes` leaves the 512-byte check out for that language. The sizes are decimal:
    // 45,300,000 bytes make 45.3 MB.
    const Case cases[] = {
        {"de", "12.345", "45,3 MB", "1,2 kWh", "33" + kNoBreak + "%", "512 Byte"},
        {"fr", "12" + kNarrowNoBreak + "345", "45,3" + kNarrowNoBreak + "Mo", "1,2" + kNarrowNoBreak + "kWh",
         "33" + kNoBreak + "%", ""},
        {"ru", "12" + kNoBreak + "345", "45,3 МБ", "1,2 кВт⋅ч", "33" + kNoBreak + "%", ""},
        {"zh-Hans", "12,345", "45.3 MB", "1.2千瓦时", "33%", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const InterfaceLanguage speaking(c.language);
        // Without this a missing catalog would show up as a row of wrong figures. ASSERT leaves
        // the whole test, so the languages after it are not tried.
        ASSERT_EQ(text::InterfaceText::language(), c.language) << "the build's catalog";
        EXPECT_EQ(text::InterfaceFormat::integer(12345), c.count);
        EXPECT_EQ(text::InterfaceFormat::byteCount(45'300'000), c.size);
        EXPECT_EQ(text::InterfaceFormat::energy(1249), c.energy);
        EXPECT_EQ(text::InterfaceFormat::percent(1.0 / 3), c.percent);
        // The catalog's texts around ICU's figures.
        if (!c.bytes.empty()) {
            EXPECT_EQ(text::InterfaceFormat::byteCount(512), c.bytes);
        }
    }
}

// One screen never shows two spellings of one unit: no size reads "0 KB" beside "3 kB", and no energy
// "350 瓦時" beside "1.2 千瓦小時", in any interface language.
TEST(InterfaceFormatTest, EachLanguageWritesEveryFigureOfAKindInOneUnit) {
    // Returns what follows the number, blank included. A figure that starts otherwise comes back
    // marked with the number expected, so two failures with different numbers do not compare as
    // equal.
    const auto afterNumber = [](const std::string& figure, const std::string& number) {
        return figure.rfind(number, 0) == 0 ? figure.substr(number.size()) : "(no leading " + number + ") " + figure;
    };
    for (const char* language : {"en", "de", "zh-Hans", "zh-Hant", "it", "ko", "es", "pt", "fr", "ja", "ru"}) {
        SCOPED_TRACE(language);
        // English is the key text and is chosen with nullopt, not as a catalog.
        const InterfaceLanguage speaking(std::string(language) == "en" ? std::nullopt
                                                                       : std::optional<std::string>(language));
        const std::string zero = text::InterfaceFormat::byteCount(0), three = text::InterfaceFormat::byteCount(3000);
        EXPECT_EQ(afterNumber(zero, "0"), afterNumber(three, "3")) << zero << " beside " << three;
        EXPECT_EQ(text::InterfaceFormat::byteCount(-1), zero);

        // "350 Wh" and "1.2 kWh": the same space before the unit, and the kilo- form of the same unit.
        const std::string wattHours = afterNumber(text::InterfaceFormat::energy(350), "350");
        const std::string kilo = text::InterfaceFormat::energy(1249);
        // Three bytes are enough because the decimal mark is a one-byte point or comma. The prefix
        // is cut from the figure itself, so its value is not checked here.
        const std::string kiloWattHours = afterNumber(kilo, kilo.substr(0, 3));  // "1.2", "1,2"
        std::string space;
        // The three blanks start with different bytes, so at most one matches. With none, `space`
        // stays empty and the unit begins right after the digits.
        for (const std::string& gap : {std::string(" "), kNoBreak, kNarrowNoBreak})
            if (wattHours.rfind(gap, 0) == 0) space = gap;
        EXPECT_EQ(kiloWattHours.substr(0, space.size()), space) << wattHours << " beside " << kiloWattHours;
        const std::string unit = wattHours.substr(space.size());
        EXPECT_FALSE(unit.empty());
        // The kilo form must end in the plain unit and be longer, as "kWh" is to "Wh". The size
        // test comes first because the subtraction would wrap around on a shorter string.
        EXPECT_TRUE(kiloWattHours.size() > unit.size() &&
                    kiloWattHours.compare(kiloWattHours.size() - unit.size(), unit.size(), unit) == 0)
            << wattHours << " beside " << kiloWattHours;
    }
}

// The interface language's words between list items and its month names, whatever locale the
// process's environment names (a German desktop with English messages, French over "C").
TEST(InterfaceFormatTest, ListsAndMonthsFollowTheInterfaceLanguageNotTheProcesssLocale) {
    const icu::Locale before = icu::Locale::getDefault();
    struct Restore {
        icu::Locale locale;
        // ICU's default locale is shared by the whole process, so later tests would otherwise
        // inherit the last row's. The status is a fresh one because ICU calls do nothing when
        // handed one that already failed.
        ~Restore() {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(locale, status);
        }
    } restore{before};
    // 2026-12-16 12:00 UTC: December in every time zone.
    const auto december = std::chrono::system_clock::time_point{} + std::chrono::seconds(1797422400);
    struct Case {
        std::optional<std::string> language;
        const char* processLocale;
        const char* list;
        const char* month;
    };
    // Each row pairs the interface language with a different process locale, so a leak is visible:
    // in the first, German would give "und" in place of "and".
    const Case cases[] = {
        {std::nullopt, "de_DE", "a, b, and c", "Dec"},
        {"de", "en_US", "a, b und c", "Dez"},
        {"fr", "en_US_POSIX", "a, b et c", "déc."},
        {"ja", "en_US", "a、b、c", "12月"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.month);
        const InterfaceLanguage speaking(c.language);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(c.processLocale), status);
        EXPECT_EQ(text::InterfaceFormat::list({"a", "b", "c"}), c.list);
        EXPECT_EQ(text::InterfaceFormat::monthAbbreviation(december, {}, "UTC"), c.month);
    }
    // The locale is passed explicitly here, as the guard in the loop has already put English back.
    // One item gets no joining word and an empty list gives an empty string.
    EXPECT_EQ(text::InterfaceFormat::list({"a"}, "de"), "a");
    EXPECT_EQ(text::InterfaceFormat::list({}, "de"), "");
}

TEST(InterfaceFormatTest, EnglishTextNeverTakesAnotherLanguagesDigits) {
    const InterfaceLanguage english(std::nullopt);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    // Under the de_DE default set above, a formatter following ICU's default would write "12.345".
    EXPECT_EQ(text::InterfaceFormat::integer(12345), "12,345");
    EXPECT_EQ(text::InterfaceFormat::locale(), "en_US");
    icu::Locale::setDefault(before, status);
}

TEST(InterfaceFormatTest, SizesMoveUpAUnitBeforeTheyRoundToAWholeOne) {
    using S = text::InterfaceFormat::ByteStyle;
    // File sizes step by 1000 and memory by 1024, so 1000 bytes of memory are still bytes. 999,499
    // rounds to 999 KB, but 999,500 would round to 1000 KB and so becomes 1.0 MB.
    const std::vector<std::tuple<std::int64_t, S, std::string>> cases = {
        {0, S::file, "0 KB"},
        {-5, S::file, "0 KB"},
        {1, S::file, "1 byte"},
        {999, S::file, "999 bytes"},
        {1000, S::file, "1 KB"},
        {999'499, S::file, "999 KB"},
        {999'500, S::file, "1.0 MB"},
        {3'400'000, S::file, "3.4 MB"},
        {1'250'000'000, S::file, "1.25 GB"},
        {1000, S::memory, "1,000 bytes"},
        {1024, S::memory, "1 KB"},
        {4'080'710'353, S::memory, "3.80 GB"},
    };
    for (const auto& [bytes, style, text] : cases)
        EXPECT_EQ(text::InterfaceFormat::byteCount(bytes, style, "en"), text) << bytes;
}

TEST(InterfaceFormatTest, EnergyInWattHoursThenTenthsOfAKilowattHour) {
    // Below 100 the figure is rounded to whole watt-hours, from there to tens: 104 gives 100 and
    // 994 gives 990. 995 would round to 1000, so it moves to 1.0 kWh. Negative values show as
    // zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {-3, "0 Wh"},     {0.8, "1 Wh"},     {99.4, "99 Wh"},
        {99.5, "100 Wh"}, {104, "100 Wh"},   {994, "990 Wh"},
        {995, "1.0 kWh"}, {1249, "1.2 kWh"}, {12'345'000, "12,345.0 kWh"},
    };
    for (const auto& [wh, text] : cases) EXPECT_EQ(text::InterfaceFormat::energy(wh, "en"), text) << wh;
    // Half a percent goes up to 1%, where rounding half to even would give 0%.
    EXPECT_EQ(text::InterfaceFormat::percent(0.005, "en"), "1%");
    EXPECT_EQ(text::InterfaceFormat::percent(0, "en"), "0%");
}

TEST(InterfaceFormatTest, DatesInTheLocalesPatternAndTheUsersTimeZone) {
    // 2026-12-16 09:05:42 UTC
    const auto when = std::chrono::system_clock::time_point{} + std::chrono::seconds(1797411942);
    struct Case {
        const char* locale;
        const char* timeZone;
        std::vector<std::string> parts, absent;
    };
    // Only fragments are compared, so the order and the blanks of the pattern stay free. "42" is
    // absent because seconds are not shown, and "09:05" because the English hour has no leading
    // zero. Tokyo is nine hours ahead, which turns 09:05 UTC into 6:05 PM on the same day.
    const Case cases[] = {
        {"en_US", "UTC", {"Dec", "16", "2026", "9:05", "AM"}, {"42", "09:05"}},
        {"de", "UTC", {"Dez", "16", "2026", "09:05"}, {"42", "AM", "Dec"}},
        {"zh-Hans", "UTC", {"2026", "12月", "16"}, {"Dec"}},
        {"en_US", "Asia/Tokyo", {"Dec", "16", "6:05", "PM"}, {"42"}},
    };
    for (const auto& c : cases) {
        const std::string line = text::InterfaceFormat::dateTime(when, c.locale, c.timeZone);
        for (const auto& part : c.parts) EXPECT_NE(line.find(part), std::string::npos) << c.locale << ": " << line;
        for (const auto& part : c.absent) EXPECT_EQ(line.find(part), std::string::npos) << c.locale << ": " << line;
    }
    // The cached pattern follows the interface language.
    const InterfaceLanguage german("de");
    // The empty locale stands for the interface language. The line formatted just before was
    // English, so a pattern kept from it would show "Dec".
    EXPECT_NE(text::InterfaceFormat::dateTime(when, {}, "UTC").find("Dez"), std::string::npos);
}

}  // namespace
