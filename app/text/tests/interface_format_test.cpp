// Figures in the interface language: ICU's digits, grouping, decimal marks and unit names, and the
// catalog's own texts ("Zero KB", "{0} bytes", "{0} Wh") read from the compiled catalogs of the build.
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

using namespace orvel;

namespace {

// Each test speaks one interface language and leaves English behind it.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const std::optional<std::string>& language) { text::InterfaceText::use(language); }
    ~InterfaceLanguage() { text::InterfaceText::use(std::nullopt); }
};

const std::string kNoBreak = "\u00A0", kNarrowNoBreak = "\u202F";

TEST(InterfaceFormatTest, FiguresTakeTheInterfaceLanguagesOwnForm) {
    struct Case {
        const char* language;
        std::string count, size, energy, percent, zero, bytes;
    };
    const Case cases[] = {
        {"de", "12.345", "45,3 MB", "1,2 kWh", "33" + kNoBreak + "%", "0 KB", "512 Byte"},
        {"fr", "12" + kNarrowNoBreak + "345", "45,3" + kNarrowNoBreak + "Mo", "1,2" + kNarrowNoBreak + "kWh", "33" + kNoBreak + "%",
         "0 Ko", ""},
        {"ru", "12" + kNoBreak + "345", "45,3 МБ", "1,2 кВт⋅ч", "33" + kNoBreak + "%", "", ""},
        {"zh-Hans", "12,345", "45.3 MB", "1.2千瓦时", "33%", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const InterfaceLanguage speaking(c.language);
        ASSERT_EQ(text::InterfaceText::language(), c.language) << "the build's catalog";
        EXPECT_EQ(text::InterfaceFormat::integer(12345), c.count);
        EXPECT_EQ(text::InterfaceFormat::byteCount(45'300'000), c.size);
        EXPECT_EQ(text::InterfaceFormat::energy(1249), c.energy);
        EXPECT_EQ(text::InterfaceFormat::percent(1.0 / 3), c.percent);
        // The catalog's texts around ICU's figures.
        if (!c.zero.empty()) {
            EXPECT_EQ(text::InterfaceFormat::byteCount(0), c.zero);
        }
        if (!c.bytes.empty()) {
            EXPECT_EQ(text::InterfaceFormat::byteCount(512), c.bytes);
        }
    }
}

TEST(InterfaceFormatTest, EnglishTextNeverTakesAnotherLanguagesDigits) {
    const InterfaceLanguage english(std::nullopt);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    EXPECT_EQ(text::InterfaceFormat::integer(12345), "12,345");
    EXPECT_EQ(text::InterfaceFormat::locale(), "en_US");
    icu::Locale::setDefault(before, status);
}

TEST(InterfaceFormatTest, SizesMoveUpAUnitBeforeTheyRoundToAWholeOne) {
    using S = text::InterfaceFormat::ByteStyle;
    const std::vector<std::tuple<std::int64_t, S, std::string>> cases = {
        {0, S::file, "Zero KB"},          {-5, S::file, "Zero KB"},         {1, S::file, "1 byte"},
        {999, S::file, "999 bytes"},      {1000, S::file, "1 KB"},          {999'499, S::file, "999 KB"},
        {999'500, S::file, "1.0 MB"},     {3'400'000, S::file, "3.4 MB"},   {1'250'000'000, S::file, "1.25 GB"},
        {1000, S::memory, "1,000 bytes"}, {1024, S::memory, "1 KB"},        {4'080'710'353, S::memory, "3.80 GB"},
    };
    for (const auto& [bytes, style, text] : cases) EXPECT_EQ(text::InterfaceFormat::byteCount(bytes, style, "en"), text) << bytes;
}

TEST(InterfaceFormatTest, EnergyInWattHoursThenTenthsOfAKilowattHour) {
    const std::vector<std::pair<double, std::string>> cases = {
        {-3, "0 Wh"},    {0.8, "1 Wh"},      {99.4, "99 Wh"},    {99.5, "100 Wh"},
        {104, "100 Wh"}, {994, "990 Wh"},    {995, "1.0 kWh"},   {1249, "1.2 kWh"}, {12'345'000, "12,345.0 kWh"},
    };
    for (const auto& [wh, text] : cases) EXPECT_EQ(text::InterfaceFormat::energy(wh, "en"), text) << wh;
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
    EXPECT_NE(text::InterfaceFormat::dateTime(when, {}, "UTC").find("Dez"), std::string::npos);
}

}  // namespace
