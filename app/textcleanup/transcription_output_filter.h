// The first cleanup of every raw transcript: drops tagged elements and bracketed asides the recogniser
// emits around the words, the user's filler words (except where one is a word: German "um", a unit
// after a number), Chinese fillers and stutters, Latin stutters and head glosses, then collapses
// whitespace runs.
#pragma once

#include <string>
#include <vector>

namespace orvel::textcleanup {

struct TranscriptionOutputFilter {
    // Reads the filler list of the shared `FillerWordManager` once per call.
    static std::string filter(const std::string& text);
    static std::string filter(const std::string& text, const std::vector<std::string>& fillerWords);
};

}  // namespace orvel::textcleanup
