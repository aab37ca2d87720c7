// The review command as a user runs it: transcript on standard input, outcome on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "orvel_build_paths.h"

namespace {

std::string run(const std::string& arguments, const std::string& input) {
    const std::string command = "printf '%s' '" + input + "' | " ORVEL_POLISH_TOOL " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A crash after the answer, or a missing program, is no answer.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << ": wait status " << status;
    return out;
}

TEST(OrvelPolishTool, PrintsKindTextAndReason) {
    EXPECT_EQ(run("--reply 'We need to talk about the launch plan for next week.'",
                  "we need to talk about the launch plan for next week"),
              "accepted\nWe need to talk about the launch plan for next week.\n\n");
    EXPECT_EQ(run("--reply unused", "ok thanks bye"), "skipped\nok thanks bye\n\n");
    // Without a polish backend: the deterministic passes' text, skipped quietly.
    EXPECT_EQ(run("--no-polish-backend", "the price rose by twenty five percent today"),
              "skipped\nthe price rose by 25% today\n\n");
}

// The text delivered for a spoken transcript when no polish backend is configured: the output of the
// whole preparation chain.
std::string delivered(const std::string& spoken) {
    const std::string out = run("--no-polish-backend", spoken);
    const std::size_t first = out.find('\n');
    if (first == std::string::npos) return out;
    return out.substr(first + 1, out.find('\n', first + 1) - first - 1);
}

struct DeliveredCase {
    const char* spoken;
    const char* delivered;
};

void expectDelivered(const std::vector<DeliveredCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(delivered(c.spoken), c.delivered) << "spoken: " << c.spoken;
}

TEST(DeliveredText, GermanHundredsAfterATeenOrTensWordAndEinTausendMakeOneNumber) {
    expectDelivered({
        {"Das kostet zwölf hundert Euro", "Das kostet 1200 Euro"},
        {"noch neunzehn hundert Meter", "noch 1900 Meter"},
        {"Das kostet zwölf hundert fünfzig Euro", "Das kostet 1250 Euro"},
        {"Er wurde neunzehn hundert fünf und fünfzig geboren", "Er wurde 1955 geboren"},
        {"Das kostet ein tausend zwei hundert Euro", "Das kostet 1200 Euro"},
        {"Es sind zwanzig hundert Meter", "Es sind 2000 Meter"},
        {"Das kostet zwei tausend drei hundert Euro", "Das kostet 2300 Euro"},
    });
}

TEST(DeliveredText, ClockWordsKeepTheirDotsAndYearsStayYears) {
    expectDelivered({
        {"meet me at two p m tomorrow", "meet me at 2 p.m. tomorrow"},
        {"we open at seven thirty a m on Monday", "we open at 7:30 a.m. on Monday"},
        // After "before" and "after" a teen or "twenty" with its minute is a year...
        {"the house was built before nineteen fifty five", "the house was built before nineteen fifty five"},
        {"we moved here after twenty nineteen", "we moved here after twenty nineteen"},
        // ...unless a clock word says it is a time; other hours stay times.
        {"the train leaves before nineteen thirty hours", "the train leaves before 19:30 hours"},
        {"call me after ten thirty tonight", "call me after 10:30 tonight"},
        {"come back after twenty one fifteen", "come back after 21:15"},
        // 分 after the minutes makes a clock time; a score and a duration stay decimals. (Digits beside
        // Han characters get their blanks, as every delivered text does.)
        {"三点五分", "3:05"},
        {"我们三点五分出发", "我们 3:05 出发"},
        {"他得了三点五分", "他得了 3.5 分"},
        {"我等了三点五分钟", "我等了 3.5 分钟"},
    });
}

TEST(DeliveredText, CleanupKeepsGrammaticalDoublingsAndFunctionWordsBeforeDot) {
    expectDelivered({
        {"I had had enough of it", "I had had enough of it"},
        {"I think that that is fine", "I think that that is fine"},
        {"what it is is fine with me", "what it is is fine with me"},
        {"I think that, that is fine", "I think that is fine"},
        {"please close the the door", "please close the door"},
        {"I will go to the dot com party", "I will go to the dot com party"},
        {"please open readme dot md now", "please open readme.md now"},
        {"visit example dot com today", "visit example.com today"},
    });
}

}  // namespace
