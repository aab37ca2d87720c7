/*
 * Checks how the texts sent to the model are put together. The user message consists of an
 * optional language pin, an optional prior-context block and the transcript. The system message
 * comes from the first stored prompt, either bare or wrapped in the template, with a built-in
 * prompt as the fallback. The cases compare complete strings, because a moved newline or tag
 * already changes the request.
 */
#include "app/polish/polish_prompts.h"

#include <gtest/gtest.h>

namespace orvel::polish {
namespace {

TEST(EnhancementRequestBuilder, LanguagePinCases) {
    struct Case {
        std::string text;
        bool force;
        std::optional<std::string> pin;
    };
    const std::string german = EnhancementRequestBuilder::kGermanPin;
    const std::string generic = EnhancementRequestBuilder::kGenericPin;
    // German is recognised by function words; umlauts alone are not enough. Forcing adds the
    // generic pin only where there are Latin words. One Han character among 50 still prevents it,
    // but among 51 it no longer does.
    const Case cases[] = {
        {"ich habe das", false, german},
        {"Grüße aus Köln, Straße", false, std::nullopt},
        {"Grüße aus Köln, Straße", true, generic},
        {"Grüße und Köln", false, german},  // one function word with an umlaut
        {"send the report today", false, std::nullopt},
        {"send the report today", true, generic},
        {"1234 5678 !!", true, std::nullopt},
        {"", true, std::nullopt},
        {"好" + std::string(49, 'a'), true, std::nullopt},
        {"好" + std::string(50, 'a'), true, generic},
    };
    for (const auto& c : cases) EXPECT_EQ(EnhancementRequestBuilder::languagePin(c.text, c.force), c.pin) << c.text;
}

TEST(EnhancementRequestBuilder, UserMessageForm) {
    EXPECT_EQ(EnhancementRequestBuilder::formattedText("你好", std::nullopt, false),
              "\n<TRANSCRIPT>\n你好\n</TRANSCRIPT>");
    // An empty context adds no block, and forcing adds no pin to Chinese text.
    EXPECT_EQ(EnhancementRequestBuilder::formattedText("你好", std::string(), true),
              "\n<TRANSCRIPT>\n你好\n</TRANSCRIPT>");
    EXPECT_EQ(EnhancementRequestBuilder::formattedText("ich habe das", std::string("vorher"), false),
              std::string("\n") + EnhancementRequestBuilder::kGermanPin + "\n" +
                  EnhancementRequestBuilder::kPriorContextLeadIn +
                  "\n<PRIOR_CONTEXT>\nvorher\n</PRIOR_CONTEXT>\n<TRANSCRIPT>\nich habe das\n</TRANSCRIPT>");
}

TEST(PolishPromptSource, FirstStoredPromptOrTheFallback) {
    runtime::InMemorySettingsStore shared("com.orvelapp.orvel");
    // One source object serves all the writes below, so it has to read the store on every call; a
    // cached message would fail here.
    PolishPromptSource source(shared);
    const auto store = [&](const std::string& json) {
        shared.set("customPrompts", runtime::SettingsData(json.begin(), json.end()));
    };
    const std::string fallback = StoredPolishPrompt::fallbackSystemMessage();
    EXPECT_EQ(source.systemMessage(), fallback);
    store("[]");
    EXPECT_EQ(source.systemMessage(), fallback);
    store(R"([{"id":"A","promptText":"x"}])");  // no title: the list does not decode
    EXPECT_EQ(source.systemMessage(), fallback);
    // Only the first prompt counts. With the flag false its text is used untouched, spaces
    // included; the next case omits the flag and gets the template.
    store(R"([{"id":"A","title":"t","promptText":" bare ","useSystemInstructions":false},)"
          R"({"id":"B","title":"u","promptText":"y"}])");
    EXPECT_EQ(source.systemMessage(), " bare ");
    store(R"([{"id":"A","title":"t","promptText":"be brief"}])");
    EXPECT_EQ(source.systemMessage(), AIPrompts::enhancementSystemTemplate("be brief"));

    const auto seeds = BuiltInPolishPrompts::seeds();
    ASSERT_EQ(seeds.size(), 3u);
    EXPECT_EQ(seeds[1].title, "标准润色（中英德）");
    // The fallback is tied to the second seed, so reordering the seeds changes the default prompt.
    EXPECT_EQ(fallback, AIPrompts::enhancementSystemTemplate(seeds[1].promptText));
}

TEST(AIPrompts, TemplateHasItsFixedLinesAroundTheBrief) {
    const std::string t = AIPrompts::enhancementSystemTemplate("line one\nline two");
    EXPECT_NE(
        t.find(
            "\n<TASK_INSTRUCTIONS>\nline one\nline two\n</TASK_INSTRUCTIONS>\nFirm limits, whatever the brief says:\n"),
        std::string::npos);
    // No blank line anywhere and no newline at the end, even with a brief of several lines.
    EXPECT_EQ(t.find("\n\n"), std::string::npos);
    EXPECT_NE(t.back(), '\n');
}

}  // namespace
}  // namespace orvel::polish
