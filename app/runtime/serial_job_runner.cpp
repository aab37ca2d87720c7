#include "app/runtime/serial_job_runner.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace orvel::runtime {

struct SerialJobRunner::Line {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopped = false;
    bool borrowed = false;  // a borrowed thread is running the jobs, or about to

    // The runner's own thread: waits for each job and runs it, until stopped.
    void serve() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopped || !jobs.empty(); });
                if (stopped) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // A borrowed thread: runs the waiting jobs, then gives the thread back; the next post borrows
    // another.
    void serveWhileWaiting() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (stopped || jobs.empty()) {
                    borrowed = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

SerialJobRunner::SerialJobRunner() : SerialJobRunner(OwnThread{}) {}

SerialJobRunner::SerialJobRunner(OwnThread thread) : line_(std::make_shared<Line>()), ownThread_(true) {
    own_ = std::thread([line = line_, niceness = thread.niceness] {
        // On Linux a thread's niceness is its own: lower this one only, below the priority it started
        // with (its maker's), so a program raised ahead of other work keeps its utility work ahead too.
        if (niceness > 0) {
            const auto self = static_cast<id_t>(::syscall(SYS_gettid));
            errno = 0;
            const int own = getpriority(PRIO_PROCESS, self);
            if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(19, own + niceness));
        }
        line->serve();
    });
}

SerialJobRunner::SerialJobRunner(BackgroundRunner background)
    : line_(std::make_shared<Line>()), background_(std::move(background)) {}

SerialJobRunner::~SerialJobRunner() { stop(); }

bool SerialJobRunner::post(std::function<void()> job) {
    {
        std::lock_guard lock(line_->mutex);
        if (line_->stopped) return false;
        line_->jobs.push_back(std::move(job));
        if (ownThread_) {
            line_->wake.notify_one();
            return true;
        }
        if (line_->borrowed) return true;
        line_->borrowed = true;
    }
    background_([line = line_] { line->serveWhileWaiting(); });
    return true;
}

void SerialJobRunner::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(line_->mutex);
        line_->stopped = true;
        dropped.swap(line_->jobs);
    }
    line_->wake.notify_all();
    // What the dropped jobs captured is released here, outside the lock.
    dropped.clear();
    if (!ownThread_ || !own_.joinable()) return;
    if (own_.get_id() == std::this_thread::get_id())
        own_.detach();
    else
        own_.join();
}

}  // namespace orvel::runtime
