// The written shape of a transcript for recognisers that hear bare lower-case words: sentences that
// open with a capital and close with a full stop where the speaker paused, "I" and its contractions,
// and names, months and days in the casing the English word list gives them; a name after a title
// (Mr, Mrs, Ms, Dr, and the spelled-out doctor, mister, missus, professor), an office or a modal right
// after one ("Mr President", "Mrs May"), the first names the word list also knows in lower case and
// a surname after a given name ("John Grey") are capitalised where they read as names, and a month
// word that is also a verb (may, march) where it stands in a date or after a word that leads a month
// ("in march", "between march and may"; "may" only where no verb of the modal follows). An "okay"
// that opens what the speaker says is set off by a comma ("Okay, sounds good.").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::engine::decoding {

// Where one decoded piece of speech stands among the sentences of the text.
struct PiecePlace {
    bool opensSentence = true;   // nothing, or the end of a sentence, comes before it
    bool closesSentence = true;  // the speaker paused after it
    bool operator==(const PiecePlace&) const = default;
};

class TranscriptShaper {
public:
    virtual ~TranscriptShaper() = default;
    // `words`: the recogniser's text of one piece. Empty stays empty.
    virtual std::string shape(std::string_view words, PiecePlace place) const = 0;
};

class EnglishTranscriptShaper final : public TranscriptShaper {
public:
    // Whether the English word list knows `word` in exactly this casing.
    using WordTest = std::function<bool(const std::string&)>;

    using LogSink = std::function<void(std::string_view)>;

    // `isName`: whether the word list holds a lower-case word as a name too ('smith' as "Smith").
    // Without `isWord` there is no word list: only sentences and "I" are shaped.
    explicit EnglishTranscriptShaper(WordTest isWord, WordTest isName = {});
    // The system word test: Hunspell's en-US dictionary ("en_US.dic" and "en_US.aff" in `folder`);
    // without it only sentences and "I" are shaped, and `log` (else the engine log) is told so once.
    static std::shared_ptr<EnglishTranscriptShaper> withSystemDictionary(
        const std::string& folder = kSystemDictionaryFolder, const LogSink& log = {});
    static constexpr const char* kSystemDictionaryFolder = "/usr/share/hunspell";

    std::string shape(std::string_view words, PiecePlace place) const override;
    // One word in its dictionary casing: unchanged when the list knows it in lower case, else
    // capitalised or all capitals when the list knows that form.
    std::string dictionaryCasing(const std::string& word) const;
    bool britishSpellingOfAWord(const std::string& word) const;

private:
    bool hasWordList() const { return static_cast<bool>(isWord_); }
    bool known(const std::string& word) const;
    bool listedAsName(const std::string& word) const;
    bool readsAsSurname(const std::vector<std::string>& heard, std::size_t k) const;
    bool goesOnAfterName(const std::string& next) const;
    bool namesAfterTitle(const std::vector<std::string>& heard, std::size_t k) const;
    bool verbAfterModal(const std::string& next) const;
    bool surnameAfterTitle(const std::vector<std::string>& heard, std::size_t k) const;
    bool surnameAfterGivenName(const std::vector<std::string>& heard, std::size_t k) const;

    WordTest isWord_;
    WordTest isName_;
    mutable std::mutex cacheLock_;
    mutable std::map<std::string, bool> cache_;
};

}  // namespace orvel::engine::decoding
