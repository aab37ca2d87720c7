// Named in-process notifications ("orvel.history.didAppendRow", "orvel.dictionary.storeDidChange",
// "audioDeviceSwitchRequired", "toggleRecorderPanel", "AudioDeviceChanged"). Observers run
// synchronously on the posting thread, in registration order. The composition root makes the
// application's one center and hands it to everything that posts or observes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvel::runtime {

namespace notifications {
inline constexpr const char* kHistoryDidAppendRow = "orvel.history.didAppendRow";
// A save found the history store damaged while the application ran and it was replaced.
inline constexpr const char* kHistoryStoreReplaced = "orvel.history.storeReplaced";
inline constexpr const char* kDictionaryStoreDidChange = "orvel.dictionary.storeDidChange";
inline constexpr const char* kAudioDeviceSwitchRequired = "audioDeviceSwitchRequired";
inline constexpr const char* kToggleRecorderPanel = "toggleRecorderPanel";
inline constexpr const char* kAudioDeviceChanged = "AudioDeviceChanged";
}  // namespace notifications

using UserInfo = std::map<std::string, std::string>;

class NotificationCenter {
public:
    using Observer = std::function<void(const std::string& name, const UserInfo& userInfo)>;

    std::uint64_t addObserver(const std::string& name, Observer observer);
    void removeObserver(std::uint64_t token);
    void post(const std::string& name, const UserInfo& userInfo = {});

private:
    struct Entry {
        std::uint64_t token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_ = 1;
};

}  // namespace orvel::runtime
