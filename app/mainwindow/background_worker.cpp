#include "app/mainwindow/background_worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvel::mainwindow {

BackgroundWorker::BackgroundWorker(int niceness) : thread_([this, niceness] { run(niceness); }) {}

BackgroundWorker::~BackgroundWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void BackgroundWorker::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void BackgroundWorker::run(int niceness) {
    // On Linux a thread's niceness is its own: lower this one only, below the priority it started
    // with (its maker's), so a program raised ahead of other work keeps its loading ahead of it too.
    if (niceness > 0) {
        const auto self = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int own = getpriority(PRIO_PROCESS, self);
        if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(19, own + niceness));
    }
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace orvel::mainwindow
