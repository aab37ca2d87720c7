#include "app/launch/quit_coordinator.h"

namespace orvel::launch {

QuitCoordinator::QuitCoordinator(runtime::Executor& mainExecutor, std::function<void()> terminate)
    : mainExecutor_(mainExecutor), terminate_(std::move(terminate)) {}

void QuitCoordinator::requestQuit() {
    if (isQuitting_) return;
    isQuitting_ = true;
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observer) observer(true);
    }
    // On a later turn, after the caller's own event handling has finished.
    mainExecutor_.hop([terminate = terminate_] {
        if (terminate) terminate();
    });
}

std::uint64_t QuitCoordinator::observeQuitting(std::function<void(bool)> observer) {
    const auto token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void QuitCoordinator::removeObserver(std::uint64_t token) { observers_.erase(token); }

}  // namespace orvel::launch
