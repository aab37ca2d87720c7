// The Latin filler words ("uh", "um", ...) that the output filter deletes where they stand as whole
// words, kept in the settings under "FillerWords". The application keeps one over its own settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::textcleanup {

class FillerWordManager {
public:
    using WillChange = std::function<void(const std::vector<std::string>& newValue)>;
    static constexpr const char* kSettingsKey = "FillerWords";

    static const std::vector<std::string>& defaultFillerWords();

    // Reads the stored list once; an absent or malformed value gives the defaults, which are not written back.
    explicit FillerWordManager(runtime::SettingsStore& settings);

    std::vector<std::string> fillerWords() const;
    // Replaces the list and writes the whole array to the settings at once.
    void setFillerWords(std::vector<std::string> words);

    // Observers hear every change before the new value is stored.
    std::uint64_t addWillChangeObserver(WillChange observer);
    void removeWillChangeObserver(std::uint64_t token);

private:
    runtime::SettingsStore& settings_;
    mutable std::mutex mutex_;
    std::vector<std::string> words_;
    std::map<std::uint64_t, WillChange> observers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace orvel::textcleanup
