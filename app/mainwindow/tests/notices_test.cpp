// The licence notices in the bundle and the privacy page's address by interface language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/mainwindow/third_party_notices.h"

namespace orvel::mainwindow {
namespace {

namespace fs = std::filesystem;

TEST(ThirdPartyNoticesTest, FoundInTheBundleResourcesAndReadAsUtf8) {
    // The random number gives each run its own parent folder, which the last line of the test
    // removes along with the bundle.
    const fs::path bundle = fs::temp_directory_path() / ("orvel-notices-" + std::to_string(std::random_device{}())) / "Orvel.app";
    fs::create_directories(bundle / "Contents/Resources");
    EXPECT_FALSE(ThirdPartyNotices::url(bundle)) << "a bundle without the file offers no notices";
    const fs::path file = bundle / "Contents/Resources/ThirdPartyNotices.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(file) << "Qt — LGPL-3.0\n";
    ASSERT_EQ(ThirdPartyNotices::url(bundle), file);
    EXPECT_EQ(ThirdPartyNotices::text(file), "Qt — LGPL-3.0\n");
    // Reopening truncates the earlier text. 0xC3 starts a two-byte sequence and needs a following
    // byte from 0x80 to 0xBF, which 0x28 is not.
    std::ofstream(file, std::ios::binary) << "bad \xC3\x28 bytes";
    EXPECT_EQ(ThirdPartyNotices::text(file), "") << "not UTF-8: an empty text, no error";
    // A missing file gives the same empty text as an undecodable one.
    EXPECT_EQ(ThirdPartyNotices::text(bundle / "missing.txt"), "");
    fs::remove_all(bundle.parent_path());
}

TEST(ThirdPartyNoticesTest, TheBuildShipsTheNotices) {
    EXPECT_TRUE(ThirdPartyNotices::url()) << "ThirdPartyNotices.txt belongs in the bundle's resources";
}

TEST(PrivacyPolicyLinkTest, GermanOnlyForExactlyDe) {
    const std::string german = std::string(PrivacyPolicyLink::kSite) + "/datenschutz";
    const std::string english = std::string(PrivacyPolicyLink::kSite) + "/en/datenschutz";
    EXPECT_EQ(PrivacyPolicyLink::url("de"), german);
    // The whole string is compared, not its prefix, so a regional German code gets the English
    // page.
    EXPECT_EQ(PrivacyPolicyLink::url("de_AT"), english);
    EXPECT_EQ(PrivacyPolicyLink::url("en"), english);
    EXPECT_EQ(PrivacyPolicyLink::url(std::nullopt), english);
}

}  // namespace
}  // namespace orvel::mainwindow
