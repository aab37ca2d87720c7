// Background jobs held until a test runs them, one at a time or all.
#pragma once

#include <deque>
#include <functional>

namespace orvel::screenreading::testing {

// Background jobs wait here until the test runs them.
struct ManualRunner {
    std::deque<std::function<void()>> jobs;
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    bool runOne() {
        if (jobs.empty()) return false;
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
        return true;
    }
    void runAll() {
        while (runOne()) {}
    }
};

}  // namespace orvel::screenreading::testing
