// A recording key as the dictation controller sees it: press, release and cancel events, the
// controller's answer whether this key's recording runs, trust news, and the physical key state.
#pragma once

#include <functional>
#include <optional>

namespace orvel::dictation {

class HotkeySource {
public:
    using Witness = std::function<std::optional<bool>()>;
    virtual ~HotkeySource() = default;
    virtual void start() = 0;
    // A closure that answers whether the key is physically held (none: cannot tell); none when
    // the running press is not a held one.
    virtual std::optional<Witness> heldKeyWitness() = 0;
    virtual void resyncPhysicalKey() = 0;
    // A dictation began (true) or ended (false): the key that started it keeps ending it, whatever
    // the layout does meanwhile.
    virtual void dictationRunning(bool running) { (void)running; }

    std::function<void()> onPress = [] {};
    std::function<void()> onRelease = [] {};
    std::function<void()> onCancel = [] {};
    std::function<bool()> isRecordingNow = [] { return false; };
    std::function<void()> onTrustGained = [] {};
};

}  // namespace orvel::dictation
