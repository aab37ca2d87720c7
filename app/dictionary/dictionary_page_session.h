// What the Dictionary page holds: its own connection to the dictionary store (or, when the file
// cannot be opened, a store in memory with a notice that changes won't be saved), the write gate over
// the real file, and the page model over both, reloaded whenever "orvel.dictionary.storeDidChange" is
// posted. When not even the memory store can be made, the page shows the notice and refuses writes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictionary/dictionary_page_model.h"
#include "app/runtime/executor.h"
#include "app/text/interface_text.h"

namespace orvel::runtime {
class NotificationCenter;
}

namespace orvel::dictionary {

class DictionaryPageSession : public std::enable_shared_from_this<DictionaryPageSession> {
public:
    static constexpr const char* kUnavailableReason =
        N_("The dictionary couldn't be opened — this change won't be saved");
    static constexpr const char* kNoStoreReason =
        N_("The dictionary couldn't be opened — changes can't be made right now");
    static constexpr const char* kReadOnlyReason =
        N_("The disk is full or the data folder can't be written — your dictionary is shown, but changes can't "
           "be saved until there is room");

    struct Options {
        std::filesystem::path storeURL;  // the store file in the data folder the caller hands in
        runtime::Executor* main = nullptr;
        runtime::NotificationCenter* notifications = nullptr;  // where the store's changes are told; required
        std::function<runtime::WallTime()> now;                // none: the system clock
        std::shared_ptr<DictionaryWriteGate> gate;             // none: the live gate over `storeURL`
        std::function<StoreResult<std::unique_ptr<DictionaryStore>>(const std::filesystem::path&)> open =
            &DictionaryStore::open;
        // Tried when `open` fails, before the store in memory: the file as it stands, for reading.
        std::function<StoreResult<std::unique_ptr<DictionaryStore>>(const std::filesystem::path&)> openForReading =
            &DictionaryStore::openForReading;
        std::function<StoreResult<std::unique_ptr<DictionaryStore>>()> openInMemory = &DictionaryStore::openInMemory;
    };

    static std::shared_ptr<DictionaryPageSession> open(Options options);
    ~DictionaryPageSession();
    DictionaryPageSession(const DictionaryPageSession&) = delete;
    DictionaryPageSession& operator=(const DictionaryPageSession&) = delete;

    // None when no store at all could be made: nothing is listed and nothing can be written.
    DictionaryPageModel* model() { return model_.get(); }
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    bool canWrite() const { return model_ != nullptr && !store_->isReadOnly(); }
    // Runs on the main executor after each reload the notification caused.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    DictionaryPageSession() = default;

    std::unique_ptr<DictionaryStore> store_;
    std::shared_ptr<DictionaryWriteGate> gate_;
    std::unique_ptr<DictionaryPageModel> model_;
    std::optional<std::string> unavailableReason_;
    runtime::NotificationCenter* notifications_ = nullptr;
    std::optional<std::uint64_t> observerToken_;
    std::function<void()> observer_;
};

}  // namespace orvel::dictionary
