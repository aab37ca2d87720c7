// Named in-process notifications.
#include "app/runtime/notification_center.h"

namespace orvel::runtime {

std::uint64_t NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    const std::uint64_t token = next_++;
    // Held by shared pointer so that post can keep a callback alive after its entry is erased.
    entries_.push_back(Entry{token, name, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    // An unknown or already removed token matches nothing and is harmless.
    std::erase_if(entries_, [token](const Entry& entry) { return entry.token == token; });
}

void NotificationCenter::post(const std::string& name, const UserInfo& userInfo) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            // The snapshot fixes who is called: an observer removed during this post may still
            // run, and one added waits for the next.
            if (entry.name == name) matching.push_back(entry.observer);
        }
    }
    // Outside the lock, so an observer may post, add or remove observers.
    for (const auto& observer : matching) {
        // Calling an empty std::function would throw.
        if (*observer) (*observer)(name, userInfo);
    }
}

}  // namespace orvel::runtime
