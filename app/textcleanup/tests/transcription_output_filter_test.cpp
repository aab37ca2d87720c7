/*
 * Runs transcribed text through TranscriptionOutputFilter::filter and compares the whole result.
 * The filter takes the text, a list of filler words and a FillerWordSense, which helps it decide
 * whether "um" is a filler or a word of another language. Most cases use the default list and the
 * system lexicon through one helper, while the language cases build their own sense. The last case
 * goes through the pass list instead, where the filler words come from the user's settings.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/runtime/settings_store.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/tests/cleanup_cases.h"
#include "app/textcleanup/textcleanup_text_passes.h"
#include "app/textcleanup/transcription_output_filter.h"

namespace orvel::textcleanup {
namespace {

// Has the one-argument shape that expectCases and expectUnchanged call, with the default fillers
// and the system lexicon fixed.
std::string filtered(const std::string& text) {
    return TranscriptionOutputFilter::filter(text, FillerWordManager::defaultFillerWords(),
                                             FillerWordSense::system(systemLexicon()));
}

// Matching ignores case, and a filler takes a mark with it: "We, um, go" keeps one comma of two,
// and "so hmm. we go" loses the full stop. Text made of fillers alone becomes empty.
TEST(TranscriptionOutputFilter, RemovesFillerWordsStandingAlone) {
    expectCases(filtered, {
                              {"uh, so we start", "so we start"},
                              {"We, um, go", "We, go"},
                              {"UM we Um go", "we go"},
                              {"so hmm. we go", "so we go"},
                              {"uh um, hmm.", ""},
                              {"", ""},
                          });
    // A letter, digit or underscore touching the filler makes it part of a longer word, which
    // stays.
    expectUnchanged(filtered, {"umbrella", "hmmm", "um_x", "x_um", "um2", "née"});
}

// The capital is handed on from the removed filler, not added: "Um so we start." gives "So", while
// "uh, so we start" stays in lower case. It passes over several fillers in a row and also reaches
// letters beyond ASCII, as in "Über". At the end of a sentence the closing mark stays and the
// comma before the filler goes, so "we go, um. Then" becomes "we go. Then".
TEST(TranscriptionOutputFilter, AFillerAtASentenceEdgeLeavesItsCapitalAndMark) {
    expectCases(filtered, {
                              {"Um so we start.", "So we start."},
                              {"Done. Uh, über alles.", "Done. Über alles."},
                              {"Uh, um, we go.", "We go."},
                              {"we go um.", "we go."},
                              {"we go, um. Then we eat.", "we go. Then we eat."},
                              {"is it free, um?", "is it free?"},
                              // A filler that opens a sentence takes its own marks with it.
                              {"Um... let me check.", "Let me check."},
                              {"Um… let me check.", "Let me check."},
                              {"Okay. Um... so where were we?", "Okay. So where were we?"},
                              {"Hmm? What did you say?", "What did you say?"},
                              {"We are done. Um! Thanks everyone.", "We are done. Thanks everyone."},
                              {"We are done. Um...", "We are done."},
                              // Inside a sentence nothing moves.
                              {"so hmm. we go", "so we go"},
                              {"uh, so we start", "so we start"},
                          });
}

TEST(TranscriptionOutputFilter, UmIsAWordBeforeGermanWordsOrForAGermanSpeaker) {
    // "so" is in both sets and decides nothing, so the next word does: "besser" is only German and
    // keeps "Um", "the" is only English and drops it. "Tim" is in neither set, which leaves the
    // decision to the spoken languages.
    const std::set<std::string> german = {"jeden", "Preis", "so", "besser"};
    const std::set<std::string> english = {"so", "the", "meeting"};
    auto filteredFor = [&](std::vector<std::string> spoken) {
        FillerWordSense sense;
        // Holds the two sets by reference; they belong to the test body and so outlive the
        // functions returned below. Any language other than "de" is answered from the English set.
        sense.spelledIn = [&](const std::string& word, const std::string& language) {
            return (language == "de" ? german : english).count(word) > 0;
        };
        sense.spokenLanguages = std::move(spoken);
        sense.englishRecogniser = false;  // a transcription server's text
        // The sense is copied into the returned function because the local one ends with this
        // call.
        return [sense](const std::string& text) {
            return TranscriptionOutputFilter::filter(text, FillerWordManager::defaultFillerWords(), sense);
        };
    };
    // The first following word that only one spell checker knows decides.
    expectCases(filteredFor({"en"}), {
                                         {"Um jeden Preis.", "Um jeden Preis."},
                                         {"Um so besser.", "Um so besser."},
                                         {"Um so the meeting moved.", "So the meeting moved."},
                                         {"Um Tim.", "Tim."},
                                     });
    // A speaker of German or Portuguese and not English says the word wherever it stands.
    expectCases(filteredFor({"de"}), {
                                         {"Um Tim.", "Um Tim."},
                                         {"um so the meeting is moved", "um so the meeting is moved"},
                                     });
    // None of these words is in either set, so the speaker's language alone keeps "um".
    expectCases(filteredFor({"pt"}), {{"um I think it is done", "um I think it is done"}});
    // Text that reads as English is English for a speaker of English and German, and the English
    // recogniser's text always is.
    expectCases(filteredFor({"de", "en"}),
                {{"um so the meeting is moved to friday um", "so the meeting is moved to friday"}});
    // spelledIn and englishRecogniser are left at their defaults for the next two calls.
    FillerWordSense recogniser;
    recogniser.spokenLanguages = {"de"};
    // Where no one says who wrote it, text that reads as English is English.
    EXPECT_EQ(TranscriptionOutputFilter::filter("um so the meeting is moved", FillerWordManager::defaultFillerWords(),
                                                recogniser),
              "so the meeting is moved");
    // The same sense keeps "Um" here: two words do not read as English, so the speaker's German
    // decides.
    EXPECT_EQ(TranscriptionOutputFilter::filter("Um Tim.", FillerWordManager::defaultFillerWords(), recogniser),
              "Um Tim.");
    // With this set, the filler goes even though the only spoken language is still German.
    recogniser.englishRecogniser = true;
    EXPECT_EQ(
        TranscriptionOutputFilter::filter("um okay sounds good", FillerWordManager::defaultFillerWords(), recogniser),
        "okay sounds good");
    // The same sentence stays for a speaker of German alone; English among the languages turns
    // "Um" back into a filler.
    expectCases(filteredFor({"de", "en"}), {{"Um Tim.", "Tim."}});
    expectCases(filteredFor({"pt"}), {{"Um carro.", "Um carro."}});
}

// A tag goes with its content only when it is closed, even across a line break, so "x <b>y" stays
// whole. Of nested brackets just the inner aside goes, and an unpaired bracket does not stop a
// complete pair after it from being removed. The spaces around a removed aside shrink to one.
TEST(TranscriptionOutputFilter, RemovesTagsAndBracketedAsides) {
    expectCases(filtered, {
                              {"[laughs] Hello (inaudible) world", "Hello world"},
                              {"<noise>static</noise> hi", "hi"},
                              {"<v id=\"1\">one\ntwo</v> three", "three"},
                              {"a {applause} b [c] d", "a b d"},
                              {"(upbeat music) Welcome [MUSIC PLAYING] back [BLANK_AUDIO]", "Welcome back"},
                              {"Er sagt (lacht) ja (Applaus)", "Er sagt ja"},
                              {"Oui (rires) merci [musique]", "Oui merci"},
                              {"We met twice (and then (laughs) once more)", "We met twice (and then once more)"},
                              {"a [ b [music] c", "a [ b c"},
                              {"x <b>y", "x <b>y"},
                              {"a ] b [ c", "a ] b [ c"},
                          });
    // The user's own brackets are text, and so is code.
    expectUnchanged(
        filtered,
        {"Bring both copies (the signed ones) to the desk.", "Run `items[0]` (the first one) now.",
         "call f(noise) and g{x}", "Die Akte (Band 2) liegt hier.", "a {x} b", "Le dossier (version finale) est prêt.",
         "Traga as cópias (as assinadas) amanhã.", "The room was quiet (the music was off).", "see [1] and [2a]"});
    // A pair across a line break is prose: it stays, and the line break with it.
    EXPECT_EQ(filtered("see (this\nthat) here"), "see (this\nthat) here");
}

TEST(TranscriptionOutputFilter, CollapsesWhitespaceRunsAndJoinsParagraphs) {
    // The blank line becomes a space and the ends are trimmed, whereas the single line break in
    // the next case survives.
    EXPECT_EQ(filtered("  first line\n\nsecond   line \n"), "first line second line");
    EXPECT_EQ(filtered("one\ntwo"), "one\ntwo");
}

TEST(TranscriptionOutputFilter, RunsTheChineseAndLatinCleanups) {
    EXPECT_EQ(filtered("the the cat"), "the cat");
    // "For" goes because 对于 already says the same in Chinese.
    EXPECT_EQ(filtered("For 对于这个问题"), "对于这个问题");
}

TEST(TranscriptionOutputFilter, TakesFillerEntriesAsLiteralText) {
    const FillerWordSense sense = FillerWordSense::system(systemLexicon());
    // "ab" must stay: read as a regular expression, the entry "a+b" would match it and miss the
    // literal "a+b". The empty entry has no effect.
    EXPECT_EQ(TranscriptionOutputFilter::filter("a.b and ab and a+b", {"a.b", "a+b", ""}, sense), "and ab and");
    // Without fillers "um" stays, but the bracketed aside is still removed.
    EXPECT_EQ(TranscriptionOutputFilter::filter("um [x] go", {}, sense), "um go");
    // An entry that is no valid text is skipped; the others still apply.
    EXPECT_EQ(TranscriptionOutputFilter::filter("um go", {std::string("\xff\xfe"), "um"}, sense), "go");
}

TEST(TranscriptionOutputFilter, ThePassReadsTheUsersFillerList) {
    runtime::InMemorySettingsStore settings("com.orvelapp.orvel.shell");
    FillerWordManager manager(settings);
    TextPassOptions options;
    options.lexicon = systemLexicon();
    // Passed as a function and not as a list, so the words are fetched later than this line. It
    // refers to the manager, which is declared before the passes and so outlives them.
    options.fillerWords = [&manager] { return manager.fillerWords(); };
    const text::TextPassList passes = textPasses(options);
    // Set after the list is built, so the expectation below holds only if the pass asks for the
    // words when it runs.
    manager.setFillerWords({"basically"});
    // The filter has to be the first pass in the list. "um" stays because the user's words replace
    // the default ones instead of adding to them.
    EXPECT_EQ(passes.front().run("basically, um we go"), "um we go");
}

}  // namespace
}  // namespace orvel::textcleanup
