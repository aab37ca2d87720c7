// The live delivery of one streamed dictation as dictation control holds it: the audio feeder it
// prepares at the key press, the outcome it finishes with, and the finish-time polish it manages.
// The live streamed dictation implements it above dictation control; it lives here, with the
// delivery both stand on, so that each reaches it. Every completion is called on the main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/paste_report.h"

namespace orvel::delivery {

struct LiveDeliveryOutcome {
    std::string deliveredText;
    std::string rawText;
    std::optional<std::string> problem;
    int chunkCount = 0;
    bool unverified = false;
    // The streamed text may miss part of the dictation (finalizing failed, or the stream lost
    // audio): the row is filed from a transcription of the whole recording instead.
    bool fileWholeRecording = false;
    // Text kept for the dictation's application, which was away when it ended: it goes in when that
    // application is back (or is given up with its notice). Not empty: the dictation is delivered
    // even when nothing was typed yet, and it does not take the whole-file road.
    std::string heldForReturn;
    // Nothing was typed: the whole-file paste, bound to the dictation's application as its units
    // were (another application in front keeps the text for the dictation's). None: the ordinary paste.
    std::function<void(const std::string& text, std::function<void(PasteReport)>)> bindPaste;
    // Nothing was typed, and a live stream heard the dictation (the engine's session id): the
    // whole-file request names it, so the engine may answer with the stream's final text once the
    // stream, ended beside the request, is done.
    std::optional<std::string> streamSession;
    // Text was typed, then the engine gave the stream to another start: the rest of the dictation
    // comes from a transcription of the whole recording (none when that failed), handed here; the
    // delivery types what follows the typed text and completes with the dictation's outcome.
    std::function<void(std::optional<std::string> wholeText, std::function<void(LiveDeliveryOutcome)>)>
        finishFromWholeRecording;
};

class LiveDeliverySession {
public:
    using AudioFeeder = std::function<void(const std::vector<std::uint8_t>&)>;
    using PromptCompletion = std::function<void(std::optional<std::string>)>;
    using BiasProvider = std::function<void(PromptCompletion)>;
    virtual ~LiveDeliverySession() = default;
    // Starts the live delivery of one streamed dictation; none when the dictation is not streamed.
    virtual std::optional<AudioFeeder> prepare(BiasProvider bias) = 0;
    virtual void finish(std::function<void(LiveDeliveryOutcome)> completion) = 0;
    virtual void cancel() = 0;
    virtual bool isFinishPolishPending() const = 0;
    virtual void awaitFinishPolishSettlement(std::function<void()> completion) = 0;
    virtual std::optional<double> pendingTailSeconds() const = 0;
    // What the dictation under way, or the one finished last, has typed into its field so far.
    virtual std::string typedSoFar() const { return {}; }
    // Hands the callback to the delivery finished last, when it still exists; it is called with the
    // whole delivered text after the polished remainder was swapped in.
    virtual void setOnFinishPolishApplied(std::function<void(const std::string&)> callback) = 0;
};

}  // namespace orvel::delivery
