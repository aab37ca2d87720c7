#include <gtest/gtest.h>

#include "app/history/file_url.h"
#include "app/history/polish_request_log.h"

namespace orvel::history {
namespace {

TEST(PolishRequestLog, HandsOutOnlyTheRequestWhoseResultMatchesExactly) {
    PolishRequestLog log;
    log.attach("orphan result");
    EXPECT_FALSE(log.request("orphan result"));

    log.record("system", "user");
    EXPECT_FALSE(log.request(""));  // no result yet
    log.attach("Polished.");
    const PolishRequestLog::Entry expected{"system", "user", std::string("Polished.")};
    EXPECT_EQ(log.request("Polished."), expected);
    EXPECT_EQ(log.request("Polished."), expected);  // reading does not consume
    EXPECT_FALSE(log.request("polished."));

    log.record("system 2", "user 2");
    EXPECT_FALSE(log.request("Polished."));
}

TEST(FileURL, RoundTripsAnyFileNameAndRejectsOtherURLs) {
    for (const char* path : {"/home/me/Recordings/A.wav", "/home/my name/100% #1?/ä.wav", "/x/%2F.wav"}) {
        const std::string url = FileURL::absoluteString(path);
        EXPECT_EQ(url.find_first_of(" #?"), std::string::npos) << url;
        EXPECT_EQ(FileURL::path(url), std::filesystem::path(path)) << url;
    }
    EXPECT_EQ(FileURL::absoluteString("/a b/c.wav"), "file:///a%20b/c.wav");
    EXPECT_EQ(FileURL::path("file://localhost/a/b.wav"), std::filesystem::path("/a/b.wav"));
    for (const char* bad : {"", "/a/b.wav", "http://host/a.wav", "file://host/a.wav", "file:///a%2", "file:///a%zz",
                            "file:///a%00b", "file:///a.wav?x=1"}) {
        EXPECT_EQ(FileURL::path(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(FileURL::standardized("/a/./b/../c.wav/"), std::filesystem::path("/a/c.wav"));
}

}  // namespace
}  // namespace orvel::history
