// The licence notices in the bundle and the privacy page's address by interface language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/settings/tabs/third_party_notices.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;

TEST(ThirdPartyNoticesTest, FoundInTheBundleResourcesAndReadAsUtf8) {
    const fs::path bundle =
        fs::temp_directory_path() / ("orvel-notices-" + std::to_string(std::random_device{}())) / "Orvel.app";
    fs::create_directories(bundle / "Contents/Resources");
    EXPECT_FALSE(ThirdPartyNotices::url(bundle)) << "a bundle without the file offers no notices";
    const fs::path file = bundle / "Contents/Resources/ThirdPartyNotices.txt";
    std::ofstream(file) << "Qt — LGPL-3.0\n";
    ASSERT_EQ(ThirdPartyNotices::url(bundle), file);
    EXPECT_EQ(ThirdPartyNotices::text(file), "Qt — LGPL-3.0\n");
    std::ofstream(file, std::ios::binary) << "bad \xC3\x28 bytes";
    EXPECT_EQ(ThirdPartyNotices::text(file), "") << "not UTF-8: an empty text, no error";
    EXPECT_EQ(ThirdPartyNotices::text(bundle / "missing.txt"), "");
    fs::remove_all(bundle.parent_path());
}

TEST(ThirdPartyNoticesTest, TheBuildShipsTheNotices) {
    EXPECT_TRUE(ThirdPartyNotices::url()) << "ThirdPartyNotices.txt belongs in the bundle's resources";
}

// The privacy notes ship with the program: no address of a site outside it.
TEST(PrivacyPolicyLinkTest, OpensTheNotesShippedInTheBundle) {
    const std::string link = PrivacyPolicyLink::current();
    EXPECT_EQ(link.rfind("file://", 0), 0u) << link;
    EXPECT_EQ(link.find("orvelapp"), std::string::npos) << link;
}

}  // namespace
}  // namespace orvel::settings
