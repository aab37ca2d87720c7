// One thread that runs posted work in order, off the UI thread, optionally at a lower scheduling
// priority. Destroying it lets the running job finish, drops the rest and joins the thread, so no
// job outlives its owner.
#pragma once

#include <functional>

#include "app/runtime/serial_job_runner.h"

namespace orvel::mainwindow {

class BackgroundWorker {
public:
    // `niceness` above 0 runs the thread that many steps below the thread that made it (utility work).
    explicit BackgroundWorker(int niceness = 0) : jobs_(runtime::SerialJobRunner::OwnThread{niceness}) {}

    void post(std::function<void()> work) { jobs_.post(std::move(work)); }

private:
    runtime::SerialJobRunner jobs_;
};

}  // namespace orvel::mainwindow
