// The X server side of input idleness and the global input watch.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "app/audio/linux/system_audio.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "app/runtime/linux/x11_connection.h"

namespace orvel::audio {

namespace {

// The probe's own connection, opened at its first question and closed with the last copy of it.
struct IdleConnection {
    // Held for a whole question, so threads sharing the probe take turns on the one Xlib
    // connection.
    std::mutex mutex;
    Display* display = nullptr;
    ~IdleConnection() {
        if (display) XCloseDisplay(display);
    }
};

}  // namespace

// Copies of the returned function share one IdleConnection through the shared pointer, because
// std::function needs a copyable target and a mutex cannot be copied. An empty result becomes
// infinity in SystemInputIdle::seconds.
SystemInputIdle::Probe SystemAudio::inputIdleProbe() {
    return [connection = std::make_shared<IdleConnection>()]() -> std::optional<double> {
        std::lock_guard guard(connection->mutex);
        // A failed open leaves the pointer null, so the next question tries again.
        if (!connection->display) connection->display = runtime::x11::openDisplay();
        Display* display = connection->display;
        if (!display) return std::nullopt;
        int event = 0, error = 0;
        if (!XScreenSaverQueryExtension(display, &event, &error)) return std::nullopt;
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (!info) return std::nullopt;
        std::optional<double> idle;
        // The server counts in milliseconds: 1500 gives 1.5 seconds. A failed query leaves the
        // result empty, and info is still freed below.
        if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info)) idle = double(info->idle) / 1000.0;
        XFree(info);
        return idle;
    };
}

namespace {

constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;

// Reports raw presses from a thread of its own. start finishes all its requests before that thread
// exists, run alone uses the display while it lives, and stop joins it before closing anything, so
// the display needs no lock.
class X11GlobalInputEvents final : public GlobalInputEvents {
public:
    explicit X11GlobalInputEvents(std::shared_ptr<runtime::OwnSyntheticKeys> keys) : keys_(std::move(keys)) {}
    // Destroying a std::thread that is still joinable would terminate the process.
    ~X11GlobalInputEvents() override { stop(); }

    // Stops an earlier watch first, so it can be called again. onEvent runs on the watch's thread,
    // so whatever it shares with other threads needs its own locking.
    bool start(std::function<void(bool)> onEvent) override {
        stop();
        display_ = runtime::x11::openDisplay();
        if (!display_) return false;
        int opcode = 0, event = 0, error = 0;
        int major = 2, minor = 0;
        // The server assigns the extension's opcode at run time, and run needs it to recognise the
        // events. The version must be agreed before other XInput 2 requests are made.
        if (!XQueryExtension(display_, "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success) {
            closeDisplay();
            return false;
        }
        opcode_ = opcode;
        xtestDevices_ = xtestDeviceIDs();
        // One bit per event number: XI_RawKeyPress is 13, so it sets bit 5 of byte 1.
        unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawButtonPress);
        XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
        XISelectEvents(display_, DefaultRootWindow(display_), &events, 1);
        // Sends the selection now instead of leaving it in Xlib's buffer until the thread first
        // looks for events.
        XFlush(display_);
        if (pipe(wake_) != 0) {
            closeDisplay();
            return false;
        }
        running_ = true;
        thread_ = std::thread([this, onEvent = std::move(onEvent)] { run(onEvent); });
        return true;
    }

    // Harmless when nothing was started. It must not be called from onEvent, where the thread
    // would be joining itself.
    void stop() override {
        if (thread_.joinable()) {
            running_ = false;
            const char byte = 0;
            // The poll in run has no timeout, so clearing running_ alone would not wake it.
            [[maybe_unused]] auto written = write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int& fd : wake_) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        closeDisplay();
    }

private:
    std::set<int> xtestDeviceIDs() {
        std::set<int> ids;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].name && std::strstr(devices[i].name, "XTEST")) ids.insert(devices[i].deviceid);
        }
        if (devices) XIFreeDeviceInfo(devices);
        return ids;
    }

    void run(const std::function<void(bool)>& onEvent) {
        const int xfd = ConnectionNumber(display_);
        while (running_) {
            // Drained before polling: events Xlib has already read into its queue no longer make
            // the socket readable, and poll would sleep over them.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie)) {
                    continue;
                }
                const auto* raw = static_cast<XIRawEvent*>(cookie->data);
                // Other buttons are not reported, such as the middle one (2) and wheel steps (4 to
                // 7). Both flags are worked out before XFreeEventData, which invalidates raw.
                const bool counted =
                    cookie->evtype == XI_RawKeyPress || (cookie->evtype == XI_RawButtonPress &&
                                                         (raw->detail == kLeftButton || raw->detail == kRightButton));
                // Only this application's own keys are left out: VNC, on-screen keyboards and
                // xdotool also type through XTest, and their keys are the user's.
                const bool synthetic = xtestDevices_.count(raw->sourceid) > 0 && cookie->evtype == XI_RawKeyPress &&
                                       ownKeys_.claim(static_cast<unsigned>(raw->detail), true);
                XFreeEventData(display_, cookie);
                if (counted) onEvent(synthetic);
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A signal can interrupt poll; the loop then checks running_ and waits again.
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
        }
    }

    void closeDisplay() {
        if (display_) XCloseDisplay(display_);
        display_ = nullptr;
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    std::set<int> xtestDevices_;
    std::shared_ptr<runtime::OwnSyntheticKeys> keys_;
    // Built from *keys_, so it must stay declared after keys_, and the pointer passed in must not
    // be null.
    runtime::OwnSyntheticKeys::Reader ownKeys_{*keys_};
    // Read end, then write end, of the pipe that wakes run; -1 means not open.
    int wake_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<GlobalInputEvents> SystemAudio::globalInputEvents(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys) {
    return std::make_unique<X11GlobalInputEvents>(std::move(ownKeys));
}

}  // namespace orvel::audio
