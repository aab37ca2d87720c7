/*
 * Holds the filler word list in memory and mirrors it to the settings. Construction takes the
 * stored list or the defaults; a change is announced to the observers, then replaces the list in
 * memory, then goes to the settings. One mutex guards the list and the observers, and is released
 * while observers run and settings are written.
 */
#include "app/textcleanup/filler_word_manager.h"

#include <optional>

namespace orvel::textcleanup {
namespace {

// Only an array made entirely of strings counts as a stored list.
std::optional<std::vector<std::string>> storedList(const runtime::SettingsStore& settings) {
    if (!settings.hasStoredValue(FillerWordManager::kSettingsKey)) return std::nullopt;
    const auto array = settings.arrayValue(FillerWordManager::kSettingsKey);
    if (!array) return std::nullopt;
    std::vector<std::string> words;
    for (const runtime::SettingsValue& value : *array) {
        const auto* word = std::get_if<std::string>(&value.value);
        if (!word) return std::nullopt;
        words.push_back(*word);
    }
    // An empty stored array is a valid list of no words and does not bring the defaults back.
    return words;
}

}  // namespace

const std::vector<std::string>& FillerWordManager::defaultFillerWords() {
    static const std::vector<std::string> words{"uh",  "um", "uhm", "umm", "uhh", "uhhh",
                                                "hmm", "hm", "mmm", "mm",  "mh",  "ehh"};
    return words;
}

FillerWordManager::FillerWordManager(runtime::SettingsStore& settings)
    : settings_(settings), words_(storedList(settings).value_or(defaultFillerWords())) {}

// Returns a copy, so the caller can keep using it while another thread replaces the list.
std::vector<std::string> FillerWordManager::fillerWords() const {
    std::lock_guard lock(mutex_);
    return words_;
}

void FillerWordManager::setFillerWords(std::vector<std::string> words) {
    // Observers are called from a copy with the mutex released: it is not recursive, so one that
    // reads the list or removes itself would otherwise deadlock. An observer removed meanwhile can
    // still be called from the copy.
    std::map<std::uint64_t, WillChange> observers;
    {
        std::lock_guard lock(mutex_);
        observers = observers_;
    }
    for (const auto& [token, observer] : observers) observer(words);
    runtime::SettingsArray stored;
    stored.reserve(words.size());
    // The settings array must be filled before words is moved from below.
    for (const std::string& word : words) stored.emplace_back(word);
    {
        std::lock_guard lock(mutex_);
        words_ = std::move(words);
    }
    settings_.set(kSettingsKey, runtime::SettingsValue(std::move(stored)));
}

std::uint64_t FillerWordManager::addWillChangeObserver(WillChange observer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t token = nextToken_++;
    observers_[token] = std::move(observer);
    return token;
}

void FillerWordManager::removeWillChangeObserver(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

}  // namespace orvel::textcleanup
