/*
 * Answers device questions from the sound server's sources (inputs) and sinks (outputs). Each
 * query goes to the PulseConnection again and no device data is kept here, so two calls in a row
 * can differ when a device comes or goes. Ids are made from server indexes on the way out and
 * turned back on the way in, so the two conversions must stay exact inverses. The input side also
 * keeps one subscription, which turns server events into jobs on the main executor.
 */
#include "app/audio/linux/pulse_audio_input_hardware.h"

#include "app/audio/linux/pulse_connection.h"

namespace orvel::audio {

// Index 0 is a real device and becomes id 1; index 41 becomes 42. PulseAudio's invalid index
// becomes 0, the id for no device.
AudioDeviceID pulseDeviceID(std::uint32_t index) { return index == PA_INVALID_INDEX ? 0 : index + 1; }
// The way back: id 42 gives index 41, and id 0 gives the invalid index instead of wrapping by
// subtraction.
std::uint32_t pulseIndex(AudioDeviceID device) { return device == 0 ? PA_INVALID_INDEX : device - 1; }

std::optional<std::uint32_t> pulseTransportType(const PulseSourceInfo& source) {
    // This test must come first, because a monitor can carry the bus of its sound card. The
    // monitor of a USB output is thus virtual, not USB, and FilteredInputHardware can leave it out
    // by its transport and default-input flag.
    if (source.isMonitor) return transport::kVirtual;
    if (source.bus == "bluetooth") return transport::kBluetooth;
    if (source.bus == "usb") return transport::kUSB;
    if (source.bus == "firewire") return transport::kFireWire;
    if (source.bus == "thunderbolt") return transport::kThunderbolt;
    // The onboard sound controller sits on PCI: that is the computer's own microphone.
    if (source.formFactor == "internal" || source.bus == "pci" || source.bus == "isa") return transport::kBuiltIn;
    // A software source with no known bus is virtual as well, but as it is no monitor it can still
    // be the default input and stays on offer. Hardware on an unknown bus gets no transport at
    // all.
    if (!source.isHardware) return transport::kVirtual;
    return std::nullopt;
}

std::optional<std::string> pulseModelUID(const PulseSourceInfo& source) {
    // Both ids are needed: vendor "12ab" and product "0034" give "12ab:0034". With either one
    // empty the product name is used instead.
    if (!source.vendorID.empty() && !source.productID.empty()) return source.vendorID + ":" + source.productID;
    if (!source.productName.empty()) return source.productName;
    return std::nullopt;
}

PulseAudioInputHardware::PulseAudioInputHardware(std::shared_ptr<PulseConnection> connection, runtime::Executor& main)
    : connection_(std::move(connection)), main_(main), logger_(runtime::kSharedSubsystem, "AudioDeviceManager") {}

std::shared_ptr<PulseAudioInputHardware> PulseAudioInputHardware::system(runtime::Executor& main) {
    return std::make_shared<PulseAudioInputHardware>(PulseConnection::shared(), main);
}

std::shared_ptr<PulseOutputMuteHardware> PulseOutputMuteHardware::system() {
    return std::make_shared<PulseOutputMuteHardware>(PulseConnection::shared());
}

// The subscription sits in the connection, which can outlive this object, so it has to be removed
// here.
PulseAudioInputHardware::~PulseAudioInputHardware() { stopObservingDeviceList(); }

// An empty optional means the query failed; an empty list means the server has no sources.
// Monitors are included, as filtering is left to FilteredInputHardware.
std::optional<std::vector<AudioDeviceID>> PulseAudioInputHardware::deviceIDs() {
    const auto sources = connection_->sources();
    if (!sources) {
        logger_.error("device list query failed: " + std::to_string(-PA_ERR_CONNECTIONREFUSED));
        return std::nullopt;
    }
    std::vector<AudioDeviceID> ids;
    for (const auto& source : *sources) ids.push_back(pulseDeviceID(source.index));
    return ids;
}

std::optional<AudioDeviceID> PulseAudioInputHardware::defaultInputDeviceID() {
    const auto server = connection_->server();
    if (!server) {
        logger_.error("default input query failed: " + std::to_string(-PA_ERR_CONNECTIONREFUSED));
        return std::nullopt;
    }
    // The server answered but names no default: that is the unknown device, while an empty
    // optional is kept for a failed query. A named default that cannot be looked up also counts as
    // unknown.
    if (server->defaultSourceName.empty()) return kAudioObjectUnknown;
    const auto source = connection_->source(server->defaultSourceName);
    return source ? pulseDeviceID(source->index) : kAudioObjectUnknown;
}

std::optional<std::string> PulseAudioInputHardware::name(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source || source->description.empty()) return std::nullopt;
    return source->description;
}

// The source name serves as the UID because the server hands out indexes anew, so a device that is
// plugged in again can come back with another id.
std::optional<std::string> PulseAudioInputHardware::uid(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source || source->name.empty()) return std::nullopt;
    return source->name;
}

std::optional<std::string> PulseAudioInputHardware::modelUID(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source) return std::nullopt;
    return pulseModelUID(*source);
}

std::optional<std::uint32_t> PulseAudioInputHardware::transportType(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source) return std::nullopt;
    return pulseTransportType(*source);
}

bool PulseAudioInputHardware::hasInputStreams(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    return source && source->channels > 0;
}

// A source that is not found gives no answer rather than false, and the filter keeps such a
// device.
std::optional<bool> PulseAudioInputHardware::canBeDefaultInput(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source) return std::nullopt;
    return !source->isMonitor;
}

std::optional<AudioDeviceID> PulseAudioInputHardware::deviceWithUID(const std::string& uid) {
    const auto source = connection_->source(uid);
    if (!source) return std::nullopt;
    return pulseDeviceID(source->index);
}

void PulseAudioInputHardware::startObservingDeviceList(std::function<void()> onChange) {
    // The callback captures the executor and not this object, so it never reaches into a destroyed
    // instance; the executor must outlive the subscription.
    runtime::Executor* main = &main_;
    // Server events come in bursts (a plugged device adds a card, a sink and sources); each one
    // becomes a main-executor job, which the manager's reload absorbs.
    stopObservingDeviceList();
    // Each event posts its own copy of onChange. A job already posted is not taken back by
    // stopObservingDeviceList, so onChange may still run once after it.
    subscription_ = connection_->addSubscriber([main, onChange = std::move(onChange)] { main->post(onChange); });
    if (!subscription_) {
        logger_.error("device list listener registration failed: " + std::to_string(-PA_ERR_CONNECTIONREFUSED));
    }
}

void PulseAudioInputHardware::stopObservingDeviceList() {
    if (!subscription_) return;
    if (!connection_->removeSubscriber(*subscription_)) {
        logger_.error("device list listener removal failed: " + std::to_string(-PA_ERR_CONNECTIONREFUSED));
    }
    // Forgotten even when the removal failed, so a later start registers afresh and the old one is
    // not removed twice.
    subscription_.reset();
}

PulseOutputMuteHardware::PulseOutputMuteHardware(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

std::optional<AudioDeviceID> PulseOutputMuteHardware::defaultOutputDeviceID() {
    const auto server = connection_->server();
    // Here a failed query and a missing default look the same to the caller, unlike on the input
    // side, where the latter is the unknown device.
    if (!server || server->defaultSinkName.empty()) return std::nullopt;
    const auto sink = connection_->sink(server->defaultSinkName);
    if (!sink) return std::nullopt;
    return pulseDeviceID(sink->index);
}

std::optional<bool> PulseOutputMuteHardware::isMuted(AudioDeviceID device) {
    // Id 0 would turn into the invalid index, so it is stopped before it reaches the server. The
    // other methods that take an output id do the same.
    if (device == kAudioObjectUnknown) return std::nullopt;
    const auto sink = connection_->sink(pulseIndex(device));
    if (!sink) return std::nullopt;
    return sink->mute;
}

bool PulseOutputMuteHardware::setMuted(AudioDeviceID device, bool muted) {
    if (device == kAudioObjectUnknown) return false;
    return connection_->setSinkMute(pulseIndex(device), muted);
}

// Gives the sink's name, which deviceNamed turns back into an id. The pair finds an output again
// after its index has changed, where a stored id would point to nothing or to another device.
std::optional<std::string> PulseOutputMuteHardware::persistentName(AudioDeviceID device) {
    if (device == kAudioObjectUnknown) return std::nullopt;
    const auto sink = connection_->sink(pulseIndex(device));
    if (!sink || sink->name.empty()) return std::nullopt;
    return sink->name;
}

std::optional<AudioDeviceID> PulseOutputMuteHardware::deviceNamed(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const auto sink = connection_->sink(name);
    if (!sink) return std::nullopt;
    return pulseDeviceID(sink->index);
}

}  // namespace orvel::audio
