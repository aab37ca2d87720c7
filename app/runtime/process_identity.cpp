// The identity this process declares, and which identities are the application's own.
#include "app/runtime/process_identity.h"

#include <mutex>

#include "app/runtime/app_support_location.h"

namespace orvel::runtime {

namespace {

std::mutex& identityMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& identityStorage() {
    static std::optional<std::string> identifier;
    return identifier;
}

}  // namespace

void ProcessIdentity::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(identityMutex());
    identityStorage() = std::move(identifier);
}

std::optional<std::string> ProcessIdentity::bundleIdentifier() {
    std::lock_guard lock(identityMutex());
    return identityStorage();
}

}  // namespace orvel::runtime
