// Whether the user's session is locked, as the desktop's screensaver service says over the session
// bus (org.freedesktop.ScreenSaver, at its own path and at KDE's /ScreenSaver, and
// org.gnome.ScreenSaver): keys sent behind a lock reach the locker, not the user's window, and a
// notice shown there is seen by no one. None of them answering counts as not locked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace orvel::delivery {

class ScreenLockWatch {
public:
    // `busAddress`: a test's bus; empty, the session's. None without a bus.
    static std::shared_ptr<ScreenLockWatch> open(const std::string& busAddress = {});
    ~ScreenLockWatch();
    ScreenLockWatch(const ScreenLockWatch&) = delete;
    ScreenLockWatch& operator=(const ScreenLockWatch&) = delete;

    // Asks each service (a service that is not running is not started for it).
    bool locked() const;
    // Runs `then` once the screen is back (a service's ActiveChanged to false, with none still
    // locked), on the thread's default main context; at once where it is not locked now.
    void whenUnlocked(std::function<void()> then);

    // Each answer waits at most this long: asked on the main thread before every delivery.
    static constexpr int kAnswerTimeLimitMs = 250;

private:
    explicit ScreenLockWatch(GDBusConnection* bus);
    static void onActiveChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                GVariant* parameters, void* data);

    GDBusConnection* bus_;
    std::vector<unsigned> subscriptions_;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace orvel::delivery
