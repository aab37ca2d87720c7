// The preparation chain, the post-polish repairs and the script conversion.
#include "app/polish/polish_text_chain.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "app/learning/taught_spellings.h"
#include "app/numbers/chinese_cardinal_normalizer.h"
#include "app/numbers/chinese_numeral_consistency.h"
#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"
#include "app/numbers/chinese_read_out_number_normalizer.h"
#include "app/numbers/chinese_version_number_normalizer.h"
#include "app/numbers/english_number_normalizer.h"
#include "app/numbers/german_number_normalizer.h"
#include "app/numbers/giant_expansion_marker.h"
#include "app/numbers/percent_form_normalizer.h"
#include "app/numbers/spoken_number_shapes.h"
#include "app/polish/polish_prompts.h"
#include "app/polish/polish_reply_repairs.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/cjk_latin_spacing.h"
#include "app/textcleanup/dropped_speech_restorer.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/final_question_repair.h"
#include "app/textcleanup/latin_dot_normalizer.h"
#include "app/textcleanup/latin_full_width_punctuation_repair.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"
#include "app/textcleanup/latin_word_jam_splitter.h"
#include "app/textcleanup/mandarin_latin_transliteration_matcher.h"
#include "app/textcleanup/polish_comma_intrusion_guard.h"
#include "app/textcleanup/punctuation_pair_collapser.h"
#include "app/textcleanup/question_mark_repair.h"
#include "app/textcleanup/recogniser_dictionary.h"
#include "app/textcleanup/rewrite_window.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/textcleanup/brand_name_repair.h"
#include "app/textcleanup/self_repair_collapser.h"
#include "app/textcleanup/sentence_language.h"
#include "app/textcleanup/sentence_final_particle_guard.h"
#include "app/textcleanup/sentence_mark_repair.h"
#include "app/textcleanup/sound_alike_rewrite.h"
#include "app/textcleanup/transcription_output_filter.h"
#include "app/textcleanup/word_replacement_service.h"

namespace orvel::polish {

using textcleanup::RewriteWindow;

// Prepares a transcript for the language model and repairs the model's reply afterwards.
// PolishTextPreparer runs the transcript through a fixed sequence of passes, each reading the text
// the previous one left, and returns the result both plain and formatted for the request.
// PostPolishRepairs works on the reply, comparing it with the original dictation where a repair
// must know what was said, and converts its script on request. Both call some passes through the
// slots of LaterCleanupPasses, which are filled either with the real implementations or with ones
// that change nothing. Changes are logged as short windows around the rewritten text when a logger
// is present.
SoundAlikeRule SoundAlikeRule::from(const textcleanup::RewriteRule& rule) {
    SoundAlikeRule out{{}, rule.replacementText, rule.isEnabled};
    // The stored text is a comma-separated list of triggers. Blank pieces are dropped, so "a, ,b"
    // gives the two triggers "a" and "b", and a text of commas alone gives a rule with no
    // triggers.
    for (const auto& piece : text::split(rule.originalText, ",")) {
        if (piece.empty()) continue;
        std::string trimmed = text::trim(piece);
        if (!trimmed.empty()) out.triggers.push_back(std::move(trimmed));
    }
    return out;
}

// Fills the slots with functions that hand the text back unchanged. The callers invoke the slots
// without checking them, and calling an empty std::function throws, so a pass is disabled by a
// function like these and not by clearing its slot.
LaterCleanupPasses LaterCleanupPasses::identity() {
    LaterCleanupPasses p;
    const auto same = [](const std::string& t) { return t; };
    p.selfRepair = same;
    p.soundAlike = [](const std::string& t, const std::vector<SoundAlikeRule>&, const std::vector<std::string>&,
                      const std::function<bool(const std::string&)>&,
                      const std::function<long long(const std::string&)>&) { return t; };
    p.brandName = same;
    p.dropCommaBeforeSentenceFinalParticle = same;
    p.restoreSpokenParticle = [](const std::string& t, const std::string&) { return t; };
    p.tailParticle = same;
    p.danglingHead = same;
    p.embeddedQuestion = same;
    p.topicParticle = same;
    p.choiceQuestion = [](const std::string& t, const std::optional<std::string>&) { return t; };
    p.confirmationFollowUp = p.choiceQuestion;
    return p;
}

// Connects the slots to the real passes. The lambdas adapt types where the two sides differ,
// mainly for the sound-alike pass, which has its own rule type and takes the known terms as a set.
LaterCleanupPasses LaterCleanupPasses::system() {
    using namespace textcleanup;
    LaterCleanupPasses p;
    p.selfRepair = [](const std::string& t) { return SelfRepairCollapser::apply(t); };
    p.soundAlike = [](const std::string& t, const std::vector<SoundAlikeRule>& rules,
                      const std::vector<std::string>& knownTerms, const std::function<bool(const std::string&)>& isWord,
                      const std::function<long long(const std::string&)>& earlierDictations) {
        std::vector<SoundAlikeRewrite::Rule> converted;
        for (const auto& rule : rules) converted.push_back({rule.triggers, rule.replacement, rule.isEnabled});
        const std::set<std::string> known(knownTerms.begin(), knownTerms.end());
        return SoundAlikeRewrite::apply(t, converted, known, isWord, [earlierDictations](const std::string& word) {
            // Without a counter each word has been dictated 0 times. Larger counts are capped
            // before narrowing: 3000000000 becomes 2147483647, where a plain cast to a 32-bit int
            // would turn it negative.
            return earlierDictations ? static_cast<int>(std::min<long long>(earlierDictations(word), INT32_MAX)) : 0;
        });
    };
    p.brandName = [](const std::string& t) { return BrandNameRepair::apply(t); };
    p.dropCommaBeforeSentenceFinalParticle = [](const std::string& t) {
        return SentenceFinalParticleGuard::dropCommaBeforeSentenceFinalParticle(t);
    };
    p.restoreSpokenParticle = [](const std::string& t, const std::string& o) {
        return SentenceFinalParticleGuard::restoreSpokenParticle(t, o);
    };
    p.tailParticle = [](const std::string& t) { return SentenceMarkRepair::tailParticle(t); };
    p.danglingHead = [](const std::string& t) { return SentenceMarkRepair::danglingHead(t); };
    p.embeddedQuestion = [](const std::string& t) { return SentenceMarkRepair::embeddedQuestion(t); };
    p.topicParticle = [](const std::string& t) { return SentenceMarkRepair::topicParticle(t); };
    p.choiceQuestion = [](const std::string& t, const std::optional<std::string>& before) {
        return SentenceMarkRepair::choiceQuestion(t, before);
    };
    p.confirmationFollowUp = [](const std::string& t, const std::optional<std::string>& before) {
        return SentenceMarkRepair::confirmationFollowUp(t, before);
    };
    return p;
}

namespace {

std::vector<std::string> lowered(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(text::toLower(w));
    return out;
}

}  // namespace

// The two word tests are built from in_.lexicon because the parameter has already been moved from.
// in_ must therefore stay declared before them in the class, since members are initialised in
// declaration order.
PolishTextPreparer::PolishTextPreparer(Inputs inputs)
    : in_(std::move(inputs)),
      englishIsWord_(textcleanup::LatinWordJamSplitter::lexiconIsEnglishWord(in_.lexicon)),
      spelledIn_(textcleanup::SentenceLanguage::spelledBy(in_.lexicon)) {}

// Returns the injected word test if there is one, otherwise a test built from the lexicon for
// these languages. Built tests are kept in latinTests_ by language list, so a list is paid for
// once; the order counts, and {"de","pt"} and {"pt","de"} are separate entries. The lock covers
// lookup and insertion, and the caller receives a copy that it can use after the lock is released.
std::function<bool(const std::string&)> PolishTextPreparer::latinIsWordFor(
    const std::vector<std::string>& languages) const {
    if (in_.latinIsWord) return in_.latinIsWord;
    std::lock_guard lock(latinLock_);
    auto it = latinTests_.find(languages);
    if (it == latinTests_.end()) {
        it = latinTests_.emplace(languages, textcleanup::LatinWordJamSplitter::lexiconIsWord(in_.lexicon, languages))
                 .first;
    }
    return it->second;
}

// Runs the passes in a fixed order over one working string. Moving a pass changes what the later
// ones see, so the order is part of the behaviour. Optional inputs that are absent fall back to
// empty lists, defaults or a skipped pass.
PreparedText PolishTextPreparer::prepare(const std::string& transcript,
                                         const std::optional<std::string>& priorContext) const {
    struct Step {
        const char* tag;
        std::string before;
        std::string after;
    };
    // Steps that altered the text are collected here and logged at the end, once the
    // giant-expansion finding can be placed among them.
    std::vector<Step> changed;
    std::string text = transcript;
    // Applies one pass to the working text. A null tag marks a spacing pass whose change is kept
    // but not reported; the next tagged step takes the spaced text as its "before".
    auto run = [&](const char* tag, const std::function<std::string(const std::string&)>& pass) {
        std::string before = text;
        text = pass(text);
        if (tag && text != before) changed.push_back({tag, std::move(before), text});
    };

    const std::vector<std::string> spokenLanguages =
        in_.spokenLanguages ? in_.spokenLanguages() : std::vector<std::string>{};
    const std::optional<bool> englishRecogniser =
        in_.englishRecogniserWrote ? in_.englishRecogniserWrote() : std::nullopt;
    // The English recogniser's text is English whatever languages the user speaks; a server's is in
    // the user's languages, so one who speaks neither English nor German gets no English split.
    const std::vector<std::string> wordLanguages =
        englishRecogniser.value_or(false) ? std::vector<std::string>{} : spokenLanguages;
    // The recogniser flag has three states, and unknown differs from false. With "pt" spoken, a
    // server's text gives "pt" for both lists; an unknown writer gives "pt" for the word test but
    // an empty split list; the English recogniser leaves both empty.
    const std::vector<std::string> splitLanguages =
        englishRecogniser.has_value() && !*englishRecogniser ? spokenLanguages : std::vector<std::string>{};
    std::vector<std::string> readLanguages = in_.readingLanguages ? in_.readingLanguages() : spokenLanguages;
    // English is always among the reading languages, so an empty list becomes {"en"} and {"de"}
    // becomes {"de","en"}. The size test further down relies on this: more than one entry means
    // there is a choice of language to make.
    if (std::find(readLanguages.begin(), readLanguages.end(), "en") == readLanguages.end()) {
        readLanguages.push_back("en");
    }
    run("filter", [&](const std::string& t) {
        textcleanup::FillerWordSense sense =
            textcleanup::FillerWordSense::system(in_.lexicon, spokenLanguages, englishRecogniser);
        sense.readingLanguages = readLanguages;
        // Without a lexicon the sense keeps whatever spelling test it was created with; otherwise
        // it shares the one built in the constructor.
        if (in_.lexicon) sense.spelledIn = spelledIn_;
        return textcleanup::TranscriptionOutputFilter::filter(
            t, in_.fillerWords ? in_.fillerWords() : textcleanup::FillerWordManager::defaultFillerWords(), sense);
    });
    run("self-repair", in_.passes.selfRepair);
    run("latin-dot", [](const std::string& t) { return textcleanup::LatinDotNormalizer::apply(t); });

    // Without the dictionary store only the passes that read it are left out: the number and spacing
    // passes do not depend on it, and a dictation should not lose them because a file is missing.
    const std::shared_ptr<PolishDictionary> dictionary = in_.openDictionary ? in_.openDictionary() : nullptr;
    run(nullptr, [](const std::string& t) { return text::ScriptBoundaryWhitespace::spaced(t); });
    if (dictionary) {
        // Read once, so that word replacement and the sound-alike pass work from the same rules.
        // If the store yields none, replacement leaves the text alone, while the sound-alike pass
        // still runs with the known terms.
        const auto rules = dictionary->rules();
        run("word-replace", [&](const std::string& t) {
            return rules ? textcleanup::WordReplacementService::applyReplacements(t, *rules) : t;
        });
        std::vector<SoundAlikeRule> soundAlikeRules;
        if (rules) {
            for (const auto& rule : *rules) soundAlikeRules.push_back(SoundAlikeRule::from(rule));
        }
        // Lower-cased here because the sound-alike pass receives these as a plain set of strings,
        // in which "Orvel" and "orvel" would be different entries.
        const std::vector<std::string> knownTerms = lowered(dictionary->vocabularyWords());
        run("sound-alike", [&](const std::string& t) {
            return in_.passes.soundAlike(t, soundAlikeRules, knownTerms, in_.isWordInAnyCasing, in_.earlierDictations);
        });
        std::vector<textcleanup::TaughtSpelling> taught;
        const auto file = in_.taughtSpellingsFile ? in_.taughtSpellingsFile() : std::nullopt;
        // Taught spellings are paired with the current vocabulary. Without a file the list stays
        // empty and the homophone pass runs on the vocabulary alone.
        if (file) taught = learning::TaughtSpellings::pairs(*file, dictionary->vocabularyWords());
        run("homophone", [&](const std::string& t) {
            return textcleanup::HomophoneVocabularyMatcher::apply(t, dictionary->vocabularyWords(), taught,
                                                                  in_.hasHanDictionaryEntry);
        });
        run("transliteration", [&](const std::string& t) {
            return textcleanup::MandarinLatinTransliterationMatcher::apply(t, dictionary->vocabularyWords());
        });
    }
    // From here to the numeral consistency pass no dictionary is needed. The number passes follow
    // the replacements, so a number or name that a user's rule writes goes through them too.
    run("brand-name", in_.passes.brandName);
    run("stray-dot", [](const std::string& t) { return numbers::ChineseNumeralStrayDotNormalizer::apply(t); });
    run("version-number", [](const std::string& t) { return numbers::ChineseVersionNumberNormalizer::apply(t); });
    run("cardinal", [](const std::string& t) { return numbers::ChineseCardinalNormalizer::apply(t); });
    run("read-out", [](const std::string& t) {
        using numbers::ChineseReadOutNumberNormalizer;
        // The calls run from the inside out: digit strings first, then months, then days, each on
        // the result of the one before. All three are logged as one step.
        return ChineseReadOutNumberNormalizer::calendarDays(
            ChineseReadOutNumberNormalizer::calendarMonths(ChineseReadOutNumberNormalizer::digitStrings(t)));
    });
    run("spoken-number", [](const std::string& t) { return numbers::SpokenNumberShapes::apply(t); });
    run("german-number", [](const std::string& t) { return numbers::GermanNumberNormalizer::apply(t); });
    run("english-number", [](const std::string& t) { return numbers::EnglishNumberNormalizer::apply(t); });
    run("percent-form", [](const std::string& t) { return numbers::PercentFormNormalizer::apply(t); });
    run("numeral-consistency", [](const std::string& t) { return numbers::ChineseNumeralConsistency::apply(t); });
    // Looked up as soon as the number passes are done, before the punctuation and spacing passes
    // can alter the text. This only finds and reports; it does not change the text.
    const auto giant = numbers::GiantExpansionMarker::find(text);
    // Remembers how many steps had changed the text at this point, so the finding can be logged in
    // its place. If four steps had changed it, the finding goes before the entry with index 4, or
    // after the loop if no later step changed anything.
    const size_t giantAfter = changed.size();
    run("question-mark", [](const std::string& t) { return textcleanup::QuestionMarkRepair::apply(t); });
    run("latin-script-spacing",
        [](const std::string& t) { return textcleanup::LatinScriptSpacingNormalizer::apply(t); });
    std::set<std::string> protectedWords;
    if (dictionary) {
        // The splitter's protection test looks words up exactly as it passes them, so only
        // lower-case forms can match. Without a dictionary the set is empty and no word is
        // protected.
        for (const auto& w : dictionary->vocabularyWords()) protectedWords.insert(text::toLower(w));
    }
    textcleanup::JamSense jamSense;
    if (englishRecogniser.value_or(false)) {
        // The recogniser writes only its dictionary's words: a word it holds was heard whole.
        jamSense.heardWhole = in_.recogniserHolds;
        if (!jamSense.heardWhole) {
            // The installed recogniser dictionary is fetched once, when the lambda is made, and
            // not for each word. Inside the lambda the name dictionary means that one and hides
            // the user's polish dictionary of the same name.
            jamSense.heardWhole = [dictionary = textcleanup::RecogniserDictionary::installed()](const std::string& w) {
                return dictionary->holds(w);
            };
        }
    } else {
        // A server's sentence is in one of the user's languages: only an English one has English jams.
        if (readLanguages.size() > 1 && in_.lexicon) {
            // readLanguages is captured by reference, so this test must not outlive the call. With
            // English as the only reading language it is left unset, as there is nothing to choose
            // between.
            jamSense.sentenceLanguage = [this, &readLanguages](std::string_view sentence) {
                return textcleanup::SentenceLanguage::of(sentence, readLanguages, spelledIn_);
            };
        }
        // The parts of a split are English words, though the whole may be a word of another language
        // the user speaks («adquiridor» is no «adquirid or»).
        if (!in_.latinIsWord) jamSense.isEnglishWord = englishIsWord_;
    }
    run("latin-word-jam", [&](const std::string& t) {
        return textcleanup::LatinWordJamSplitter::apply(
            t, latinIsWordFor(wordLanguages), [&](const std::string& w) { return protectedWords.count(w) > 0; },
            splitLanguages, jamSense);
    });
    // Comes last so that the spacing is applied to the words as the split left them.
    run(nullptr, [](const std::string& t) { return textcleanup::CJKLatinSpacing::apply(t); });

    if (in_.log) {
        for (std::size_t k = 0; k < changed.size(); ++k) {
            if (k == giantAfter && giant) {
                in_.log("prepolish: giant-expansion candidate=" + giant->matched + " follower=" + giant->follower +
                        " expanded=" + (giant->expanded ? "true" : "false"));
            }
            // A step for which no window can be described is left out of the log, though its
            // change remains in the text.
            if (const auto window = RewriteWindow::describe(changed[k].before, changed[k].after)) {
                in_.log(std::string("prepolish: ") + changed[k].tag + " " + *window);
            }
        }
        if (giantAfter == changed.size() && giant) {
            in_.log("prepolish: giant-expansion candidate=" + giant->matched + " follower=" + giant->follower +
                    " expanded=" + (giant->expanded ? "true" : "false"));
        }
    }
    return {text, EnhancementRequestBuilder::formattedText(text, priorContext, false)};
}

// Runs the chain on a sample sentence and throws the result away, so that the resources it loads
// are ready before the first real dictation. The copied inputs lose their logger and their access
// to the user's stores, so nothing is logged and the passes that need the dictionary are skipped.
void PolishTextPreparer::warmUp() const {
    Inputs scratch = in_;
    scratch.log = nullptr;
    scratch.openDictionary = nullptr;
    scratch.earlierDictations = nullptr;
    scratch.taughtSpellingsFile = nullptr;
    // Both writers' roads: the English recogniser's reads its dictionary, a server's the languages'
    // checkers.
    for (const bool english : {true, false}) {
        scratch.englishRecogniserWrote = [english] { return std::optional<bool>(english); };
        // A new preparer is built for each writer because its inputs are fixed at construction.
        // The sample mixes English, German and Portuguese and contains the run-together
        // "reportnow", giving the filler, language and split passes something to work on.
        PolishTextPreparer(scratch).prepare("Um please send the reportnow, das ist gut, obrigado.", std::nullopt);
    }
}

// Writes one line for a change, and nothing when there is no logger, the texts are equal or no
// window can be described. The suffix lets a caller mark which path made the change.
void PostPolishRepairs::logChange(const std::string& prefix, const std::string& before, const std::string& after,
                                  const std::string& suffix) const {
    if (!log_ || before == after) return;
    if (const auto window = RewriteWindow::describe(before, after)) log_(prefix + *window + suffix);
}

std::string PostPolishRepairs::droppedSpeechRepair(const std::string& polished, const std::string& original) const {
    const std::string out = textcleanup::DroppedSpeechRestorer::apply(polished, original);
    logChange("polish-repair: dropped-speech ", polished, out);
    return out;
}

// Repairs the reply step by step, each one reading the string before it. The steps that receive
// the original use it to tell what the model changed from what was dictated, so it must be the
// text that was sent for polishing, not the reply. Only some steps are logged; the others still
// pass their changes on.
std::string PostPolishRepairs::repair(const std::string& polished, const std::string& original) const {
    const std::string s1 = PolishHanSpaceStripper::strip(polished);
    logChange("polish-repair: han-space ", polished, s1);
    const std::string s2 = textcleanup::PunctuationPairCollapser::apply(s1);
    const std::string s3 = passes_.dropCommaBeforeSentenceFinalParticle(s2);
    const std::string s4 = passes_.restoreSpokenParticle(s3, original);
    const std::string s5 = textcleanup::QuestionMarkRepair::restoreAfterPolish(s4, original);
    const std::string s6 = textcleanup::QuestionMarkRepair::apply(s5);
    // Compares with s4, so the restored marks and the general question mark pass are reported
    // together as one change.
    logChange("polish-repair: question-mark ", s4, s6);
    const std::string s7 = textcleanup::PolishCommaIntrusionGuard::apply(s6, original);
    logChange("polish-repair: comma-intrusion ", s6, s7);
    const std::string s8 = numbers::ChineseVersionNumberNormalizer::repairAfterPolish(s7, original);
    const std::string s9 = textcleanup::LatinDotNormalizer::repairAfterPolish(s8, original);
    const std::string s10 = textcleanup::LatinFullWidthPunctuationRepair::apply(s9);
    logChange("polish-repair: fullwidth-punct ", s9, s10);
    // The name repair already ran before polishing, but the reply is new text and may spell a name
    // differently, so it is applied again after the punctuation repairs.
    const std::string s11 = passes_.brandName(s10);
    logChange("polish-repair: brand-name ", s10, s11);
    return s11;
}

// Repairs sentence marks without any preceding context, so the two passes that can use it receive
// nothing. It also runs the topic particle pass and the final question repair, which the version
// with context leaves out. The whole sequence is logged as one change from input to result.
std::string PostPolishRepairs::finalQuestionRepair(const std::string& input) const {
    std::string t = passes_.tailParticle(input);
    t = passes_.danglingHead(t);
    t = passes_.embeddedQuestion(t);
    t = passes_.topicParticle(t);
    t = passes_.choiceQuestion(t, std::nullopt);
    t = passes_.confirmationFollowUp(t, std::nullopt);
    t = textcleanup::FinalQuestionRepair::apply(t);
    logChange("polish-repair: sentence-mark ", input, t);
    return t;
}

// The variant for text with something before it: the choice and confirmation passes receive the
// prior text, because whether a sentence is a question can depend on the one it follows. The log
// suffix tells its entries from those of finalQuestionRepair.
std::string PostPolishRepairs::sentenceMarkRepair(const std::string& input,
                                                  const std::optional<std::string>& prior) const {
    std::string t = passes_.tailParticle(input);
    t = passes_.danglingHead(t);
    t = passes_.embeddedQuestion(t);
    t = passes_.choiceQuestion(t, prior);
    t = passes_.confirmationFollowUp(t, prior);
    logChange("polish-repair: sentence-mark ", input, t, " path=sentence");
    return t;
}

// Without a settings store the text is returned as it is. The preference is looked up at each call
// and not kept here, so a changed setting applies from the next conversion.
std::string PostPolishRepairs::convertScript(const std::string& input) const {
    if (!scriptDefaults_) return input;
    return OutputScripts::convert(ChineseScriptPreference::current(*scriptDefaults_), input);
}

}  // namespace orvel::polish
