/*
 * Brings a capture engine up step by step and undoes the steps when one fails. A new engine goes
 * through begin(), which tries the asked-for device and then, if allowed, a second engine on the
 * system default. EngineReuse first tries the engine kept from an earlier start, and hands back
 * nothing when the caller should build a new one. Both paths use the same order: read the format,
 * install the tap in that format, prepare, start. TapGate sits between the tap and the recording
 * and is shared by the audio thread and the threads that decide the start.
 */
#include "app/audio/capture_start.h"
#include "app/text/interface_text.h"

namespace orvel::audio {

namespace {
std::string domainAndCode(const AudioError& error) { return error.domain + " " + std::to_string(error.code); }
}  // namespace

AudioError toAudioError(CaptureStartError error) {
    switch (error) {
        case CaptureStartError::noUsableInputFormat:
            return {"CaptureStartError", 0, "The input offers no usable format"};
    }
    return {"CaptureStartError", 0, ""};
}

std::string CaptureCouldNotStart::description() const {
    if (!deviceName) {
        return text::tx("Orvel couldn't start the microphone. Check that no other app is holding it, then try again");
    }
    return text::fill(
        text::tx("Orvel couldn't start recording from “{0}” or from the system default microphone. Check that no other "
                 "app is holding the microphone, then try again"),
        {*deviceName});
}

std::string CaptureCouldNotStart::logSummary() const {
    return "recording could not start (" + domainAndCode(underlying) + ")";
}

// One try on one engine. Routing comes before the format is read, because the format belongs to
// the device the input is on, and the tap has to be installed in exactly that format.
std::variant<CaptureStart::Started, AudioError> CaptureStart::attempt(const std::shared_ptr<CaptureEngine>& engine,
                                                                      std::optional<AudioDeviceID> routeTo,
                                                                      const MakeTapBlock& makeTapBlock,
                                                                      const Log& log) {
    // Stays empty when no route was asked for, which callers tell apart from a refused route
    // (false).
    std::optional<bool> routeAccepted;
    if (routeTo) {
        // A refused route does not stop the attempt: the engine then records from its default input.
        const bool accepted = engine->routeInput(*routeTo);
        log("capture: input device " + std::to_string(*routeTo) +
            " requested (accepted: " + (accepted ? "true" : "false") + ")");
        routeAccepted = accepted;
    }
    const auto format = engine->readInputFormat();
    if (!format) return toAudioError(CaptureStartError::noUsableInputFormat);
    engine->installInputTap(kTapBufferFrames, *format, makeTapBlock(*format));
    engine->prepare();
    if (auto error = engine->start()) {
        // The tap is already installed at this point, so a failed start has to take it off again;
        // otherwise the engine would go on holding the block and all that the block captures.
        engine->stop();
        engine->removeInputTap();
        return *error;
    }
    return Started{engine, *format, std::nullopt, false, routeAccepted};
}

CaptureStart::Outcome CaptureStart::begin(std::optional<AudioDeviceID> deviceID, const MakeEngine& makeEngine,
                                          const MakeTapBlock& makeTapBlock, const Log& log,
                                          const std::function<bool()>& shouldFallback) {
    auto first = attempt(makeEngine(), deviceID, makeTapBlock, log);
    if (auto* started = std::get_if<Started>(&first)) return *started;
    const AudioError error = std::get<AudioError>(first);
    if (!deviceID) return Failure{std::nullopt, error};
    // Asked only after the first failure, since the answer can change while the start runs. In the
    // start race it turns to no once the deadline has put a system-default start beside this one,
    // which keeps two of them from running together.
    if (!shouldFallback()) return Failure{deviceID, error};

    log("capture: input device " + std::to_string(*deviceID) + " could not be started (" + domainAndCode(error) +
        "); trying the system default");
    // A new engine is used because the failed one may still be routed to the chosen device. This
    // one is never routed, so it records from the default input.
    auto engine = makeEngine();
    const auto format = engine->readInputFormat();
    // The user is told about the device they chose, so its error is the one reported.
    if (!format) return Failure{deviceID, error};
    engine->installInputTap(kTapBufferFrames, *format, makeTapBlock(*format));
    engine->prepare();
    if (engine->start()) {
        engine->stop();
        engine->removeInputTap();
        return Failure{deviceID, error};
    }
    // Carrying the chosen device in fellBackFrom tells the recorder that sound comes from the
    // default input, and keeps this engine out of reuse.
    return Started{engine, *format, deviceID, false, std::nullopt};
}

std::optional<CaptureStart::Started> EngineReuse::startOnKeptEngine(std::optional<AudioDeviceID> device, bool pinned,
                                                                    const CaptureStart::MakeTapBlock& makeTapBlock,
                                                                    const CaptureStart::Log& log) {
    // A missing engine, device or key, or any difference in the key, drops the engine. Device 5
    // kept as the system default does not match device 5 as the user's explicit choice, because
    // only the latter was routed.
    if (!(engine && device && key && *key == Key{*device, pinned})) {
        clear();
        return std::nullopt;
    }
    // The engine is moved out before anything can fail, so the reuse is empty on each way out. A
    // caller that wants to keep the engine after success has to store it again.
    auto kept = std::move(engine);
    clear();
    const auto reportUnusable = [&](const AudioError& error) {
        log("capture: the engine of the last start could not be reused (" + domainAndCode(error) +
            "); building a new one");
    };
    const auto format = kept->readInputFormat();
    if (!format) {
        reportUnusable(toAudioError(CaptureStartError::noUsableInputFormat));
        return std::nullopt;
    }
    kept->installInputTap(kTapBufferFrames, *format, makeTapBlock(*format));
    kept->prepare();
    if (auto error = kept->start()) {
        kept->stop();
        kept->removeInputTap();
        reportUnusable(*error);
        return std::nullopt;
    }
    return CaptureStart::Started{kept, *format, std::nullopt, true, std::nullopt};
}

bool TapGate::isOpen() const {
    // The audio thread reads this flag for each buffer while another thread may be changing it,
    // hence the lock.
    std::lock_guard guard(lock_);
    return isOpenFlag_;
}

void TapGate::setOpen(bool open) {
    std::lock_guard guard(lock_);
    isOpenFlag_ = open;
}

bool TapGate::isSuperseded() const {
    std::lock_guard guard(lock_);
    return superseded_;
}

void TapGate::markSuperseded() {
    std::lock_guard guard(lock_);
    superseded_ = true;
}

// Needs a gate that a shared_ptr already owns, as shared_from_this() throws otherwise. Buffers
// that arrive while the gate is closed are dropped, not queued.
TapBlock TapGate::gated(TapBlock block) {
    // The tap holds its gate: the race that made it may be gone long before the capture ends.
    return [gate = shared_from_this(), block = std::move(block)](const PcmBufferView& buffer, AudioTime when) {
        if (gate->isOpen()) block(buffer, when);
    };
}

// Looking up an expired entry also erases it. With a miss at 1000 s, the device is still
// remembered at 1300 s, because the age must exceed 300, and is forgotten by a lookup at 1301 s.
bool SlowDeviceMemory::isRemembered(AudioDeviceID device, double now) {
    const auto found = missedAt.find(device);
    if (found == missedAt.end()) return false;
    if (now - found->second > kRememberSeconds) {
        missedAt.erase(found);
        return false;
    }
    return true;
}

}  // namespace orvel::audio
