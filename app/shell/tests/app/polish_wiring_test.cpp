// The application's polisher: the preparation hears from the engine who wrote the text.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/lexicon/system_lexicon.h"
#include "app/preferences/spoken_language.h"
#include "app/runtime/settings_store.h"
#include "app/shell/wiring/wire_polish.h"
#include "testsupport/fake_lexicon_services.h"

namespace orvel::shell {
namespace {

// An engine on no port at all: its health route answers and its transcription reply is the test's.
class StandInEngine final : public engineclient::HttpTransport {
public:
    std::string transcriptionReply;
    engineclient::HttpResponse perform(const engineclient::HttpRequest& request) override {
        engineclient::HttpResponse response;
        response.status = 200;
        const bool transcription = request.url.find("/v1/audio/transcriptions") != std::string::npos;
        response.body = transcription ? transcriptionReply : R"({"status":"ok","build":"b"})";
        return response;
    }
};

// The preparation of the application's dictations hears from the engine's reply who wrote the text:
// the English recogniser's "um" is its filler under a German or Portuguese speaker's setting, a
// transcription server's "um" is the Portuguese word.
TEST(PolishWiringTest, ThePreparationTakesWhoWroteTheTextFromTheEnginesReply) {
    using preferences::SpokenLanguage;
    runtime::ManualExecutor main;
    auto engine = std::make_shared<StandInEngine>();
    engineclient::EngineClient::Options options;
    options.portCandidates = {1};
    auto client = engineclient::EngineClient::make(engine, nullptr, options);
    struct Case {
        std::vector<SpokenLanguage> spoken;
        std::string reply;
        std::string transcript;
        std::string prepared;
    };
    // The engine's reply carries the English recogniser's words already shaped ("Um okay, sounds good.").
    const Case cases[] = {
        {{SpokenLanguage::pt}, R"({"text":"","recogniser":"english"})", "Um okay, sounds good.", "Okay, sounds good."},
        {{SpokenLanguage::de}, R"({"text":"","recogniser":"english"})", "Um okay, sounds good.", "Okay, sounds good."},
        {{SpokenLanguage::pt},
         R"({"text":"","recogniser":"server"})",
         "Um okay, sounds good.",
         "Um okay, sounds good."},
        {{SpokenLanguage::pt},
         R"({"text":"","recogniser":"server"})",
         "A Ana tem um cachorro.",
         "A Ana tem um cachorro."},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore defaults, shared;
        preferences::SpokenLanguagePreference::set(c.spoken, defaults);
        auto wiring = PolishWiring::make(
            main, client, nullptr, nullptr, lexicon::SystemLexicon::system(), nullptr, nullptr,
            [](std::function<void()> work) { work(); }, defaults, shared, std::nullopt);
        engine->transcriptionReply = c.reply;
        ASSERT_TRUE(client->transcribe({'R', 'I', 'F', 'F'}, std::nullopt)) << c.reply;
        std::optional<std::string> delivered;
        wiring.polisher->polish(c.transcript, [&](polish::PolishOutcome outcome) { delivered = outcome.text; });
        main.runUntilIdle();
        EXPECT_EQ(delivered, c.prepared) << c.transcript << " / " << c.reply;
    }
}

// The spell checkers of the user's languages are read when the polisher is made, on the background,
// not by the first dictation on its way to the cursor (which waited 51 ms for them after a launch).
TEST(PolishWiringTest, TheLanguagesCheckersAreReadAtLaunchOffTheDictationsPath) {
    using preferences::SpokenLanguage;
    runtime::ManualExecutor main;
    engineclient::EngineClient::Options options;
    options.portCandidates = {1};
    auto client = engineclient::EngineClient::make(std::make_shared<StandInEngine>(), nullptr, options);
    auto services = std::make_shared<testsupport::FakeLexiconServices>();
    runtime::InMemorySettingsStore defaults, shared;
    preferences::SpokenLanguagePreference::set({SpokenLanguage::de, SpokenLanguage::pt}, defaults);
    std::vector<std::function<void()>> background;
    auto wiring = PolishWiring::make(
        main, client, nullptr, nullptr, std::make_shared<lexicon::SystemLexicon>(services), nullptr, nullptr,
        [&](std::function<void()> work) { background.push_back(std::move(work)); }, defaults, shared, std::nullopt);
    EXPECT_EQ(services->spellQuestions, 0) << "nothing is read on the thread that makes the polisher";
    ASSERT_FALSE(background.empty());
    for (auto& work : std::exchange(background, {})) work();
    const std::set<std::string> asked = services->askedLanguages();
    for (const char* language : {"de", "pt", "en"}) EXPECT_TRUE(asked.count(language)) << language;
}

}  // namespace
}  // namespace orvel::shell
