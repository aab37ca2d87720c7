// Where a dictation's streamed text ends inside a transcription of its whole recording: the stream
// stopped early (the engine gave it to another start), and the rest of the dictation is the part of
// the whole transcription that follows what was streamed.
#pragma once

#include <string>

namespace orvel::livedelivery {

// The part of `whole` after the words `streamed` said, from a word start (empty when `whole` says
// no more). The two decodes may differ in single words, case and punctuation: the streamed words are
// aligned to a prefix of the whole text by word edits, and the cut goes after the prefix they match
// best (the longer one of equals, so a misheard last word is not typed twice).
std::string wholeRecordingTail(const std::string& streamed, const std::string& whole);

// `committed` followed by `tail`, with a space between them where the script uses one.
std::string joinTail(const std::string& committed, const std::string& tail);

}  // namespace orvel::livedelivery
