// Fakes of the sound system for the audio tests: scripted devices, scripted engines that are fed
// samples by hand, a start queue whose work runs only when the test says so, and output mutes.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_input_hardware.h"
#include "app/audio/capture_engine.h"
#include "app/audio/deferred_capture_start.h"

namespace orvel::testsupport {

// One row of a scripted device list, which FakeInputHardware reads its answers from. The optional
// fields let a test tell a property that reads as false or empty from one that can't be read at
// all. An empty uid or name also stands for unreadable, because the lookups turn it into none.
struct FakeDevice {
    FakeDevice(audio::AudioDeviceID id = 0, std::string uid = {}, std::string name = {},
               std::optional<std::string> model = {}, std::optional<std::uint32_t> transport = {}, bool input = true,
               std::optional<bool> hidden = false, std::optional<bool> canBeDefault = true,
               std::optional<bool> privateAggregate = {})
        : id(id),
          uid(std::move(uid)),
          name(std::move(name)),
          model(std::move(model)),
          transport(transport),
          input(input),
          hidden(hidden),
          canBeDefault(canBeDefault),
          privateAggregate(privateAggregate) {}
    // The constructor sets every field from its parameters, so its default arguments decide what a
    // bare FakeDevice holds. A default changed only here has no effect; change both together.
    audio::AudioDeviceID id = 0;
    std::string uid;
    std::string name;
    std::optional<std::string> model;
    std::optional<std::uint32_t> transport;
    bool input = true;
    std::optional<bool> hidden = false;
    std::optional<bool> canBeDefault = true;
    std::optional<bool> privateAggregate;
};

// Answers each query from the public fields as they are at that moment, so a test can edit them
// directly between calls. Such an edit is silent; replug() is the way to change the list and have
// the observer told.
class FakeInputHardware final : public audio::AudioInputHardware,
                                public audio::AudioDeviceFlagsReading,
                                public audio::AudioDevicePrivacyInspecting {
public:
    std::vector<FakeDevice> devices;
    // False makes deviceIDs() return none, which differs from an empty list. Lookups by id still
    // answer from `devices`.
    bool listReadable = true;
    // Handed out unchecked: it may name a device that isn't in `devices`, and replug() leaves it
    // as it was.
    std::optional<audio::AudioDeviceID> defaultInput;
    std::function<void()> onChange;
    int stopCount = 0;

    // The first match wins if two devices share an id. The pointer leads into `devices`, so it
    // must not be kept across a replug() or other change to the list.
    const FakeDevice* find(audio::AudioDeviceID id) const {
        for (const auto& d : devices)
            if (d.id == id) return &d;
        return nullptr;
    }
    // Replaces the device list and reports the change the way the sound server does.
    void replug(std::vector<FakeDevice> now) {
        // The new list is in place before the callback runs, so an observer that queries from
        // inside it sees the new devices.
        devices = std::move(now);
        if (onChange) onChange();
    }

    std::optional<std::vector<audio::AudioDeviceID>> deviceIDs() override {
        if (!listReadable) return std::nullopt;
        std::vector<audio::AudioDeviceID> ids;
        for (const auto& d : devices) ids.push_back(d.id);
        return ids;
    }
    std::optional<audio::AudioDeviceID> defaultInputDeviceID() override { return defaultInput; }
    std::optional<std::string> name(audio::AudioDeviceID id) override {
        auto* d = find(id);
        if (!d || d->name.empty()) return std::nullopt;
        return d->name;
    }
    std::optional<std::string> uid(audio::AudioDeviceID id) override {
        auto* d = find(id);
        if (!d || d->uid.empty()) return std::nullopt;
        return d->uid;
    }
    std::optional<std::string> modelUID(audio::AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->model : std::nullopt;
    }
    std::optional<std::uint32_t> transportType(audio::AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->transport : std::nullopt;
    }
    bool hasInputStreams(audio::AudioDeviceID id) override {
        auto* d = find(id);
        // There is no "unknown" in this answer: an id that isn't listed reads as a device without
        // input.
        return d && d->input;
    }
    void startObservingDeviceList(std::function<void()> callback) override { onChange = std::move(callback); }
    void stopObservingDeviceList() override {
        // Dropping the callback makes a later replug() change the list without telling anyone. The
        // count goes up even when nothing was observing.
        onChange = nullptr;
        ++stopCount;
    }
    std::optional<bool> isHidden(audio::AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->hidden : std::nullopt;
    }
    std::optional<bool> canBeDefaultInput(audio::AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->canBeDefault : std::nullopt;
    }
    std::optional<bool> isPrivateAggregate(audio::AudioDeviceID id) override {
        auto* d = find(id);
        return d ? d->privateAggregate : std::nullopt;
    }
};

// A capture engine that produces no sound by itself: the test pushes buffers through feed() or
// feedFloat(), which reach the tap only after installInputTap() and a successful start(). `calls`
// keeps the order of the routing, tap, prepare, start and stop calls, so tests can check the
// sequence.
class FakeCaptureEngine final : public audio::CaptureEngine {
public:
    std::string label;
    std::optional<audio::AudioFormat> format = audio::AudioFormat{16000, 1, audio::SampleKind::int16};
    bool acceptRoute = true;
    // An entry of none is a scripted success: with {none, error} queued, the first start succeeds,
    // the second fails and the third succeeds because the queue is empty.
    std::deque<std::optional<audio::AudioError>> startResults;  // consumed per start; empty: success
    // The last accepted device. A refused route is still logged in `calls` but leaves this value
    // alone.
    std::optional<audio::AudioDeviceID> routedTo;
    std::vector<std::string> calls;
    bool running = false;
    // Set by the test alone; start() and stop() don't reset it, and it doesn't stop feed() from
    // delivering.
    bool ended = false;  // the stream ended under the capture, as when the sound server went away
    audio::TapBlock tap;
    audio::AudioFormat tapFormat;

    bool routeInput(audio::AudioDeviceID device) override {
        calls.push_back("route " + std::to_string(device));
        if (acceptRoute) routedTo = device;
        return acceptRoute;
    }
    std::optional<audio::AudioFormat> readInputFormat() override { return format; }
    void installInputTap(std::uint32_t, const audio::AudioFormat& f, audio::TapBlock block) override {
        calls.push_back("install");
        tap = std::move(block);
        // Fed buffers are described by this format, not by `format`, so changing `format` after
        // the tap is installed doesn't alter them.
        tapFormat = f;
    }
    void removeInputTap() override {
        calls.push_back("remove");
        tap = nullptr;
    }
    void prepare() override { calls.push_back("prepare"); }
    std::optional<audio::AudioError> start() override {
        calls.push_back("start");
        std::optional<audio::AudioError> result;
        if (!startResults.empty()) {
            result = startResults.front();
            startResults.pop_front();
        }
        // A failed start also clears the flag on an engine that was already running.
        running = !result;
        return result;
    }
    void stop() override {
        calls.push_back("stop");
        running = false;
    }
    bool streamEnded() const override { return ended; }

    // Hands one buffer to the tap, as the audio thread would; only while the engine runs.
    bool feed(const std::vector<std::int16_t>& samples) {
        if (!tap || !running) return false;
        // The view counts frames, not samples: 320 samples in a two-channel format make 160
        // frames. The installed format needs at least one channel, or this divides by zero.
        tap(audio::PcmBufferView{tapFormat, samples.data(),
                                 static_cast<std::uint32_t>(samples.size() / tapFormat.channels)},
            0);
        return true;
    }
    // The sample kind isn't checked against the vector, so the tap must have been installed with a
    // float format.
    bool feedFloat(const std::vector<float>& samples) {
        if (!tap || !running) return false;
        tap(audio::PcmBufferView{tapFormat, samples.data(),
                                 static_cast<std::uint32_t>(samples.size() / tapFormat.channels)},
            0);
        return true;
    }
};

// Hands out scripted engines in order, then default ones; remembers every engine made.
struct FakeEngineFactory {
    std::deque<std::shared_ptr<FakeCaptureEngine>> scripted;
    // Shared ownership keeps each engine available for inspection after the code under test has
    // let go of it.
    std::vector<std::shared_ptr<FakeCaptureEngine>> made;

    std::shared_ptr<FakeCaptureEngine> next() {
        std::shared_ptr<FakeCaptureEngine> engine;
        if (!scripted.empty()) {
            engine = scripted.front();
            scripted.pop_front();
        } else {
            engine = std::make_shared<FakeCaptureEngine>();
        }
        made.push_back(engine);
        return engine;
    }
    // Queues an engine for a later next() and returns the same object, so the test can set its
    // results beforehand and feed it afterwards.
    std::shared_ptr<FakeCaptureEngine> script(std::string label) {
        auto engine = std::make_shared<FakeCaptureEngine>();
        engine->label = std::move(label);
        scripted.push_back(engine);
        return engine;
    }
};

// Start work waits here until the test runs it, so a slow start is a start not yet run.
class ManualStartRunQueue final : public audio::StartRunQueue {
public:
    std::vector<std::function<void()>> pending;
    void async(std::function<void()> work) override { pending.push_back(std::move(work)); }
    // Runs the piece at `index` (0: the oldest still pending).
    void run(std::size_t index = 0) {
        // The work is taken out of the queue before it runs, because it may queue more work and so
        // move the vector's elements. An index past the end throws from at().
        auto work = std::move(pending.at(index));
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(index));
        work();
    }
    // Work queued by the pieces being run is run too, so a piece that always queues another would
    // never let this return.
    void runAll() {
        while (!pending.empty()) run(0);
    }
};

class FakeOutputMute final : public audio::OutputMuteHardware {
public:
    std::optional<audio::AudioDeviceID> defaultOutput = 73;
    // A device missing from the map and one mapped to none both read as an unknown mute state.
    std::map<audio::AudioDeviceID, std::optional<bool>> muted{{73, false}};
    std::map<audio::AudioDeviceID, bool> refuses;
    std::vector<std::string> calls;

    std::optional<audio::AudioDeviceID> defaultOutputDeviceID() override { return defaultOutput; }
    std::optional<bool> isMuted(audio::AudioDeviceID device) override {
        auto found = muted.find(device);
        return found == muted.end() ? std::nullopt : found->second;
    }
    bool setMuted(audio::AudioDeviceID device, bool state) override {
        calls.push_back((state ? "mute " : "unmute ") + std::to_string(device));
        // The attempt is already logged, and a refusal leaves the mute state unchanged. A device
        // without an entry gets one holding false here, so it accepts.
        if (refuses[device]) return false;
        muted[device] = state;
        return true;
    }
    // Sink names of this server session's devices.
    std::map<audio::AudioDeviceID, std::string> names{{73, "alsa_output.speakers"}, {41, "bluez_sink.headset"}};
    std::optional<std::string> persistentName(audio::AudioDeviceID device) override {
        auto found = names.find(device);
        return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<audio::AudioDeviceID> deviceNamed(const std::string& name) override {
        // The map is walked in ascending id order, so if two devices share a name the lower id is
        // returned.
        for (const auto& [device, deviceName] : names)
            if (deviceName == name) return device;
        return std::nullopt;
    }
};

}  // namespace orvel::testsupport
