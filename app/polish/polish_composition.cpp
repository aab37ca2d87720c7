// The system wiring of the polish pipeline.
#include "app/polish/polish_composition.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/polish/whole_dictation_layout.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/preferences/spoken_language.h"

namespace orvel::polish {

// Asks the local engine whether it can polish, and wires preparation, model routing, evaluation,
// repairs and layout into one pipeline. Most collaborators are passed as callbacks, so settings,
// the frontmost app and the password-field test are read when a dictation is polished and not when
// build() runs. The objects handed back in Built are the same ones the pipeline uses. Those
// callbacks hold the settings stores as raw pointers, so the stores must outlive everything built
// here.
bool enginePolishBackendPresent(engineclient::HttpTransport& transport, int port) {
    engineclient::HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
    // The caller waits for the reply, so this caps the delay from an unresponsive engine at one
    // second.
    request.timeout = std::chrono::milliseconds(1000);
    const auto response = transport.perform(request);
    if (!response.ok() || response.status != 200) return false;
    // With exceptions turned off, malformed JSON yields a discarded value, which fails is_object()
    // below. The order of the checks matters: the key must exist before a const object is indexed
    // with it, and must be a boolean before get, which would throw on a string such as "true".
    const auto reply = nlohmann::json::parse(response.body, nullptr, false);
    return reply.is_object() && reply.contains("polish_available") && reply["polish_available"].is_boolean() &&
           reply["polish_available"].get<bool>();
}

PolishComposition::Built PolishComposition::build(Inputs in) {
    Built built;
    runtime::DeliveryLogWriter log = in.log;
    if (log && in.intoPasswordField) {
        // The password test runs again for each line, since the target field can change while the
        // pipeline lives. The wrapper replaces log before it is copied into the preparer, the
        // router, the evaluation and the repairs, so they all write through the filter.
        log = [log = in.log, secret = in.intoPasswordField](const std::string& line) {
            if (!secret()) log(line);
        };
    }

    PolishTextPreparer::Inputs preparation;
    static_cast<PreparationSources&>(preparation) = in;
    const auto never = [](const std::string&) { return false; };
    // Calling an empty std::function throws, so an unset word test is replaced with one that
    // answers no.
    if (!preparation.isWordInAnyCasing) preparation.isWordInAnyCasing = never;
    if (!preparation.hasHanDictionaryEntry) preparation.hasHanDictionaryEntry = never;
    preparation.passes = in.passes;
    preparation.log = log;
    if (runtime::SettingsStore* standard = in.standard) {
        preparation.spokenLanguages = [standard] {
            return preferences::SpokenLanguages::codes(preferences::SpokenLanguagePreference::current(*standard));
        };
        // Until the user chooses spoken languages, a sentence may be in any language of the desktop's
        // list too ("LANGUAGE=en_US:pt_BR"); once chosen, they alone count, so the same words give the
        // same text on every desktop.
        preparation.readingLanguages = [standard] {
            std::vector<std::string> codes =
                preferences::SpokenLanguages::codes(preferences::SpokenLanguagePreference::current(*standard));
            if (preferences::SpokenLanguagePreference::isChosen(*standard)) return codes;
            for (const std::string& tag : preferences::SystemPreferredLanguages::current()) {
                // Cuts a tag at its first hyphen; without one, find returns npos and the tag stays
                // whole. With codes {"en"} and the tags "en-US" and "pt-BR", "en" is already
                // present and "pt" is appended, giving {"en", "pt"}, while a tag fromCode does not
                // know is passed over.
                const auto language = preferences::SpokenLanguages::fromCode(tag.substr(0, tag.find('-')));
                if (!language) continue;
                const std::string code = preferences::SpokenLanguages::codes({*language}).front();
                if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
            }
            return codes;
        };
    }
    built.preparer = std::make_shared<PolishTextPreparer>(preparation);

    runtime::SettingsStore* standard = in.standard;
    PolishEngineRouter::Inputs routing;
    // The default availability answers device-not-eligible, so the router goes past this session
    // to the engine; if it is called after all, it returns an error and the router falls back.
    routing.applePolish = std::make_shared<NoOpApplePolishSession>();
    routing.qwenPolish = in.engine;
    routing.preference = [standard] {
        return PolishEngineRouter::preferenceFrom(
            standard->stringValue(preferences::SettingsKeys::kPolishEngineSelection));
    };
    routing.appleAvailability = in.appleAvailability;
    // An unset probe means no to the router, but it reaches the pipeline unset, which then leaves
    // out its own backend check.
    routing.qwenModelPresent = in.engineHasPolishBackend ? in.engineHasPolishBackend : [] { return false; };
    // The router calls its log without testing it, so it needs a callable even when no log was
    // given.
    routing.log = [log](const std::string& line) {
        if (log) log(line);
    };
    built.router = std::make_shared<PolishEngineRouter>(routing);

    // The stored prompts live in the application's own store, where the settings import writes them.
    built.prompt = std::make_shared<PolishPromptSource>(*in.standard);

    auto repairs = std::make_shared<PostPolishRepairs>(in.passes, log, standard);
    runtime::SettingsStore* shared = in.shared;
    auto frontmost = in.frontmostBundleID;

    PolishPipeline::Inputs p;
    p.preparer = built.preparer;
    p.prompt = built.prompt;
    p.completion = built.router;
    p.evaluate = [log](const std::string& o, const std::string& r) { return PolishEvaluation::evaluate(o, r, log); };
    p.evaluateStreamingSentence = [log](const std::string& o, const std::string& r) {
        return PolishEvaluation::evaluateStreamingSentence(o, r, log);
    };
    p.isTranslationRejection = PolishEvaluation::isTranslationRejection;
    p.languagePinnedWire = PolishEvaluation::languagePinnedWire;
    // The password test comes first and stops polishing before a request is recorded or sent.
    // Without a frontmost-app callback the exclusion check gets an empty id.
    p.isPolishEnabled = [frontmost, standard, secret = in.intoPasswordField] {
        if (secret && secret()) return false;
        return !PolishExclusionSettings::isExcluded(frontmost ? frontmost() : std::nullopt, *standard);
    };
    p.isTooShortToPolish = [standard, shared](const std::string& prepared) {
        return ShortPolishGate::isTooShort(ShortPolishGate::current(*standard, *shared), prepared);
    };
    p.hasPolishBackend = in.engineHasPolishBackend;
    if (const auto requests = in.requestLog) {
        p.recordPolishRequest = [requests](const std::string& s, const std::string& u) { requests->record(s, u); };
        p.notePolishResult = [requests](const std::string& t) { requests->attach(t); };
    }
    p.log = log;
    p.pauseMarkRepair = std::make_shared<ProductionPauseMarkRepair>();
    p.finalQuestionRepair = [repairs](const std::string& t) { return repairs->finalQuestionRepair(t); };
    p.sentenceMarkRepair = [repairs](const std::string& t, const std::optional<std::string>& prior) {
        return repairs->sentenceMarkRepair(t, prior);
    };
    p.droppedSpeechRepair = [repairs](const std::string& a, const std::string& o) {
        return repairs->droppedSpeechRepair(a, o);
    };
    p.repair = [repairs](const std::string& a, const std::string& o) { return repairs->repair(a, o); };
    p.layout = [log](const std::string& t) {
        const auto started = std::chrono::steady_clock::now();
        const auto result = WholeDictationLayout::layout(t);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (log) {
            log("layout: paras=" + std::to_string(result.paragraphs) + " items=" + std::to_string(result.listItems) +
                " picker=" + result.picker + " ms=" + std::to_string(ms) +
                (result.invariantBroken ? " INVARIANT-BROKEN kept original" : ""));
        }
        return result.text;
    };
    p.convertScript = [repairs](const std::string& t) { return repairs->convertScript(t); };
    built.pipeline = std::make_shared<PolishPipeline>(std::move(p));
    return built;
}

}  // namespace orvel::polish
