// The single path for a quit the user asks for: raise `isQuitting` once, then terminate on a later
// turn of the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "app/runtime/executor.h"

namespace orvel::launch {

class QuitCoordinator {
public:
    QuitCoordinator(runtime::Executor& mainExecutor, std::function<void()> terminate);

    // Main thread. A second request while the first is under way does nothing.
    void requestQuit();
    bool isQuitting() const { return isQuitting_; }
    // Observers hear the flag rise at once, before the termination turn runs.
    std::uint64_t observeQuitting(std::function<void(bool)> observer);
    void removeObserver(std::uint64_t token);

private:
    runtime::Executor& mainExecutor_;
    std::function<void()> terminate_;
    bool isQuitting_ = false;
    std::map<std::uint64_t, std::function<void(bool)>> observers_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace orvel::launch
