/*
 * Wraps a paster environment so that its key-event hook compares the frontmost process with the
 * bound one at the first event and reuses that answer afterwards. The paste runs through this
 * wrapper, and its completion reads the shared Decision to tell a withheld chord from an ordinary
 * paste result.
 */
#include "app/delivery/bound_app_key_press.h"

#include "app/text/unicode_text.h"

namespace orvel::delivery {

std::optional<bool> BoundAppKeyPress::Decision::value() const {
    std::lock_guard<std::mutex> guard(lock_);
    return value_;
}

std::optional<std::int32_t> BoundAppKeyPress::Decision::frontmostAtPress() const {
    std::lock_guard<std::mutex> guard(lock_);
    return frontmostAtPress_;
}

std::pair<CursorPaster::Environment, std::shared_ptr<BoundAppKeyPress::Decision>> BoundAppKeyPress::guarded(
    const CursorPaster::Environment& environment, std::int32_t bound, Frontmost frontmost) {
    auto decision = std::make_shared<Decision>();
    CursorPaster::Environment env = environment;
    auto basePost = environment.postKeyEvent;
    env.postKeyEvent = [decision, bound, frontmost, basePost](const KeyEvent& event) {
        bool post = false;
        {
            std::lock_guard<std::mutex> guard(decision->lock_);
            // Unset only until the first event. Later events reuse the answer even if the front
            // changes again, so this check cannot pass a key down and then hold back its key up.
            if (!decision->value_) {
                const auto now = frontmost();
                // No frontmost process counts as a mismatch, so the event is withheld.
                decision->value_ = now.has_value() && *now == bound;
                decision->frontmostAtPress_ = now;
            }
            post = *decision->value_;
        }
        // The lock is released before posting, so a slow post does not block readers of the
        // decision.
        if (post) basePost(event);
    };
    return {env, decision};
}

void BoundAppKeyPress::pasteOnce(const std::string& text, std::int32_t boundTo, const CursorPaster::Environment& base,
                                 Frontmost frontmost,
                                 std::function<std::optional<std::string>(std::int32_t)> bundleIdentifierOf,
                                 std::function<void(const std::string&)> log, std::function<void(bool)> completion) {
    auto [env, decision] = guarded(base, boundTo, std::move(frontmost));
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        text, false, env,
        [decision = decision, text, bundleIdentifierOf, log, completion](CursorPaster::PasteResult result) {
            const auto value = decision->value();
            // An unset value means no key event reached the hook, so nothing was withheld and the
            // paste result alone decides.
            if (!value || *value) {
                completion(result == CursorPaster::PasteResult::posted);
                return;
            }
            std::string name = "none";
            if (auto pid = decision->frontmostAtPress()) {
                if (auto id = bundleIdentifierOf(*pid)) name = *id;
            }
            log("deliver: ⌘V withheld at the key press — " + name + " came to the front after the gate (chars=" +
                std::to_string(text::graphemeCount(text)) + ", ticket 429)");
            completion(false);
        });
}

}  // namespace orvel::delivery
