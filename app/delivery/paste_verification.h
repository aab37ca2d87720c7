// Reads the focused field after a paste and decides whether the pasted chunk is there. Where the
// field cannot be read, a cooperating page's window-title mirror ("orvel-field:" + its field text)
// stands in. Only positive evidence of a field without the chunk counts as a failed paste.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"

namespace orvel::delivery {

struct PasteVerification {
    static constexpr const char* kMirrorPrefix = "orvel-field:";
    static constexpr double kTitlePollSeconds = 0.25;
    static constexpr int kTitleReads = 8;
    static constexpr double kGuardSampleSeconds = 0.3;
    static constexpr int kGuardSamples = 3;
    static constexpr std::size_t kConfirmMinimumCharacters = 8;
    static constexpr std::size_t kFieldTailCharacters = 14;

    enum class Verdict { landed, notLanded, uninformative };
    enum class Via { ax, title, blind };
    struct VerifyReport {
        Verdict verdict = Verdict::uninformative;
        Via via = Via::blind;
        bool confirmed = false;
        bool operator==(const VerifyReport&) const = default;
        // Only positive evidence of a field without the chunk counts as a failed paste.
        bool landed() const { return verdict != Verdict::notLanded; }
        // Neither the field nor a title mirror could be read.
        bool blind() const { return via == Via::blind; }
    };

    static const char* name(Verdict verdict);
    static const char* name(Via via);

    // The check's report goes to its own completion, so checks that overlap do not mix answers.
    static void lastPasteLanded(const DeliveryContext& context, const std::string& chunk, bool chunkIsEntireDelivery,
                                std::function<void(VerifyReport)> completion);
    static void confirmTailPresent(const DeliveryContext& context, const std::string& chunk, bool chunkIsEntireDelivery,
                                   std::function<void(std::optional<bool>)> completion);
    static bool landedAlready(const DeliveryContext& context, const std::string& chunk, bool chunkIsEntireDelivery);
    static std::string latencyLine(std::optional<std::int64_t> elapsedMs, std::optional<bool> fresh,
                                   const VerifyReport& report, std::size_t chunkChars);

    // The pieces the checks are made of.
    static Verdict verdict(const std::string& field, const std::string& chunk, bool chunkIsEntireDelivery);
    static bool confirmedViaField(const std::string& field, const std::string& chunk);
    // The mirror text of a window title; none when the title carries no mirror.
    static std::optional<std::string> mirrorText(const std::string& title);
    static std::size_t mirrorOwnLength(const std::string& mirror);
    static std::string fieldTail(const std::string& field);

private:
    static void landedViaTitleBridge(const DeliveryContext& context, const std::string& chunk,
                                     bool chunkIsEntireDelivery, std::function<void(VerifyReport)> completion);
};

}  // namespace orvel::delivery
