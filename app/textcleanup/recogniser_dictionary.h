// The words the English recogniser can write: PocketSphinx writes only words of its pronouncing
// dictionary, so a word that dictionary holds was heard whole and is no jam.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

namespace orvel::textcleanup {

class RecogniserDictionary {
public:
    // Where the engine's recogniser reads it: the dictionary Debian's pocketsphinx-en-us puts in the
    // model folder PocketSphinx names.
    static std::filesystem::path installedPath();

    // Reads the dictionary at `path`: one entry a line, the word and then its phones; an alternative
    // pronunciation is written "word(2)". A missing or unreadable file holds no word.
    explicit RecogniserDictionary(const std::filesystem::path& path);
    // The installed dictionary, read once on first use and kept for the life of the process.
    static std::shared_ptr<const RecogniserDictionary> installed();

    // Whether the dictionary holds `word` (asked in lower case, as the recogniser writes it).
    bool holds(const std::string& word) const { return words_.count(word) > 0; }
    std::size_t size() const { return words_.size(); }

private:
    std::unordered_set<std::string> words_;
};

}  // namespace orvel::textcleanup
