/*
 * Builds the ordered list of cleanup passes, each a name, a description and a function from text
 * to text. Passes that work on the text alone are plain functions; the others are closures over
 * copies of the options, so the list stays usable after the options are gone. Filler words and
 * store path are callbacks asked at each run, whereas vocabulary and raw transcript are fixed when
 * the list is built. The order matters when the passes run in sequence: word rewriting comes
 * before spacing, and the sentence marks are settled before the closing period is judged.
 */
#include "app/textcleanup/textcleanup_text_passes.h"

#include <set>

#include "app/lexicon/system_lexicon.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/brand_name_repair.h"
#include "app/textcleanup/chat_trailing_period.h"
#include "app/textcleanup/internal/dictionary_rewrite_rule_source.h"
#include "app/textcleanup/internal/cjk_filler_filter.h"
#include "app/textcleanup/cjk_latin_spacing.h"
#include "app/textcleanup/internal/cjk_stutter_collapser.h"
#include "app/textcleanup/dropped_speech_restorer.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/final_question_repair.h"
#include "app/textcleanup/internal/head_gloss_collapser.h"
#include "app/textcleanup/latin_dot_normalizer.h"
#include "app/textcleanup/latin_full_width_punctuation_repair.h"
#include "app/textcleanup/latin_script_spacing_normalizer.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/latin_word_jam_splitter.h"
#include "app/textcleanup/mandarin_latin_transliteration_matcher.h"
#include "app/textcleanup/polish_comma_intrusion_guard.h"
#include "app/textcleanup/punctuation_pair_collapser.h"
#include "app/textcleanup/question_mark_repair.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/textcleanup/self_repair_collapser.h"
#include "app/textcleanup/sentence_final_particle_guard.h"
#include "app/textcleanup/sentence_mark_repair.h"
#include "app/textcleanup/sound_alike_rewrite.h"
#include "app/textcleanup/transcription_output_filter.h"
#include "app/textcleanup/word_replacement_service.h"

namespace orvel::textcleanup {

text::TextPassList textPasses(const TextPassOptions& options) {
    // Copied, because the closures below run after this call has returned and `options` is only a
    // reference.
    const std::string raw = options.raw;
    const std::vector<std::string> vocabulary = options.vocabulary;
    const std::vector<TaughtSpelling> taught = options.taught;
    // Words that differ only in case fall together here. The lookup in word-jam is exact, so a
    // term is found only by its lower-case spelling; the matchers further down get `vocabulary`
    // with its casing kept.
    std::set<std::string> lowered;
    for (const std::string& word : vocabulary) lowered.insert(text::toLower(word));
    const std::shared_ptr<const lexicon::SystemLexicon> lexicon = options.lexicon;
    const auto fillerWords = options.fillerWords;
    const WordTest jamIsWord = LatinWordJamSplitter::lexiconIsWord(lexicon);
    // The null test has to come first: without a lexicon the answer is false and nothing is
    // dereferenced. The captured pointer keeps the lexicon alive as long as a pass holds this
    // test.
    const auto knownInAnyCasing = [lexicon](const std::string& w) {
        return lexicon && lexicon->cachedIsWordInAnyCasing(w);
    };
    const auto hanDictionaryEntry = [lexicon](const std::string& w) {
        return lexicon && lexicon->cachedHasHanDictionaryEntry(w);
    };

    text::TextPassList passes;
    // The filter already runs the Chinese filler, both stutter and the head-gloss steps itself.
    // The passes of those names below repeat them singly, and in a full run they see the text
    // after self-repair may have cut words out of it.
    passes.push_back({"output-filter",
                      "drops tags, bracketed asides and filler words, then the Chinese and Latin stutters",
                      [lexicon, fillerWords](const std::string& t) {
                          // The built-in words stand in only for an unset callback; a callback
                          // that returns an empty list means that no filler word is removed.
                          return TranscriptionOutputFilter::filter(
                              t, fillerWords ? fillerWords() : FillerWordManager::defaultFillerWords(),
                              FillerWordSense::system(lexicon));
                      }});
    passes.push_back(
        {"self-repair", "keeps only the correction after sorry / 说错了 / 我是说 / 重说", SelfRepairCollapser::apply});
    passes.push_back({"cjk-filler", "removes the Chinese hesitations 呃 and 嗯", CJKFillerFilter::apply});
    passes.push_back(
        {"cjk-stutter", "collapses restarted clauses and doubled Chinese words", CJKStutterCollapser::apply});
    passes.push_back({"latin-stutter", "collapses repeated Latin words (the the)", LatinStutterCollapser::apply});
    passes.push_back(
        {"head-gloss", "drops an English head before its Chinese gloss (For 对于…)", HeadGlossCollapser::apply});
    passes.push_back({"latin-dot", "joins spoken dots of file names (readme dot md)", LatinDotNormalizer::apply});
    passes.push_back({"question-mark", "turns 吗。 and a questioning 呢。 into ？", QuestionMarkRepair::apply});
    passes.push_back({"latin-spacing", "puts the missing blank after a Latin mark (Hello,world)",
                      LatinScriptSpacingNormalizer::apply});
    passes.push_back({"word-jam", "splits jammed English words (goodthe, helloWorld); --vocabulary protects terms",
                      [lowered, jamIsWord](const std::string& t) {
                          // The inner lambda refers to the copy of `lowered` inside the pass, not
                          // to the local set, which is gone by the time the pass runs.
                          return LatinWordJamSplitter::apply(
                              t, jamIsWord, [&lowered](const std::string& w) { return lowered.count(w) > 0; });
                      }});
    // Two outcomes must stay apart: an unset store gives an empty list, so the passes go on with
    // no rules, while `nullopt` comes only from a source that could not read its rules. The path
    // is asked and a new source built at each call, so a moved or edited store takes effect
    // without rebuilding the list.
    const auto fetchRules = [store = options.dictionaryStore]() -> std::optional<std::vector<RewriteRule>> {
        if (!store) return std::vector<RewriteRule>{};
        return DictionaryRewriteRuleSource(store()).fetchRules();
    };
    passes.push_back(
        {"word-replace", "applies the rewrite rules of the dictionary store", [fetchRules](const std::string& t) {
             const auto rules = fetchRules();
             // When the rules cannot be read, the text goes on unchanged instead of failing the
             // run.
             return rules ? WordReplacementService::applyReplacements(t, *rules) : t;
         }});
    // Without the history store here, no word counts as dictated before.
    passes.push_back({"sound-alike", "rewrites new mis-hearings of terms the dictionary's rules correct often",
                      [lowered, knownInAnyCasing, fetchRules](const std::string& t) {
                          // Fetched anew, not shared with word-replace, so an edit saved between
                          // the two passes is seen by this one alone. In sequence it gets text in
                          // which the exact triggers have been replaced already.
                          const auto rules = fetchRules();
                          if (!rules) return t;
                          return SoundAlikeRewrite::apply(t, SoundAlikeRewrite::rulesFrom(*rules), lowered,
                                                          knownInAnyCasing, [](const std::string&) { return 0; });
                      }});
    // Comes after the dictionary's own rules, so in a full run those have the first say over a Han
    // run that a vocabulary term could claim too.
    passes.push_back({"homophone", "rewrites Han homophones of --vocabulary terms",
                      [vocabulary, taught, hanDictionaryEntry](const std::string& t) {
                          return HomophoneVocabularyMatcher::apply(t, vocabulary, taught, hanDictionaryEntry);
                      }});
    passes.push_back(
        {"transliteration", "rewrites Han runs that sound like Latin --vocabulary terms",
         [vocabulary](const std::string& t) { return MandarinLatinTransliterationMatcher::apply(t, vocabulary); }});
    passes.push_back({"brand-name", "writes mis-heard forms of the product name as Orvel", BrandNameRepair::apply});
    // The spacing passes follow the rewriting ones because a Han run turned into a Latin term can
    // end up right against Chinese characters; placed earlier, they would miss that new border.
    passes.push_back({"script-spacing", "one ASCII blank between Latin letters and CJK characters",
                      text::ScriptBoundaryWhitespace::spaced});
    passes.push_back({"cjk-latin-spacing", "spaces touching CJK and Latin characters", CJKLatinSpacing::apply});
    passes.push_back({"punctuation-pairs", "collapses a pause mark beside a terminal and doubled terminals",
                      PunctuationPairCollapser::apply});
    // From here on several passes compare the text with the raw transcript. It was copied when the
    // list was built, so another dictation needs a new list.
    passes.push_back({"question-restore", "puts back a question the polish flattened (grounded on --raw)",
                      [raw](const std::string& t) { return QuestionMarkRepair::restoreAfterPolish(t, raw); }});
    passes.push_back({"comma-guard", "removes commas the polish put inside spoken words (grounded on --raw)",
                      [raw](const std::string& t) { return PolishCommaIntrusionGuard::apply(t, raw); }});
    // Uses another entry point of the class behind latin-dot: that one joins dots from the text
    // alone, this one needs the transcript to tell what was split.
    passes.push_back({"latin-dot-repair", "rejoins dotted names the polish split (grounded on --raw)",
                      [raw](const std::string& t) { return LatinDotNormalizer::repairAfterPolish(t, raw); }});
    passes.push_back({"fullwidth-punct", "turns full-width marks of Latin text into ASCII marks",
                      LatinFullWidthPunctuationRepair::apply});
    passes.push_back({"dropped-speech", "restores clauses the polish dropped (grounded on --raw)",
                      [raw](const std::string& t) { return DroppedSpeechRestorer::apply(t, raw); }});
    passes.push_back({"particle-comma", "drops a comma before a closing Chinese particle (好，吧。)",
                      SentenceFinalParticleGuard::dropCommaBeforeSentenceFinalParticle});
    passes.push_back(
        {"particle-restore", "puts back the spoken closing particle (grounded on --raw)",
         [raw](const std::string& t) { return SentenceFinalParticleGuard::restoreSpokenParticle(t, raw); }});
    passes.push_back({"sentence-marks",
                      "reattaches cut-off particles, joins dangling heads, settles reported questions",
                      [](const std::string& t) {
                          // The calls run from the inside out: particles are reattached first,
                          // then heads are joined, and reported questions are settled on the
                          // sentences that result.
                          return SentenceMarkRepair::embeddedQuestion(
                              SentenceMarkRepair::danglingHead(SentenceMarkRepair::tailParticle(t)));
                      }});
    // Has to follow question-mark, which can itself put the ？ after a 呢 that this pass then turns
    // into a comma.
    passes.push_back({"topic-particle", "turns the ？ after an introducing topic (后续呢？) into a comma",
                      [](const std::string& t) { return SentenceMarkRepair::topicParticle(t); }});
    passes.push_back({"choice-question", "gives an alternative with 还是 after a question its ？",
                      [](const std::string& t) { return SentenceMarkRepair::choiceQuestion(t); }});
    passes.push_back({"confirmation-question", "gives a short go-ahead after a yes/no question its ？",
                      [](const std::string& t) { return SentenceMarkRepair::confirmationFollowUp(t); }});
    // Comes after the narrower question passes, so it sees the marks they have already set.
    passes.push_back({"final-question", "gives the last direct Chinese question its ？", FinalQuestionRepair::apply});
    passes.push_back({"chat-period", "drops the closing period as for a chat application", [](const std::string& t) {
                          // Only the category is filled in, so the text is handled as chat
                          // wherever it is really going. The pass stands last so that it judges
                          // the closing mark the question passes have left.
                          ChatTrailingPeriod::Target chat;
                          chat.category = ChatTrailingPeriod::kChatCategory;
                          return ChatTrailingPeriod::apply(t, chat);
                      }});
    return passes;
}

}  // namespace orvel::textcleanup
