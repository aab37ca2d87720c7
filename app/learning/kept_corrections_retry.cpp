/*
 * Runs a single chain of delayed tries on the main executor, reaching the writer and the lock
 * through hooks. `startWhileKept` begins the chain, and each run either ends it or posts the next.
 * Writing comes after the lock has been taken.
 */
#include "app/learning/kept_corrections_retry.h"

#include <utility>

#include "app/dictionary/dictionary_store_backup.h"

namespace orvel::learning {

KeptCorrectionsRetry::Hooks KeptCorrectionsRetry::Hooks::system(std::shared_ptr<LearnedTermHarvestCoordinator> writer,
                                                                std::filesystem::path dictionary,
                                                                runtime::DeliveryLogWriter log) {
    Hooks hooks;
    // The closures share ownership of the writer, so it lives at least as long as these hooks.
    hooks.isKept = [writer] { return !writer->pending().empty(); };
    hooks.writeKept = [writer] { writer->retryPending(); };
    hooks.isHeldElsewhere = [dictionary] {
        return dictionary::ApplicationInstanceLock::isHeldByAnotherProcess(dictionary);
    };
    // Once the other holder is gone the lock stays ours for the run.
    hooks.holdLock = [dictionary] { return dictionary::ApplicationInstanceLock::hold(dictionary); };
    hooks.log = std::move(log);
    return hooks;
}

std::shared_ptr<KeptCorrectionsRetry> KeptCorrectionsRetry::make(runtime::Executor& main, Hooks hooks) {
    return std::shared_ptr<KeptCorrectionsRetry>(new KeptCorrectionsRetry(main, std::move(hooks)));
}

void KeptCorrectionsRetry::startWhileKept() {
    // `trying_` keeps a second call from starting a parallel chain.
    if (trying_ || !hooks_.isKept()) return;
    trying_ = true;
    sawOtherHolder_ = hooks_.isHeldElsewhere();
    // The first try is delayed as well: 3 seconds if another process holds the lock, otherwise 60.
    schedule(sawOtherHolder_ ? kInstanceLockPollPeriod : kKeptRetryPeriod);
}

void KeptCorrectionsRetry::schedule(std::chrono::seconds after) {
    std::weak_ptr<KeptCorrectionsRetry> weak = weak_from_this();
    next_ = main_.postAfter(after, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Asked again because the corrections may have been written during the wait; the chain
        // then ends without taking the lock.
        if (!self->hooks_.isKept()) {
            self->trying_ = false;
            return;
        }
        // If the other holder leaves after 7 seconds, the polls at about 3 and 6 fail and the one
        // at 9 goes on to write.
        if (!self->hooks_.holdLock()) {
            self->sawOtherHolder_ = true;
            self->schedule(kInstanceLockPollPeriod);
            return;
        }
        // The exchange reads and clears the flag together, so a repeat after a failed write is not
        // blamed on the other holder again.
        if (self->hooks_.log)
            self->hooks_.log(std::exchange(self->sawOtherHolder_, false)
                                 ? "learning: the dictionary's other holder is gone, writing the kept corrections"
                                 : "learning: writing the kept corrections again");
        self->hooks_.writeKept();
        // What is still kept decides, since a try may fail: leftovers wait 60 seconds, and an
        // empty list clears `trying_` so a later call can start anew.
        if (self->hooks_.isKept())
            self->schedule(kKeptRetryPeriod);
        else
            self->trying_ = false;
    });
}

}  // namespace orvel::learning
