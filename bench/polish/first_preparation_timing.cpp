// Times the first preparation of a short dictation in a fresh process, over the system's own lexicon
// and recogniser dictionary, against the second: with --warm-up the launch's warm-up runs first (as
// the application does, off the dictation's path), and its own time is printed beside.
//   orvel_first_preparation_timing [--warm-up]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/lexicon/system_lexicon.h"
#include "app/polish/polish_text_chain.h"
#include "app/polish/system_polish_sources.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvel;
    const bool warm = argc > 1 && std::strcmp(argv[1], "--warm-up") == 0;
    auto lexicon = lexicon::SystemLexicon::system();
    polish::PolishTextPreparer::Inputs in;
    in.isWordInAnyCasing = polish::SystemPolishSources::isWordInAnyCasing(lexicon);
    in.hasHanDictionaryEntry = polish::SystemPolishSources::hasHanDictionaryEntry(lexicon);
    in.lexicon = lexicon;
    in.spokenLanguages = [] { return std::vector<std::string>{"en", "de"}; };
    in.englishRecogniserWrote = [] { return std::optional<bool>(true); };
    const polish::PolishTextPreparer preparer(in);
    if (warm) {
        const auto start = Clock::now();
        preparer.warmUp();
        std::printf("warm-up: %.2f ms\n", msSince(start));
    }
    for (const char* label : {"first", "second"}) {
        const auto start = Clock::now();
        preparer.prepare("Please send me the report before five.", std::nullopt);
        std::printf("%s preparation: %.2f ms\n", label, msSince(start));
    }
}
