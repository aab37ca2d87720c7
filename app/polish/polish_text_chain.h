// The deterministic chains around a polish: the preparation of a raw transcript before any skip rule
// or model request, the repairs of an accepted reply, and the Chinese script conversion. Each changed
// step writes one "prepolish: " or "polish-repair: " line with a short before-and-after window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/preferences/chinese_output_script.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/settings_store.h"
#include "app/textcleanup/homophone_vocabulary_matcher.h"
#include "app/textcleanup/rewrite_rule_source.h"

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::polish {

// The output script is the settings' preference, read anew for every converted text.
using preferences::ChineseScriptPreference;
using preferences::OutputScript;
using preferences::OutputScripts;

// What the preparation reads of the dictionary store, opened anew for each preparation.
class PolishDictionary {
public:
    virtual ~PolishDictionary() = default;
    // The stored rewrite rules in stored order; none when the read failed.
    virtual std::optional<std::vector<textcleanup::RewriteRule>> rules() const = 0;
    // The vocabulary words as stored; a failed read gives none.
    virtual std::vector<std::string> vocabularyWords() const = 0;
};

// A stored rewrite rule as the sound-alike pass sees it.
struct SoundAlikeRule {
    std::vector<std::string> triggers;
    std::string replacement;
    bool isEnabled = true;
    bool operator==(const SoundAlikeRule&) const = default;
    // Triggers split at ASCII commas, each trimmed, empty pieces dropped.
    static SoundAlikeRule from(const textcleanup::RewriteRule& rule);
};

// Cleanup passes the chains run that belong to the cleanup subsystem, as closures so a test can see
// where each runs: `system()` binds the cleanup subsystem's passes, `identity()` leaves text as it is.
struct LaterCleanupPasses {
    using Pass = std::function<std::string(const std::string&)>;
    using AfterPass = std::function<std::string(const std::string&, const std::optional<std::string>&)>;
    using GroundedPass = std::function<std::string(const std::string&, const std::string&)>;
    using SoundAlike = std::function<std::string(
        const std::string&, const std::vector<SoundAlikeRule>&, const std::vector<std::string>& knownTerms,
        const std::function<bool(const std::string&)>& isWord,
        const std::function<long long(const std::string&)>& earlierDictations)>;
    Pass selfRepair;
    SoundAlike soundAlike;
    Pass brandName;
    Pass dropCommaBeforeSentenceFinalParticle;
    GroundedPass restoreSpokenParticle;
    Pass tailParticle;
    Pass danglingHead;
    Pass embeddedQuestion;
    Pass topicParticle;
    AfterPass choiceQuestion;
    AfterPass confirmationFollowUp;

    static LaterCleanupPasses identity();
    static LaterCleanupPasses system();
};

struct PreparedText {
    std::string cleaned;
    std::string wire;
};

class PolishTextPreparing {
public:
    virtual ~PolishTextPreparing() = default;
    virtual PreparedText prepare(const std::string& transcript,
                                 const std::optional<std::string>& priorContext) const = 0;
};

// What a preparation asks of the user's dictionary and history and of the system lexicon. The
// preparer takes them, and the composition that builds it hands them on as they are.
struct PreparationSources {
    // Opens the dictionary store for one preparation; none when it cannot be opened.
    std::function<std::shared_ptr<PolishDictionary>()> openDictionary;
    // How many filed dictations contain a text (0 when the history store fails).
    std::function<long long(const std::string&)> earlierDictations;
    std::function<bool(const std::string&)> isWordInAnyCasing;
    std::function<bool(const std::string&)> hasHanDictionaryEntry;
    // Unset: the word test of `lexicon` and the user's spoken languages.
    std::function<bool(const std::string&)> latinIsWord;
    // The spell checkers the filler filter asks (German "um") and, unless `latinIsWord` is set, the
    // word-jam split; none: no word is known to them.
    std::shared_ptr<const lexicon::SystemLexicon> lexicon;
    // The user's filler words, read at each preparation; unset: the built-in list.
    std::function<std::vector<std::string>()> fillerWords;
    // The taught-spellings file read at each preparation; unset or none: nothing taught.
    std::function<std::optional<std::filesystem::path>()> taughtSpellingsFile;
    // Whether the engine's English recogniser wrote the transcript (its text is English whatever the
    // spoken languages say) or a transcription server did, read at each preparation; unset or none:
    // not known.
    std::function<std::optional<bool>()> englishRecogniserWrote;
    // Whether the English recogniser's own dictionary holds a word (it writes no other word, so the
    // word-jam split never cuts one it holds); unset: the dictionary the recogniser's package installs.
    std::function<bool(const std::string&)> recogniserHolds;
};

class PolishTextPreparer final : public PolishTextPreparing {
public:
    struct Inputs : PreparationSources {
        // The user's spoken languages ("de", "en"), read at each preparation; unset: none known.
        std::function<std::vector<std::string>()> spokenLanguages;
        // The languages a sentence may be in: the spoken ones and the desktop's other languages, read
        // at each preparation; unset: the spoken ones.
        std::function<std::vector<std::string>()> readingLanguages;
        LaterCleanupPasses passes = LaterCleanupPasses::system();
        runtime::DeliveryLogWriter log;
    };
    explicit PolishTextPreparer(Inputs inputs);
    PreparedText prepare(const std::string& transcript, const std::optional<std::string>& priorContext) const override;
    // Reads the word lists and spell checkers a preparation asks for (the recogniser's dictionary, the
    // checkers of the spoken and reading languages), which stay for the life of the process: run off
    // the dictation's path at launch, so the first dictation is prepared as quickly as later ones.
    // Logs nothing, opens no store and keeps nothing of its sample.
    void warmUp() const;

private:
    // The word-jam split's word test for the spoken languages of a preparation: made once for each set
    // of languages, so its answers are kept for the life of the preparer.
    std::function<bool(const std::string&)> latinIsWordFor(const std::vector<std::string>& languages) const;

    Inputs in_;
    mutable std::mutex latinLock_;
    mutable std::map<std::vector<std::string>, std::function<bool(const std::string&)>> latinTests_;
    std::function<bool(const std::string&)> englishIsWord_;
    // The spell checkers' answers the language of a sentence is read from, kept for the life of the
    // preparer.
    std::function<bool(const std::string&, const std::string&)> spelledIn_;
};

// The repairs of an accepted reply and the finishing repairs of every outcome.
class PostPolishRepairs {
public:
    PostPolishRepairs(LaterCleanupPasses passes, runtime::DeliveryLogWriter log, runtime::SettingsStore* scriptDefaults)
        : passes_(std::move(passes)), log_(std::move(log)), scriptDefaults_(scriptDefaults) {}

    std::string droppedSpeechRepair(const std::string& polished, const std::string& original) const;
    std::string repair(const std::string& polished, const std::string& original) const;
    std::string finalQuestionRepair(const std::string& text) const;
    std::string sentenceMarkRepair(const std::string& text, const std::optional<std::string>& priorContext) const;
    std::string convertScript(const std::string& text) const;

private:
    void logChange(const std::string& prefix, const std::string& before, const std::string& after,
                   const std::string& suffix = {}) const;
    LaterCleanupPasses passes_;
    runtime::DeliveryLogWriter log_;
    runtime::SettingsStore* scriptDefaults_;
};

}  // namespace orvel::polish
