// While learned corrections are kept unwritten (another copy of the application held the dictionary,
// or the backup before the write failed), they are tried again until they are written: every few
// seconds while another copy holds the dictionary's instance lock, else at the slower retry pace,
// since each try makes a backup first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/learning/learned_term_harvest.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"

namespace orvel::learning {

class KeptCorrectionsRetry : public std::enable_shared_from_this<KeptCorrectionsRetry> {
public:
    static constexpr auto kInstanceLockPollPeriod = std::chrono::seconds(3);
    static constexpr auto kKeptRetryPeriod = std::chrono::seconds(60);

    struct Hooks {
        std::function<bool()> isKept;           // whether corrections wait to be written
        std::function<void()> writeKept;        // tries them; those that fail stay kept
        std::function<bool()> isHeldElsewhere;  // another process holds the dictionary's lock
        std::function<bool()> holdLock;         // takes it, without waiting; false: another holds it
        runtime::DeliveryLogWriter log;
        // Over the learned-term writer and the dictionary's instance lock beside `dictionary`.
        static Hooks system(std::shared_ptr<LearnedTermHarvestCoordinator> writer, std::filesystem::path dictionary,
                            runtime::DeliveryLogWriter log);
    };

    static std::shared_ptr<KeptCorrectionsRetry> make(runtime::Executor& main, Hooks hooks);
    // Starts the tries when corrections are kept and none are under way; they stop once none are.
    void startWhileKept();

private:
    KeptCorrectionsRetry(runtime::Executor& main, Hooks hooks) : main_(main), hooks_(std::move(hooks)) {}
    void schedule(std::chrono::seconds after);

    runtime::Executor& main_;
    Hooks hooks_;
    runtime::TaskHandle next_;
    bool trying_ = false;
    // Whether another copy was seen holding the dictionary since the kept corrections were last
    // tried: the line that announces the try says why it runs.
    bool sawOtherHolder_ = false;
};

}  // namespace orvel::learning
