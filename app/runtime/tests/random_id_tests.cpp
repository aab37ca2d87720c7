#include "app/runtime/random_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>

namespace orvel::runtime {
namespace {

// Row ids, recording names and paste sessions are stored and compared as text: a random id reads as a
// version-4 UUID in upper case, its compact form (a stream's session) as the same digits in lower case.
TEST(RandomId, UuidsAreVersionFourInBothTextForms) {
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id = Uuid::random();
        const std::string text = id.string();
        EXPECT_TRUE(std::regex_match(text, canonical)) << text;
        std::string compact = text;
        compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
        for (char& c : compact) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(id.compactString(), compact);
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomId, ParseTakesEitherCaseAndRefusesAnyOtherShape) {
    const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
    }
}

TEST(RandomId, HexTokensHaveTwoLowerCaseDigitsPerByte) {
    const std::string token = randomHex(16);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_NE(token, randomHex(16));
    EXPECT_EQ(randomHex(0), "");
}

// A process forked after its parent made an id must not make the parent's next one: an id from a
// generator seeded once per process (the paste sessions' and the ledger's, once) is repeated by every
// child, and two pastes then share a session.
TEST(RandomId, AForkedChildNeverRepeatsItsParentsIds) {
    (void)Uuid::random();
    (void)randomHex(16);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const std::string drawn = Uuid::random().string() + randomHex(16);
        const bool sent = ::write(pipeFds[1], drawn.data(), drawn.size()) == static_cast<ssize_t>(drawn.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const std::string drawn = Uuid::random().string() + randomHex(16);
    std::string childDrew(drawn.size(), '\0');
    const ssize_t read = ::read(pipeFds[0], childDrew.data(), childDrew.size());
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(read, static_cast<ssize_t>(drawn.size()));
    EXPECT_NE(childDrew.substr(0, 36), drawn.substr(0, 36));
    EXPECT_NE(childDrew.substr(36), drawn.substr(36));
}

}  // namespace
}  // namespace orvel::runtime
