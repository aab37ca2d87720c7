// One thread that runs posted work in order, off the UI thread, optionally at a lower scheduling
// priority. Destroying it lets the running job finish, drops the rest and joins the thread, so no
// job outlives its owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace orvel::mainwindow {

class BackgroundWorker {
public:
    // `niceness` above 0 runs the thread that many steps below the thread that made it (utility work).
    explicit BackgroundWorker(int niceness = 0);
    ~BackgroundWorker();
    BackgroundWorker(const BackgroundWorker&) = delete;
    BackgroundWorker& operator=(const BackgroundWorker&) = delete;

    void post(std::function<void()> work);

private:
    void run(int niceness);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvel::mainwindow
