/*
 * Checks that paths survive the trip to a file URL and back, that other URLs are refused, and that
 * standardized resolves dots and a trailing separator.
 */
#include <gtest/gtest.h>

#include "app/store/file_url.h"

namespace orvel::store {
namespace {

TEST(FileURL, RoundTripsAnyFileNameAndRejectsOtherURLs) {
    for (const char* path : {"/home/me/Recordings/A.wav", "/home/my name/100% #1?/ä.wav", "/x/%2F.wav"}) {
        const std::string url = FileURL::absoluteString(path);
        EXPECT_EQ(url.find_first_of(" #?"), std::string::npos) << url;
        EXPECT_EQ(FileURL::path(url), std::filesystem::path(path)) << url;
    }
    EXPECT_EQ(FileURL::absoluteString("/a b/c.wav"), "file:///a%20b/c.wav");
    EXPECT_EQ(FileURL::path("file://localhost/a/b.wav"), std::filesystem::path("/a/b.wav"));
    // Among the refused: a foreign host, an escape cut short, one with non-hex digits, an encoded
    // NUL and a query.
    for (const char* bad : {"", "/a/b.wav", "http://host/a.wav", "file://host/a.wav", "file:///a%2", "file:///a%zz",
                            "file:///a%00b", "file:///a.wav?x=1"}) {
        EXPECT_EQ(FileURL::path(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(FileURL::standardized("/a/./b/../c.wav/"), std::filesystem::path("/a/c.wav"));
}

}  // namespace
}  // namespace orvel::store
