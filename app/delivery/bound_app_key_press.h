// Withholds the paste chord of a streamed dictation when another application came to the front
// between the delivery gate and the chord: the first key event decides for the whole chord.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/delivery/cursor_paster.h"

namespace orvel::delivery {

struct BoundAppKeyPress {
    class Decision {
    public:
        std::optional<bool> value() const;
        std::optional<std::int32_t> frontmostAtPress() const;

    private:
        friend struct BoundAppKeyPress;
        mutable std::mutex lock_;
        std::optional<bool> value_;
        std::optional<std::int32_t> frontmostAtPress_;
    };

    using Frontmost = std::function<std::optional<std::int32_t>()>;

    static std::pair<CursorPaster::Environment, std::shared_ptr<Decision>> guarded(
        const CursorPaster::Environment& environment, std::int32_t bound, Frontmost frontmost);

    // Pastes without hand-back into the bound process; answers false when the chord was withheld
    // or not posted. `bundleIdentifierOf` names the process that came to the front in the log line.
    static void pasteOnce(const std::string& text, std::int32_t boundTo, const CursorPaster::Environment& base,
                          Frontmost frontmost,
                          std::function<std::optional<std::string>(std::int32_t)> bundleIdentifierOf,
                          std::function<void(const std::string&)> log, std::function<void(bool)> completion);
};

}  // namespace orvel::delivery
