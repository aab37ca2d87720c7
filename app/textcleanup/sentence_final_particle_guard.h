// Keeps the spoken Chinese sentence-final particle (吗, 呢, 吧, …) after polishing: drops a comma the
// model put in front of a closing particle, and puts back the particle the speaker used when the
// polished sentence ends in another one.
#pragma once

#include <optional>
#include <string>

namespace orvel::textcleanup {

struct SentenceFinalParticleGuard {
    struct FinalParticle {
        std::string particle;
        std::optional<std::string> terminal;
        bool operator==(const FinalParticle&) const = default;
    };

    static std::string dropCommaBeforeSentenceFinalParticle(const std::string& text);
    // The particle that ends the text (trailing whitespace aside), looking through one closing mark.
    static std::optional<FinalParticle> sentenceFinalParticle(const std::string& text);
    static std::string restoreSpokenParticle(const std::string& polished, const std::string& source);
};

}  // namespace orvel::textcleanup
