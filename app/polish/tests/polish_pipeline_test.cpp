// The whole polish road against a scripted chat server on loopback, reached through the real engine
// client: request form, skip rules, the language-pinned retry, an engine without a polish backend,
// and the preparation chain with a dictionary.
#include "app/polish/polish_pipeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/engineclient/engine_client.h"
#include "app/history/polish_request_log.h"
#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_composition.h"
#include "testsupport/interface_language.h"
#include "testsupport/stub_chat_server.h"

namespace orvel::polish {
namespace {

// Both methods read the public fields on every call, so a test can fill them after the pipeline is
// built. An empty rule list comes back as an engaged optional, which differs from a dictionary
// that has no answer.
class FakeDictionary final : public PolishDictionary {
public:
    std::vector<textcleanup::RewriteRule> storedRules;
    std::vector<std::string> words;
    std::optional<std::vector<textcleanup::RewriteRule>> rules() const override { return storedRules; }
    std::vector<std::string> vocabularyWords() const override { return words; }
};

// Builds the complete composition for one test. The composition receives pointers to the two
// stores and closures over this object, so a Fixture has to stay where it was constructed and must
// not be copied or moved.
struct Fixture {
    explicit Fixture(bool polishBackend = true, bool withDictionary = true) : stub(polishBackend) {
        // These are registered defaults, not stored values, so a test's later set() on the same
        // key wins. With this engine choice, a plain Fixture goes through the fallback to the
        // local model before any request is sent.
        standard.registerDefaults({{"PolishEngineSelection", "apple-intelligence"},
                                   {"SkipShortEnhancement", true},
                                   {"ShortEnhancementWordThreshold", 3}});
        dictionary = std::make_shared<FakeDictionary>();
        engineclient::EngineClient::Options options;
        // The scripted server's port is the sole candidate, which keeps an engine already running
        // on the machine out of the tests.
        options.portCandidates = {stub.port()};
        const std::shared_ptr<engineclient::HttpTransport> transport =
            std::make_shared<engineclient::CurlHttpTransport>();
        client = engineclient::EngineClient::make(transport, nullptr, options);
        PolishComposition::Inputs in;
        in.standard = &standard;
        in.shared = &shared;
        in.engine = std::make_shared<EnginePolishModel>(client);
        // The backend probe asks the server itself over the shared transport instead of returning
        // the constructor flag, so the stub's own answer decides. The port is copied into the
        // closure, which therefore needs nothing from the Fixture.
        in.engineHasPolishBackend = [transport, port = stub.port()] {
            return enginePolishBackendPresent(*transport, port);
        };
        // Evaluated at call time, so assigning frontmost after construction still affects the next
        // polish.
        in.frontmostBundleID = [this] { return frontmost; };
        // Without a dictionary the callback stays an empty function; it is not one that returns
        // null.
        if (withDictionary) in.openDictionary = [this]() -> std::shared_ptr<PolishDictionary> { return dictionary; };
        // Fixed answers for both callbacks, so results do not vary with a dictation history or a
        // word list: no text has been dictated before, and every Latin token counts as a word.
        in.earlierDictations = [](const std::string&) { return 0LL; };
        in.latinIsWord = [](const std::string&) { return true; };
        in.lexicon = lexicon::SystemLexicon::system();
        // The same log object is kept in the Fixture, which lets a test look up what the pipeline
        // recorded.
        in.requestLog = requests;
        in.log = [this](const std::string& line) { lines.push_back(line); };
        built = PolishComposition::build(in);
    }
    // rfind with position 0 tests whether a line starts with the prefix. Callers can then leave
    // off a varying tail such as the milliseconds after "ms=".
    bool logged(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Both at() and parse() throw on bad input, so a missing request ends the test with an
    // exception. Asserting the request count first gives a clearer failure.
    nlohmann::json request(std::size_t k) const { return nlohmann::json::parse(stub.requests().at(k)); }

    // Declared first, hence constructed before the constructor body asks for its port and
    // destroyed after everything that talks to it.
    testsupport::StubChatServer stub;
    // The application's own store, passed as Inputs::standard; the settings the tests change are
    // written here. The store below is a separate one with its own contents.
    runtime::InMemorySettingsStore standard{"com.orvelapp.orvel.shell"};
    runtime::InMemorySettingsStore shared{"com.orvelapp.orvel"};
    std::shared_ptr<FakeDictionary> dictionary;
    std::shared_ptr<history::PolishRequestLog> requests = std::make_shared<history::PolishRequestLog>();
    std::shared_ptr<engineclient::EngineClient> client;
    std::optional<std::string> frontmost;
    // Declared after the stores, dictionary and client, so it is destroyed before them and its
    // pointers to the stores do not outlive their targets.
    PolishComposition::Built built;
    std::vector<std::string> lines;
};

// Eleven words and 51 characters: well above the three-word skip threshold, and the source of the
// 51 in the expected log lines.
const std::string kSpoken = "we need to talk about the launch plan for next week";

TEST(PolishPipeline, SendsTheTaggedTranscriptToTheEngineAndAcceptsAFaithfulReply) {
    Fixture f;
    f.stub.script({"We need to talk about the launch plan for next week."});
    const PolishOutcome outcome = f.built.pipeline->polish(kSpoken);
    EXPECT_EQ(outcome, PolishOutcome::accepted("We need to talk about the launch plan for next week."));
    ASSERT_EQ(f.stub.requests().size(), 1u);
    const auto body = f.request(0);
    EXPECT_EQ(body["model"], "qwen3-4b-polish");
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);
    EXPECT_EQ(body["messages"][0]["content"], StoredPolishPrompt::fallbackSystemMessage());
    // The user message is compared whole, including the newline before the opening tag and the
    // absence of one after the closing tag. No language pin appears on a first request for English
    // text.
    EXPECT_EQ(body["messages"][1]["content"], "\n<TRANSCRIPT>\n" + kSpoken + "\n</TRANSCRIPT>");
    EXPECT_TRUE(f.logged("polish falling back to qwen3-4b: apple unavailable (device-not-eligible)"));
    // The reply adds one full stop, so 51 characters become 52. Capitals and punctuation do not
    // count in the alignment, which is why it still reaches 100.
    EXPECT_TRUE(f.logged("polish ok path=whole chars 51 -> 52 aligned=100"));
    EXPECT_TRUE(f.logged("layout: paras=1 items=0 picker=skipped ms="));
}

// The threshold is inclusive: three words with a threshold of 3 are skipped, four are sent. The
// empty request list has to be checked before the four-word call, which adds a request.
TEST(PolishPipeline, AThreeWordDictationIsSkippedWithoutARequest) {
    Fixture f;
    const PolishOutcome outcome = f.built.pipeline->polish("ok thanks bye");
    EXPECT_EQ(outcome, PolishOutcome::skipped("ok thanks bye"));
    EXPECT_TRUE(f.logged("polish skipped (short) path=whole chars=13"));
    EXPECT_TRUE(f.stub.requests().empty());
    // One word more is polished.
    f.stub.script({"Ok thanks bye now."});
    EXPECT_EQ(f.built.pipeline->polish("ok thanks bye now").kind, PolishOutcome::Kind::accepted);
}

TEST(PolishPipeline, ATranslatedReplyIsRetriedOnceWithTheLanguagePin) {
    Fixture f;
    // Replies are used in order: the Chinese one triggers the rejection, the English one answers
    // the retry. Swapping them would end the test after a single request.
    f.stub.script({"我们需要讨论下周的发布计划。", "We need to talk about the launch plan for next week."});
    const PolishOutcome outcome = f.built.pipeline->polish(kSpoken);
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::accepted);
    EXPECT_EQ(outcome.text, "We need to talk about the launch plan for next week.");
    ASSERT_EQ(f.stub.requests().size(), 2u);
    // The pin sits between the leading newline and the transcript block. The first request has
    // none, because English gets a pin only when one is forced, as the retry does.
    EXPECT_EQ(f.request(1)["messages"][1]["content"], std::string("\n") + EnhancementRequestBuilder::kGenericPin +
                                                          "\n<TRANSCRIPT>\n" + kSpoken + "\n</TRANSCRIPT>");
    // The parenthesis is left open on purpose, since the rest of the line carries further details.
    EXPECT_TRUE(f.logged("polish rejected (translated latin->cjk"));
    EXPECT_TRUE(f.logged("polish retry with language pin path=whole chars=51"));
}

// Two requests are the ceiling: after the pinned retry there is no third attempt. The outcome
// carries the spoken words together with the reason for the translation, so the speaker's text is
// not lost.
TEST(PolishPipeline, ASecondTranslationKeepsTheRejectionAndItsReason) {
    Fixture f;
    f.stub.script({"我们需要讨论下周的发布计划。"});
    const PolishOutcome outcome = f.built.pipeline->polish(kSpoken);
    EXPECT_EQ(outcome, PolishOutcome::rejected(kSpoken,
                                               "Polish translated instead of polishing — it was skipped and your "
                                               "dictation was delivered as spoken"));
    EXPECT_EQ(f.stub.requests().size(), 2u);
}

TEST(PolishPipeline, WithoutAPolishBackendThePreparedTextIsDeliveredQuietlyWhateverTheEngineChoice) {
    for (const char* choice : {"apple-intelligence", "qwen3-4b"}) {
        SCOPED_TRACE(choice);
        // A new Fixture for each choice starts with an empty log, which the exact count of one
        // below depends on.
        Fixture f(/*polishBackend=*/false);
        f.standard.set("PolishEngineSelection", std::string(choice));
        const PolishOutcome outcome = f.built.pipeline->polish(kSpoken);
        // The outcome is skipped, not rejected, so no failure notice reaches the user. Having no
        // backend is treated as a configuration and not as an error.
        EXPECT_EQ(outcome, PolishOutcome::skipped(kSpoken));
        EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "polish skipped: no polish backend configured"), 1);
        EXPECT_TRUE(f.stub.requests().empty());
    }
}

// The notice is in the interface language on both roads (the whole dictation and a streamed sentence).
TEST(PolishPipeline, AConfiguredBackendThatFailsGetsANoticeInTheInterfaceLanguageNamingNoMacOnlyRemedy) {
    struct Case {
        std::optional<std::string> language;
        const char* frame;   // how the notice begins
        const char* detail;  // the engine client's own words, in the same language
    };
    const std::vector<Case> cases = {
        {std::nullopt, "Polish couldn't run — you got the raw text (", "The engine couldn't finish the request"},
        {"de", "Die Überarbeitung konnte nicht laufen – Sie erhalten den Rohtext (",
         "Die Engine konnte die Anfrage nicht abschließen"},
    };
    // InterfaceText::use is a static call, so its effect is not tied to one Fixture. The scope
    // object is therefore opened before the loop and lives through both languages.
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("en"));
        // use() is expected to return false for no language and true for "de", which is exactly
        // has_value() for these two cases.
        ASSERT_EQ(text::InterfaceText::use(c.language), c.language.has_value());
        Fixture f;
        // Selecting the local model directly leaves out the fallback step, so the notice can come
        // only from the failed request.
        f.standard.set("PolishEngineSelection", std::string("qwen3-4b"));
        f.stub.failRequests();
        const PolishOutcome outcome = f.built.pipeline->polish(kSpoken);
        EXPECT_EQ(outcome.kind, PolishOutcome::Kind::rejected);
        EXPECT_EQ(outcome.text, kSpoken);
        ASSERT_TRUE(outcome.reason);
        // The frame and the client's message must follow each other directly at the very start.
        // This catches a notice whose frame is translated while its detail stays in another
        // language.
        EXPECT_EQ(outcome.reason->rfind(std::string(c.frame) + c.detail, 0), 0u) << *outcome.reason;
        EXPECT_EQ(outcome.reason->find("Apple"), std::string::npos) << *outcome.reason;
        // A failed request is not repeated; the second attempt is kept for translated replies. The
        // count is taken before the next call, which may add its own request.
        EXPECT_EQ(f.stub.requests().size(), 1u);

        // The second argument is an empty optional: a sentence with no earlier context.
        const PolishOutcome sentence = f.built.pipeline->polish(kSpoken, std::optional<std::string>());
        ASSERT_TRUE(sentence.reason);
        EXPECT_EQ(sentence.reason->rfind(c.frame, 0), 0u) << *sentence.reason;
    }
}

// A rejected outcome returns the prepared text, not the raw dictation. Here the closing 。 becomes
// ？ because of 是不是, and 来, 参 and 这个会议 take their traditional forms, although the model contributed
// nothing.
TEST(PolishPipeline, ARefusedDictationStillGetsItsQuestionMarkAndScript) {
    Fixture f;
    f.stub.failRequests();
    f.standard.set("ChineseOutputScript", "traditional");
    const PolishOutcome outcome = f.built.pipeline->polish("他是不是明天来参加这个会议。");
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::rejected);
    EXPECT_EQ(outcome.text, "他是不是明天來參加這個會議？");
}

// No output script is stored here; the interface language alone decides. Both the dictation and
// the reply are simplified, so the traditional characters can come only from the conversion after
// the reply.
TEST(PolishPipeline, ATraditionalChineseInterfaceTurnsASimplifiedReplyTraditional) {
    Fixture f;
    f.standard.set("AppLanguagePreference", "zh-Hant");
    f.stub.script({"我们明天去北京开会讨论项目。"});
    const PolishOutcome outcome = f.built.pipeline->polish("我们明天去北京开会讨论项目");
    EXPECT_EQ(outcome, PolishOutcome::accepted("我們明天去北京開會討論項目。"));
}

TEST(PolishPipeline, TheStoredPromptIsReadFromTheApplicationsOwnStore) {
    // Encodes a list with a single prompt into the bytes the store expects. The final false makes
    // the prompt text the entire system message, so the assertion can compare it without the
    // template.
    const auto prompts = [](const std::string& text) {
        const std::string json =
            CustomPrompt::encodeList({{"3B1E5A62-0C44-4E7E-9E22-1D8F0A5B7C31", "Mine", text, false}});
        return runtime::SettingsData(json.begin(), json.end());
    };
    Fixture f;
    // Both stores hold a prompt under the same key, so the test fails if the lookup reads or
    // prefers the shared one.
    f.shared.set("customPrompts", prompts("from the earlier application"));
    f.standard.set("customPrompts", prompts("from the settings"));
    f.stub.script({"We need to talk about the launch plan for next week."});
    f.built.pipeline->polish(kSpoken);
    ASSERT_EQ(f.stub.requests().size(), 1u);
    EXPECT_EQ(f.request(0)["messages"][0]["content"], "from the settings");
}

TEST(PolishPipeline, AnOpeningPauseMarkIsRepairedOnlyWhenJustMarksChange) {
    const std::string spoken = "好。我们明天去北京开会讨论项目";
    {
        Fixture f;
        // The first reply answers the polish request and the second answers the separate repair
        // request. The repair turns the opening 。 into ， and leaves every word alone, so it is
        // taken and the length stays at 16.
        f.stub.script({"好。我们明天去北京开会讨论项目。", "好，我们明天去北京开会讨论项目。"});
        const PolishOutcome outcome = f.built.pipeline->polish(spoken);
        EXPECT_EQ(outcome, PolishOutcome::accepted("好，我们明天去北京开会讨论项目。"));
        ASSERT_EQ(f.stub.requests().size(), 2u);
        EXPECT_EQ(f.request(1)["messages"][0]["content"], ProductionPauseMarkRepair().instructions());
        // The repair request carries the already polished text, closing mark included, without
        // transcript tags.
        EXPECT_EQ(f.request(1)["messages"][1]["content"], "好。我们明天去北京开会讨论项目。");
        EXPECT_TRUE(f.logged("pause-mark: repaired path=whole chars 16 -> 16"));
    }
    {
        Fixture f;
        // This repair also changes 明天 to 后天. A changed word discards the whole repair, and the
        // first polished text is delivered with its original mark; equal length is not enough to
        // pass.
        f.stub.script({"好。我们明天去北京开会讨论项目。", "好，我们后天去北京开会讨论项目。"});
        EXPECT_EQ(f.built.pipeline->polish(spoken).text, "好。我们明天去北京开会讨论项目。");
        EXPECT_TRUE(f.logged("pause-mark: refused path=whole chars=16 -> 16"));
    }
}

// The counterpart of the default choice: with the local model selected there is one request and no
// fallback line.
TEST(PolishPipeline, TheEngineChoiceGoesStraightToTheEngine) {
    Fixture f;
    f.standard.set("PolishEngineSelection", std::string("qwen3-4b"));
    f.stub.script({"We need to talk about the launch plan for next week."});
    f.built.pipeline->polish(kSpoken);
    EXPECT_EQ(f.stub.requests().size(), 1u);
    EXPECT_FALSE(f.logged("polish falling back"));
}

// The log is looked up by the delivered text. Asking for the skipped text must find nothing; an
// entry there would attach the earlier request to a dictation that was never sent.
TEST(PolishPipeline, ASkippedDictationDoesNotTakeOverThePreviousRequest) {
    Fixture f;
    f.stub.script({"We need to talk about the launch plan for next week."});
    f.built.pipeline->polish(kSpoken);
    ASSERT_TRUE(f.requests->request("We need to talk about the launch plan for next week."));
    f.built.pipeline->polish("ok thanks bye");
    EXPECT_FALSE(f.requests->request("ok thanks bye"));
}

TEST(PolishPipeline, AnInventedBracketedRemarkIsRefusedWithANotice) {
    Fixture f;
    const std::string spoken = "请把文件发给我然后我们下午再开会讨论";
    // PDF格式 does not occur in the dictation. The refusal drops the entire reply, including its
    // harmless comma and full stop, and returns the spoken text with a reason.
    f.stub.script({"请把文件（PDF格式）发给我，然后我们下午再开会讨论。"});
    const PolishOutcome outcome = f.built.pipeline->polish(spoken);
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::rejected);
    EXPECT_EQ(outcome.text, spoken);
    EXPECT_TRUE(outcome.reason.has_value());
    EXPECT_TRUE(f.logged("polish refused a bracketed span path=whole spans=1"));
}

TEST(PolishPipeline, AnExcludedApplicationSkipsBothPaths) {
    Fixture f;
    f.frontmost = "org.gnome.TextEditor";
    PolishExclusionSettings::setExcludedApps({{"org.gnome.TextEditor", "Text Editor"}}, f.standard);
    EXPECT_EQ(f.built.pipeline->polish(kSpoken).kind, PolishOutcome::Kind::skipped);
    // Passing prior context takes the sentence path, as the logged path name confirms. The
    // exclusion has to hold there too, before any request goes out.
    EXPECT_EQ(f.built.pipeline->polish(kSpoken, std::string("Earlier.")).kind, PolishOutcome::Kind::skipped);
    EXPECT_TRUE(f.logged("polish skipped (excluded app) path=sentence chars=51"));
    EXPECT_TRUE(f.stub.requests().empty());
}

// One word is below the threshold, yet the sentence path still sends it. A refused reply here
// gives accepted with the speaker's own words, unlike the whole path, which gives rejected. The
// reply has two full stops against none spoken, hence terminals=0->2.
TEST(PolishPipeline, AStreamedSentenceCarriesItsPriorContextAndKeepsItsWordsWhenRefused) {
    Fixture f;
    f.stub.script({"ok. I will add more sentences here."});
    const PolishOutcome outcome = f.built.pipeline->polish("ok", std::string("We met at noon."));
    EXPECT_EQ(outcome, PolishOutcome::accepted("ok"));
    const std::string wire = f.request(0)["messages"][1]["content"];
    EXPECT_NE(wire.find("\n<PRIOR_CONTEXT>\nWe met at noon.\n</PRIOR_CONTEXT>"), std::string::npos);
    EXPECT_TRUE(f.logged("sentence polish rejected (appendedTail terminals=0->2) original=2 polished=35"));
}

TEST(PolishPreparation, NumberPassesRunAcrossLanguages) {
    Fixture f;
    struct Case {
        const char* spoken;
        const char* prepared;
    };
    // French keeps a space before the percent sign and English does not. The third case checks
    // that a number inside a sentence is converted without touching the words around it.
    const Case cases[] = {{"twenty five percent", "25%"},
                          {"vingt-cinq pour cent", "25 %"},
                          {"the price rose by twenty five percent today", "the price rose by 25% today"}};
    for (const auto& c : cases)
        EXPECT_EQ(f.built.preparer->prepare(c.spoken, std::nullopt).cleaned, c.prepared) << c.spoken;
    // Either line will do: the test fixes the result, not which of the two passes produced it.
    EXPECT_TRUE(f.logged("prepolish: english-number ") || f.logged("prepolish: spoken-number "));
}

// Preparation must not depend on a dictionary being available: the number still becomes digits
// when no dictionary callback is set.
TEST(PolishPreparation, AMissingDictionaryKeepsTheNumberPasses) {
    Fixture f(true, /*withDictionary=*/false);
    EXPECT_EQ(f.built.preparer->prepare("twenty five percent", std::nullopt).cleaned, "25%");
}

TEST(PolishPreparation, RewriteRulesApplyAndPriorContextOnlyChangesTheWire) {
    Fixture f;
    // One rule holds several triggers separated by commas; the second one, orville, is the match
    // here.
    f.dictionary->storedRules = {{"orvel app, orville", "Orvel", true}};
    const auto whole = f.built.preparer->prepare("open orville now please", std::nullopt);
    const auto sentence = f.built.preparer->prepare("open orville now please", std::string("Before."));
    EXPECT_EQ(whole.cleaned, "open Orvel now please");
    EXPECT_EQ(sentence.cleaned, whole.cleaned);
    // Prior context changes what is sent but must not leak into the cleaned text, which is what
    // gets delivered if the model is refused.
    EXPECT_NE(sentence.wire, whole.wire);
    EXPECT_TRUE(f.logged("prepolish: word-replace "));
    // Splitting at commas gives five pieces; spaces are trimmed and the three blank ones dropped,
    // leaving two triggers. A blank trigger has no word to match.
    EXPECT_EQ(SoundAlikeRule::from({", orvel , ,orville,", "Orvel", false}).triggers,
              (std::vector<std::string>{"orvel", "orville"}));
    // The full-width comma does not separate triggers, so this stays one.
    EXPECT_EQ(SoundAlikeRule::from({"甲，乙", "x", true}).triggers, (std::vector<std::string>{"甲，乙"}));
}

}  // namespace
}  // namespace orvel::polish
