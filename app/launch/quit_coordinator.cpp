#include "app/launch/quit_coordinator.h"

namespace orvel::launch {

QuitCoordinator::QuitCoordinator(runtime::Executor& mainExecutor, std::function<void()> terminate)
    : mainExecutor_(mainExecutor), terminate_(std::move(terminate)) {}

void QuitCoordinator::requestQuit() {
    if (isQuitting_) return;
    isQuitting_ = true;
    // On a later turn, after the caller's own event handling has finished.
    mainExecutor_.hop([terminate = terminate_] {
        if (terminate) terminate();
    });
}

}  // namespace orvel::launch
