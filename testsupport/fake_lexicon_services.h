// A lexicon with exact, hand-written answers for tests, counting the questions it is asked.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/lexicon/lexicon_services.h"

namespace orvel::testsupport {

class FakeLexiconServices final : public lexicon::LexiconServices {
public:
    // Words (or texts) the fake spell checker accepts for a language.
    void addSpelling(const std::string& language, const std::string& text) {
        std::lock_guard lock(mutex_);
        spelled_.insert({language, text});
    }
    void addDictionaryEntry(const std::string& text) {
        std::lock_guard lock(mutex_);
        entries_.insert(text);
    }

    bool isSpelledCorrectly(const std::string& text, const std::string& language) override {
        ++spellQuestions;
        std::lock_guard lock(mutex_);
        askedLanguages_.insert(language);
        return spelled_.count({language, text}) > 0;
    }
    bool hasDictionaryEntry(const std::string& text) override {
        ++dictionaryQuestions;
        std::lock_guard lock(mutex_);
        return entries_.count(text) > 0;
    }

    // The languages the spell checker was asked in so far.
    std::set<std::string> askedLanguages() {
        std::lock_guard lock(mutex_);
        return askedLanguages_;
    }

    std::atomic<int> spellQuestions{0};
    std::atomic<int> dictionaryQuestions{0};

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::string>> spelled_;
    std::set<std::string> entries_;
    std::set<std::string> askedLanguages_;
};

}  // namespace orvel::testsupport
