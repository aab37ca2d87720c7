// Jobs run one at a time, in the order they were posted, each on a thread other than the poster's.
// The thread is either the runner's own (started with it, joined when it stops) or borrowed from a
// background runner only while jobs wait, so that the owner of those threads (the quit path's
// WorkerThreads) is the one that waits for a job in flight. Stopping drops the jobs not yet begun;
// the job under way finishes.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "app/runtime/worker_threads.h"

namespace orvel::runtime {

class SerialJobRunner {
public:
    // A thread of the runner's own; `niceness` above 0 runs it that many steps below the thread that made
    // it (utility work).
    struct OwnThread {
        int niceness = 0;
    };

    SerialJobRunner();
    explicit SerialJobRunner(OwnThread thread);
    explicit SerialJobRunner(BackgroundRunner background);
    // Stops.
    ~SerialJobRunner();
    SerialJobRunner(const SerialJobRunner&) = delete;
    SerialJobRunner& operator=(const SerialJobRunner&) = delete;

    // Queues `job` behind those waiting; false (and `job` is released unrun) once stopped.
    bool post(std::function<void()> job);
    // Refuses new jobs and drops those not yet begun. On its own thread the runner waits for the
    // job under way (none when called from that job); on a borrowed one it returns at once and the
    // job finishes there. Safe to call more than once.
    void stop();

private:
    struct Line;
    std::shared_ptr<Line> line_;  // shared with the thread that runs the jobs
    BackgroundRunner background_;
    bool ownThread_ = false;
    std::thread own_;
};

}  // namespace orvel::runtime
