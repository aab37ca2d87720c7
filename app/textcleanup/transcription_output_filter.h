// The first cleanup of every raw transcript: drops tagged elements and bracketed asides the recogniser
// emits around the words, the user's filler words (except where one is a word: German "um", Portuguese
// "um", a unit after a number; a sentence keeps its capital and closing mark), Chinese fillers and
// stutters, Latin stutters and head glosses, then collapses whitespace runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::textcleanup {

// What tells the German preposition and the Portuguese "one" from the filler "um".
struct FillerWordSense {
    // Whether the spell checker of a language ("en", "de") knows a word as it is written.
    std::function<bool(const std::string& word, const std::string& language)> spelledIn;
    // The user's spoken languages ("de", "pt"); none known when empty.
    std::vector<std::string> spokenLanguages;
    // The languages a sentence may be in, English aside: the spoken ones and the desktop's other
    // languages; empty: the spoken ones.
    std::vector<std::string> readingLanguages;
    // Whether the engine's English recogniser wrote the text (it is English, whatever the languages
    // say) or a transcription server did; unset: not known, and text that reads as English is English.
    std::optional<bool> englishRecogniser;

    // The spell checkers of `lexicon`, which the sense keeps; none: no word counts as spelled.
    static FillerWordSense system(std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                  std::vector<std::string> spokenLanguages = {},
                                  std::optional<bool> englishRecogniser = std::nullopt);
};

struct TranscriptionOutputFilter {
    static std::string filter(const std::string& text, const std::vector<std::string>& fillerWords,
                              const FillerWordSense& sense);
};

}  // namespace orvel::textcleanup
