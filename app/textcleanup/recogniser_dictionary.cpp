/*
 * Loads the first field of each dictionary line into a set and shares one lazily built instance
 * across the process.
 */
#include "app/textcleanup/recogniser_dictionary.h"

#include <fstream>

#ifndef ORVEL_POCKETSPHINX_MODELDIR
// Only a fallback: a build that defines the macro chooses its own model folder.
#define ORVEL_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace orvel::textcleanup {

std::filesystem::path RecogniserDictionary::installedPath() {
    return std::filesystem::path(ORVEL_POCKETSPHINX_MODELDIR) / "en-us" / "cmudict-en-us.dict";
}

RecogniserDictionary::RecogniserDictionary(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    words_.reserve(140000);
    while (std::getline(in, line)) {
        // The word ends at the first space, tab or bracket, so "read(2)" and "read" give the same
        // entry and the set keeps one.
        std::size_t end = line.find_first_of(" \t(");
        if (line.empty() || end == 0) continue;
        words_.insert(line.substr(0, end == std::string::npos ? line.size() : end));
    }
}

std::shared_ptr<const RecogniserDictionary> RecogniserDictionary::installed() {
    static const std::shared_ptr<const RecogniserDictionary> dictionary =
        std::make_shared<const RecogniserDictionary>(installedPath());
    return dictionary;
}

}  // namespace orvel::textcleanup
