#include "app/shell/wiring/wire_polish.h"

#include <mutex>

#include "app/learning/taught_spellings.h"
#include "app/polish/system_polish_sources.h"
#include "app/polish/polish_skip_rules.h"
#include "app/runtime/settings_store.h"
#include "app/textcleanup/filler_word_manager.h"

namespace orvel::shell {

namespace {

// The user's filler words for the preparation: the manager over the settings is made at the first
// preparation, which reads the stored list once and keeps it.
class LazyFillerWords {
public:
    explicit LazyFillerWords(runtime::SettingsStore& settings) : settings_(settings) {}
    std::vector<std::string> words() {
        std::call_once(made_, [this] { manager_.emplace(settings_); });
        return manager_->fillerWords();
    }

private:
    runtime::SettingsStore& settings_;
    std::once_flag made_;
    std::optional<textcleanup::FillerWordManager> manager_;
};

}  // namespace

PolishWiring PolishWiring::make(runtime::Executor& main, std::shared_ptr<engineclient::EngineClient> client,
                                std::shared_ptr<engineclient::SelfHealingEngineClient> selfHealing,
                                std::function<std::optional<std::string>()> frontmostBundleID,
                                std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                std::shared_ptr<history::PolishRequestLog> requests, runtime::DeliveryLogWriter log,
                                runtime::BackgroundRunner background, runtime::SettingsStore& defaults,
                                runtime::SettingsStore& sharedSuite,
                                std::optional<std::filesystem::path> applicationDataFolder) {
    polish::PolishComposition::Inputs in;
    in.standard = &defaults;
    in.shared = &sharedSuite;
    in.engine = std::make_shared<polish::EnginePolishModel>(selfHealing);
    in.engineHasPolishBackend = [client] { return client->polishBackendConfigured(); };
    // The pipeline runs on the polisher's thread: it reads the frontmost application as it was when
    // the dictation was handed over (read on the main executor), never the desktop itself.
    const auto atRequest = std::make_shared<polish::ThreadedTextPolisher::FrontmostAtRequest>();
    in.frontmostBundleID = [atRequest] { return atRequest->get(); };
    in.intoPasswordField = [atRequest] { return atRequest->intoPasswordField(); };
    in.openDictionary = polish::SystemPolishSources::dictionaryOpener(applicationDataFolder);
    in.earlierDictations = polish::SystemPolishSources::earlierDictations();
    in.taughtSpellingsFile = [taught = learning::TaughtSpellings::liveURL(applicationDataFolder)] { return taught; };
    in.isWordInAnyCasing = polish::SystemPolishSources::isWordInAnyCasing(lexicon);
    in.hasHanDictionaryEntry = polish::SystemPolishSources::hasHanDictionaryEntry(lexicon);
    in.lexicon = lexicon;
    in.fillerWords = [fillers = std::make_shared<LazyFillerWords>(*in.standard)] { return fillers->words(); };
    // Who wrote the transcript being prepared, as the engine's reply to it said: the English
    // recogniser's "um" is a filler whatever languages the user speaks, a server's may be a word.
    in.englishRecogniserWrote = [client] { return client->englishRecogniserWrote(); };
    in.requestLog = std::move(requests);
    in.log = log;

    PolishWiring wiring;
    wiring.built = polish::PolishComposition::build(std::move(in));
    // The word lists the first dictation would otherwise read on its way to the cursor.
    background([preparer = wiring.built.preparer] { preparer->warmUp(); });
    wiring.threaded = std::make_shared<polish::ThreadedTextPolisher>(
        polish::ThreadedTextPolisher::Blocking::of(wiring.built.pipeline), main, std::move(background),
        frontmostBundleID, atRequest);
    wiring.polisher = wiring.threaded;
    runtime::SettingsStore* standard = &defaults;
    wiring.isPolishEnabled = [frontmostBundleID, standard] {
        return !polish::PolishExclusionSettings::isExcluded(frontmostBundleID ? frontmostBundleID() : std::nullopt,
                                                            *standard);
    };
    return wiring;
}

}  // namespace orvel::shell
