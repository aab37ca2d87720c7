/*
 * Runs the repairs that follow polishing against an in-memory settings store and a list that
 * collects their log lines, so a test can check both the text returned and the steps reported.
 */
#include <gtest/gtest.h>

#include "app/polish/polish_text_chain.h"

namespace orvel::polish {
namespace {

struct Repairs {
    runtime::InMemorySettingsStore defaults;
    std::vector<std::string> lines;
    // The returned object logs through this and reads defaults by pointer, so the fixture must
    // outlive it and stay where it is.
    PostPolishRepairs make(LaterCleanupPasses passes = LaterCleanupPasses::identity()) {
        return PostPolishRepairs(
            std::move(passes), [this](const std::string& l) { lines.push_back(l); }, &defaults);
    }
};

TEST(PostPolishRepairs, LogsOnlyTheStepsThatChangedTheText) {
    Repairs r;
    const auto repairs = r.make();
    EXPECT_EQ(repairs.repair("Hello there.", "hello there"), "Hello there.");
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(repairs.repair("我 今天 很 忙。", "我今天很忙"), "我今天很忙。");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].rfind("polish-repair: han-space was=", 0), 0u);
}

TEST(PostPolishRepairs, SentencePathMarksItsLineAndWholePathRunsTheTopicRepair) {
    Repairs r;
    auto passes = LaterCleanupPasses::identity();
    int topicCalls = 0;
    passes.topicParticle = [&](const std::string& t) {
        ++topicCalls;
        return t;
    };
    // Adding a mark makes this step change the text, so there is a log line whose ending can be
    // checked.
    passes.tailParticle = [](const std::string& t) { return t + "!"; };
    const auto repairs = r.make(passes);
    repairs.sentenceMarkRepair("好的", std::string("之前"));
    EXPECT_EQ(topicCalls, 0);
    ASSERT_EQ(r.lines.size(), 1u);
    // The marker is 14 characters long, counting its leading space.
    EXPECT_EQ(r.lines[0].substr(r.lines[0].size() - 14), " path=sentence");
    repairs.finalQuestionRepair("好的");
    EXPECT_EQ(topicCalls, 1);
}

TEST(PostPolishRepairs, ScriptConversionFollowsThePreferenceAtEachCall) {
    Repairs r;
    const auto repairs = r.make();
    EXPECT_EQ(repairs.convertScript("这个软件"), "这个软件");
    // Set after repairs was built: the script is looked up at the call, so the same object must
    // follow the change.
    r.defaults.set("ChineseOutputScript", "traditional");
    EXPECT_EQ(repairs.convertScript("这个软件"), "這個軟件");
    EXPECT_EQ(repairs.convertScript(""), "");
    r.defaults.set("ChineseOutputScript", "simplified");
    EXPECT_EQ(repairs.convertScript("这个软件"), "这个软件");
}

}  // namespace
}  // namespace orvel::polish
