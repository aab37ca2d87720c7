#include "engine/decoding/transcript_shape.h"

#include <hunspell/hunspell.hxx>

#include <cctype>
#include <filesystem>
#include <set>
#include <vector>

#include "app/shared/common_word_list.h"

namespace orvel::engine {
namespace {

constexpr const char* kDictionaryFolder = "/usr/share/hunspell";

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }

std::string capitalised(std::string word) {
    if (!word.empty() && is_lower_ascii(word[0])) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

std::string upper(std::string word) {
    for (char& c : word) {
        if (is_lower_ascii(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return word;
}

// Only plain lower-case words (letters, inner apostrophes) are looked up; anything else is left as heard.
bool plain_lower_word(const std::string& word) {
    if (word.empty() || !is_lower_ascii(word.front()) || !is_lower_ascii(word.back())) return false;
    for (char c : word) {
        if (!is_lower_ascii(c) && c != '\'') return false;
    }
    return true;
}

bool is_i_form(const std::string& word) { return word == "i" || word.starts_with("i'"); }

// A title before a name, as the recogniser writes it ("mr", "mr.").
bool is_title(std::string word) {
    if (!word.empty() && word.back() == '.') word.pop_back();
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word == "mr" || word == "mrs" || word == "ms" || word == "dr";
}

// After a title: a plain word that is no function word ('mr and mrs smith' keeps its "and").
bool may_be_name(const std::string& word) { return plain_lower_word(word) && !CommonWordList::words().count(word); }

// First names the English word list also knows as lower-case words ('john', 'jerry', 'henry'), none
// of them a function word, so a name is not left in lower case while "will" stays a verb.
bool is_first_name(const std::string& word) {
    static const std::set<std::string> kNames = {"john",  "johnny", "jimmy",  "jerry", "terry", "timothy",
                                                 "henry", "louis",  "carl",   "kyle",  "logan", "jane",
                                                 "bobby", "billy",  "benjamin"};
    return kNames.count(word) > 0 && CommonWordList::words().count(word) == 0;
}

bool ends_in_mark(const std::string& text) {
    const char last = text.back();
    return last == '.' || last == '?' || last == '!';
}

// Hunspell's answers are asked under one lock: a checker is not safe to share between threads.
class HunspellEnglish {
public:
    HunspellEnglish() {
        const std::filesystem::path folder(kDictionaryFolder);
        const auto aff = folder / "en_US.aff";
        const auto dic = folder / "en_US.dic";
        std::error_code ec;
        if (std::filesystem::exists(aff, ec) && std::filesystem::exists(dic, ec)) {
            checker_ = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
        }
    }
    bool spelled(const std::string& word) {
        std::lock_guard lock(mutex_);
        return checker_ != nullptr && checker_->spell(word);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Hunspell> checker_;
};

}  // namespace

EnglishTranscriptShaper::EnglishTranscriptShaper(WordTest is_word) : is_word_(std::move(is_word)) {}

std::shared_ptr<EnglishTranscriptShaper> EnglishTranscriptShaper::with_system_dictionary() {
    auto checker = std::make_shared<HunspellEnglish>();
    return std::make_shared<EnglishTranscriptShaper>([checker](const std::string& w) { return checker->spelled(w); });
}

bool EnglishTranscriptShaper::known(const std::string& word) const {
    {
        std::lock_guard lock(cache_lock_);
        if (auto it = cache_.find(word); it != cache_.end()) return it->second;
    }
    const bool answer = is_word_ && is_word_(word);
    std::lock_guard lock(cache_lock_);
    cache_[word] = answer;
    return answer;
}

std::string EnglishTranscriptShaper::dictionary_casing(const std::string& word) const {
    if (is_i_form(word)) return capitalised(word);
    if (!plain_lower_word(word) || known(word)) return word;
    if (const std::string cap = capitalised(word); known(cap)) return cap;
    if (const std::string caps = upper(word); known(caps)) return caps;
    return word;
}

std::string EnglishTranscriptShaper::shape(std::string_view words, PiecePlace place) const {
    std::vector<std::string> heard;
    std::size_t at = 0;
    while (at < words.size()) {
        const std::size_t begin = words.find_first_not_of(' ', at);
        if (begin == std::string_view::npos) break;
        std::size_t end = words.find(' ', begin);
        if (end == std::string_view::npos) end = words.size();
        heard.emplace_back(words.substr(begin, end - begin));
        at = end;
    }
    std::string out;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        std::string word = dictionary_casing(heard[k]);
        // 'mr john': a title with a name after it, and that name, are written as names.
        const bool titled = k + 1 < heard.size() && is_title(heard[k]) && may_be_name(heard[k + 1]);
        const bool after_title = k > 0 && is_title(heard[k - 1]) && may_be_name(heard[k]);
        if (titled || after_title || is_first_name(heard[k])) word = capitalised(std::move(word));
        if (out.empty() && place.opens_sentence) word = capitalised(std::move(word));
        if (!out.empty()) out += ' ';
        out += word;
    }
    if (!out.empty() && place.closes_sentence && !ends_in_mark(out)) out += '.';
    return out;
}

}  // namespace orvel::engine
