/*
 * Passes queries through to an inner device layer and takes out the inputs that isLeftOut rejects.
 * The device list, the default device and the set of hidden UIDs share that one test, so they
 * agree on what is hidden. showEverything_ is asked again on each of these queries, so a change of
 * its answer shows at the next call without rebuilding the object.
 */
#include "app/audio/filtered_input_hardware.h"

namespace orvel::audio {

FilteredInputHardware::FilteredInputHardware(std::shared_ptr<AudioInputHardware> inner,
                                             std::shared_ptr<AudioDeviceFlagsReading> flags,
                                             std::shared_ptr<AudioDevicePrivacyInspecting> inspector,
                                             std::function<bool()> showEverything)
    : inner_(std::move(inner)),
      flags_(std::move(flags)),
      inspector_(std::move(inspector)),
      showEverything_(std::move(showEverything)) {}

bool FilteredInputHardware::isLeftOut(AudioDeviceID device, const std::optional<std::string>& uid) {
    const auto transport = inner_->transportType(device);
    const auto hidden = flags_->isHidden(device);
    const auto canBeDefault = flags_->canBeDefaultInput(device);
    const auto privateAggregate = inspector_->isPrivateAggregate(device);
    if (hidden && *hidden) return true;
    // A flag that cannot be read keeps the device: better offered than silently missing.
    if (transport == transport::kVirtual && canBeDefault && !*canBeDefault) return true;
    // As with the flags, an unknown answer keeps the device; an unreadable transport matches
    // neither kind.
    if (transport == transport::kAggregate && privateAggregate && *privateAggregate) return true;
    if (uid && uid->starts_with(kDefaultDeviceAggregatePrefix)) return true;
    return false;
}

std::optional<std::vector<AudioDeviceID>> FilteredInputHardware::deviceIDs() {
    auto all = inner_->deviceIDs();
    // A failed query stays empty, so callers can tell it from a list with no devices.
    if (showEverything_() || !all) return all;
    std::vector<AudioDeviceID> kept;
    for (AudioDeviceID device : *all) {
        if (!isLeftOut(device, inner_->uid(device))) kept.push_back(device);
    }
    return kept;
}

std::optional<AudioDeviceID> FilteredInputHardware::defaultInputDeviceID() {
    const auto device = inner_->defaultInputDeviceID();
    if (!device || *device == kAudioObjectUnknown || showEverything_()) return device;
    // Unknown, not an empty optional: the query worked, but there is no default to offer.
    if (isLeftOut(*device, inner_->uid(*device))) return kAudioObjectUnknown;
    return device;
}

std::set<std::string> FilteredInputHardware::leftOutUIDs() {
    std::set<std::string> out;
    if (showEverything_()) return out;
    const auto all = inner_->deviceIDs();
    if (!all) return out;
    for (AudioDeviceID device : *all) {
        const auto uid = inner_->uid(device);
        // A device without a UID can be missing from deviceIDs() too, but has nothing to add here.
        if (uid && isLeftOut(device, uid)) out.insert(*uid);
    }
    return out;
}

}  // namespace orvel::audio
