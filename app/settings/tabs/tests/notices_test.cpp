// The licence notices in the bundle and the privacy page's address by interface language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <cstdlib>

#include "app/settings/tabs/third_party_notices.h"
#include "app/store/file_url.h"
#include "app/text/interface_text.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;

// The steps build on one another: url() is asked while the file is absent, then once it exists,
// and the same file is then overwritten with broken bytes.
TEST(ThirdPartyNoticesTest, FoundInTheBundleResourcesAndReadAsUtf8) {
    // The random suffix keeps parallel runs apart. "Orvel.app" sits one level below it, so
    // removing the bundle's parent at the end takes the whole scratch tree.
    const fs::path bundle =
        fs::temp_directory_path() / ("orvel-notices-" + std::to_string(std::random_device{}())) / "Orvel.app";
    fs::create_directories(bundle / "Contents/Resources");
    EXPECT_FALSE(ThirdPartyNotices::url(bundle)) << "a bundle without the file offers no notices";
    const fs::path file = bundle / "Contents/Resources/ThirdPartyNotices.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // text() reads the file.
    std::ofstream(file) << "Qt — LGPL-3.0\n";
    ASSERT_EQ(ThirdPartyNotices::url(bundle), file);
    EXPECT_EQ(ThirdPartyNotices::text(file), "Qt — LGPL-3.0\n");
    // Opening the file again truncates the earlier text. C3 announces a two-byte character, but 28
    // is a plain "(" and not a continuation byte, so the sequence is invalid UTF-8.
    std::ofstream(file, std::ios::binary) << "bad \xC3\x28 bytes";
    EXPECT_EQ(ThirdPartyNotices::text(file), "") << "not UTF-8: an empty text, no error";
    EXPECT_EQ(ThirdPartyNotices::text(bundle / "missing.txt"), "");
    fs::remove_all(bundle.parent_path());
}

TEST(ThirdPartyNoticesTest, TheBuildShipsTheNotices) {
    EXPECT_TRUE(ThirdPartyNotices::url()) << "ThirdPartyNotices.txt belongs in the bundle's resources";
}

// The notes open in the interface's language, whatever the desktop's is, at an address that survives
// any folder name.
TEST(PrivacyPolicyLinkTest, NamesTheInterfaceLanguagesNotesByAnAddressThatKeepsTheFolderName) {
    // In a file address an unescaped "#" would start a fragment and "%" an escape, so this name
    // only works if both, and the spaces, are percent-encoded.
    const fs::path bundle =
        fs::temp_directory_path() / ("orvel-privacy-" + std::to_string(std::random_device{}())) / "Orvel #2 100%.app";
    fs::create_directories(bundle / "Contents/Resources");
    EXPECT_EQ(PrivacyPolicyLink::address(bundle, "de"), "") << "a bundle without the notes links nowhere";
    std::ofstream(bundle / "Contents/Resources/PrivacyNotes.txt") << "Privacy\n";
    std::ofstream(bundle / "Contents/Resources/PrivacyNotes.de.txt") << "Datenschutz\n";
    const std::string folder = store::FileURL::absoluteString(bundle / "Contents/Resources");
    EXPECT_NE(folder.find("Orvel%20%232%20100%25.app"), std::string::npos) << folder;
    EXPECT_EQ(PrivacyPolicyLink::address(bundle, "de"), folder + "/PrivacyNotes.de.txt");
    // With no language chosen the address falls back to the notes without a suffix, as it does
    // below for a language that has no notes of its own.
    EXPECT_EQ(PrivacyPolicyLink::address(bundle, std::nullopt), folder + "/PrivacyNotes.txt");
    EXPECT_EQ(PrivacyPolicyLink::address(bundle, "zh-Hans"), folder + "/PrivacyNotes.txt") << "no Chinese notes";
    // The round trip shows that decoding undoes the escaping: the address leads back to the very
    // path on disk.
    ASSERT_EQ(store::FileURL::path(PrivacyPolicyLink::address(bundle, "de")),
              bundle / "Contents/Resources/PrivacyNotes.de.txt");
    fs::remove_all(bundle.parent_path());
}

// A German interface on an English desktop opens the German notes.
TEST(PrivacyPolicyLinkTest, FollowsTheInterfaceLanguageNotTheDesktops) {
    ::setenv("LANGUAGE", "en_US", 1);
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the German catalog belongs in the build";
    const std::string link = PrivacyPolicyLink::current();
    // The chosen language outlives this test's scope, so it is dropped again once the link has
    // been taken.
    text::InterfaceText::use(std::nullopt);
    ::unsetenv("LANGUAGE");
    EXPECT_NE(link.find("PrivacyNotes.de.txt"), std::string::npos) << link;
}

// The privacy notes ship with the program: no address of a site outside it.
TEST(PrivacyPolicyLinkTest, OpensTheNotesShippedInTheBundle) {
    const std::string link = PrivacyPolicyLink::current();
    EXPECT_EQ(link.rfind("file://", 0), 0u) << link;
    EXPECT_EQ(link.find("orvelapp"), std::string::npos) << link;
}

}  // namespace
}  // namespace orvel::settings
