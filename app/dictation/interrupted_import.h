// An audio import that a logout or a termination signal cut short: which file it was, kept in the
// private state folder until the next launch offers it again. The file the user picked is outside
// the application's folders, so nothing else would remember it; the imports of staged dictations
// and retranscriptions are found again from their own files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/audio_import_flow.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

struct InterruptedImportRecord {
    static constexpr const char* kFileName = "interrupted-import";

    // Writes the record whole (0600, synced, then renamed into place) so a quit that ends the process
    // a moment later leaves it or nothing. False when a step failed.
    static bool remember(const std::filesystem::path& stateFolder, const std::filesystem::path& file);

    enum class Kind { none, offered, refused, unreadable };
    struct Read {
        Kind kind = Kind::none;
        std::filesystem::path file;  // offered
    };
    // What the record names. A record that is not this account's own regular file (a link planted in
    // its place, another account's file) or that names no absolute path is removed and answered as
    // refused or unreadable; the record itself stays until forget().
    static Read read(const std::filesystem::path& stateFolder);
    static void forget(const std::filesystem::path& stateFolder);
};

// At launch: the import a quit cut short is offered again; accepted, it runs as a picked import once
// the controller's engine check has answered; declined, it is forgotten; its file gone, it is dropped.
class InterruptedImportOffer final : public std::enable_shared_from_this<InterruptedImportOffer> {
public:
    using Outcome = AudioImportFlow::Outcome;
    // While a dictation or another import keeps the flow busy the import waits, this long at a time,
    // this many times; then it is remembered again for the next launch.
    static constexpr auto kBusyWait = std::chrono::seconds(5);
    static constexpr int kBusyWaits = 24;
    static constexpr const char* kFinishedAnnouncement = N_("Orvel finished importing {0}. Its text is in History");

    struct Dependencies {
        runtime::Executor* main = nullptr;
        std::filesystem::path stateFolder;
        // The launch question: true to import the file again. None: nothing is asked, the record stays.
        std::function<bool(const std::filesystem::path&)> ask;
        // Runs `then` once the controller's launch engine check has answered.
        std::function<void(std::function<void()>)> whenStartupChecked;
        // One picked import; the completion runs on the main executor.
        std::function<void(const std::filesystem::path&, std::function<void(Outcome)>)> runImport;
        std::function<void(const std::string&)> announce;
        runtime::DeliveryLogWriter log = runtime::systemDeliveryLogWriter();
    };

    // Reads the record and, when it names a file that exists, asks (the question is modal: this
    // returns after the answer). Answers the offer, which lives until its import has ended; none when
    // nothing was asked.
    static std::shared_ptr<InterruptedImportOffer> start(Dependencies dependencies);

    // The accepted file whose import has not started yet: a quit meanwhile keeps it for the next launch.
    const std::optional<std::filesystem::path>& waiting() const { return waiting_; }

private:
    InterruptedImportOffer(Dependencies dependencies, std::filesystem::path file);
    void attempt(int busyWaits);

    Dependencies d_;
    std::filesystem::path file_;
    std::optional<std::filesystem::path> waiting_;
};

}  // namespace orvel::dictation
