// The single path for a quit the user asks for: raise `isQuitting` once, then terminate on a later
// turn of the main executor.
#pragma once

#include <functional>

#include "app/runtime/executor.h"

namespace orvel::launch {

class QuitCoordinator {
public:
    QuitCoordinator(runtime::Executor& mainExecutor, std::function<void()> terminate);

    // Main thread. A second request while the first is under way does nothing.
    void requestQuit();
    bool isQuitting() const { return isQuitting_; }

private:
    runtime::Executor& mainExecutor_;
    std::function<void()> terminate_;
    bool isQuitting_ = false;
};

}  // namespace orvel::launch
