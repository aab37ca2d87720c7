// A keyboard that tests type on: events go straight to the watchers.
#pragma once

#include <map>
#include <set>

#include "app/dictation/keyboard_event_source.h"

namespace orvel::dictation::testing {

// Delivers key events synchronously to registered watchers and tracks which modifier keys are
// held. Tests call flags for modifier changes and key for ordinary presses; only flags updates the
// set that isKeyDown reads.
class FakeKeyboard final : public KeyboardEventSource {
public:
    std::uint64_t addWatcher(KeyboardWatcher watcher) override {
        watchers[next] = std::move(watcher);
        // Tokens start at 1 and are not reused, so an old token cannot remove a newer watcher.
        return next++;
    }
    void removeWatcher(std::uint64_t token) override { watchers.erase(token); }
    bool isTrusted() const override { return trusted; }
    bool isKeyDown(std::uint16_t code) const override { return down.count(code) > 0; }

    void flags(std::uint16_t code, std::uint64_t bits, bool own = false) {
        // A key is held when its own bit is set: code 61 with bits 0x40 is down, with 0 it is up.
        // This is settled before watchers run, so their isKeyDown calls see the new state.
        if (bits & maskOf(code))
            down.insert(code);
        else
            down.erase(code);
        // A handler may add or remove watchers, which would disturb iteration over the live map. A
        // watcher removed mid-event still receives that event.
        auto copy = watchers;
        for (auto& [token, watcher] : copy)
            if (watcher.onFlags) watcher.onFlags({code, bits, std::nullopt, own});
    }
    void key(std::uint16_t code, bool isDown, bool own = false) {
        auto copy = watchers;
        for (auto& [token, watcher] : copy) {
            auto& handler = isDown ? watcher.onKeyDown : watcher.onKeyUp;
            if (handler) handler({code, own});
        }
    }

    std::map<std::uint64_t, KeyboardWatcher> watchers;
    std::uint64_t next = 1;
    bool trusted = true;
    std::set<std::uint16_t> down;
    std::map<std::uint16_t, std::uint64_t> masks{{60, 0x4}, {61, 0x40}, {62, 0x2000}, {54, 0x10},
                                                 {56, 0x2}, {59, 0x1},  {58, 0x20},   {55, 0x8}};

private:
    std::uint64_t maskOf(std::uint16_t code) const {
        auto it = masks.find(code);
        // Zero matches no bits, so a code outside the table is never marked as held.
        return it == masks.end() ? 0 : it->second;
    }
};

}  // namespace orvel::dictation::testing
