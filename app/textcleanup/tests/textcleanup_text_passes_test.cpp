#include "app/textcleanup/textcleanup_text_passes.h"

#include <gtest/gtest.h>

#include <set>

namespace orvel::textcleanup {
namespace {

TEST(TextcleanupTextPasses, NamesAreUniqueAndOptionsReachThePasses) {
    TextPassOptions options;
    options.vocabulary = {"Nodi"};
    options.raw = "你明天有空吗？";
    const TextPassList passes = textPasses(options);
    std::set<std::string> names;
    for (const auto& pass : passes) {
        EXPECT_TRUE(names.insert(pass.name).second) << pass.name;
        EXPECT_FALSE(pass.description.empty()) << pass.name;
        EXPECT_EQ(pass.run(""), "") << pass.name;
    }
    const auto run = [&](const std::string& name, const std::string& text) {
        for (const auto& pass : passes) {
            if (pass.name == name) return pass.run(text);
        }
        ADD_FAILURE() << "no pass " << name;
        return std::string();
    };
    EXPECT_EQ(run("transliteration", "打开诺迪"), "打开Nodi");
    EXPECT_EQ(run("question-restore", "你明天有空。"), "你明天有空吗？");
    EXPECT_EQ(run("chat-period", "好的。"), "好的");
}

}  // namespace
}  // namespace orvel::textcleanup
