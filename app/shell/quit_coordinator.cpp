/*
 * Turns the first quit request into one round of observer calls, followed by a terminate call
 * queued on the main executor. Later requests return at once, and an observer added after that
 * round is not called. The process-wide coordinator is null until setShared stores one; its mutex
 * guards that pointer, not a coordinator's observers or quitting flag.
 */
#include "app/shell/quit_coordinator.h"

#include <mutex>

namespace orvel {

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<QuitCoordinator>& sharedInstance() {
    static std::shared_ptr<QuitCoordinator> instance;
    return instance;
}

}  // namespace

QuitCoordinator::QuitCoordinator(Executor& mainExecutor, std::function<void()> terminate)
    : mainExecutor_(mainExecutor), terminate_(std::move(terminate)) {}

std::shared_ptr<QuitCoordinator> QuitCoordinator::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedInstance();
}

void QuitCoordinator::setShared(std::shared_ptr<QuitCoordinator> coordinator) {
    std::lock_guard lock(sharedMutex());
    sharedInstance() = std::move(coordinator);
}

void QuitCoordinator::requestQuit() {
    if (isQuitting_) return;
    isQuitting_ = true;
    // Loops over a copy, so an observer may add or remove observers while it runs; one removed
    // meanwhile is still called this round.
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

}  // namespace orvel
