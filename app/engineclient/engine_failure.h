// The engine client's failures as values, and the result type every engine request returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/result.h"
#include "app/text/interface_text.h"

namespace orvel::engineclient {

// What an engine's health route says about it; an empty build counts as absent.
struct EngineIdentity {
    std::optional<std::string> build;
    std::optional<std::int32_t> pid;
    bool operator==(const EngineIdentity&) const = default;
};

struct EngineFailure {
    enum class Kind {
        badResponse,    // the engine answered with another status (-1: no HTTP reply; 200: no choice)
        notRunning,     // no candidate port answered the health route
        emptyAudio,     // the engine rejected the recording as empty
        badAudio,       // the engine could not read the recording (a damaged or lying WAV header)
        tooLarge,       // the upload was over the engine's size limit; `message` names the limit
        workerStall,    // the decode worker was seen busy with one job past the stall threshold
        unavailable,    // no engine could be made to run; `message` is the user-facing reason
        transport,      // the request did not complete (refused, reset, timed out)
        decoding,       // the reply could not be read
        engineStopped,  // the engine died during the request and failed again after it was restarted
    };

    Kind kind = Kind::notRunning;
    int status = 0;          // badResponse
    std::string fn;          // workerStall: the busy job's name
    double busySeconds = 0;  // workerStall
    std::string message;     // unavailable: user-facing; transport, decoding: detail; badResponse: the engine's own
    bool timedOut = false;   // transport

    // `engineMessage`: the engine's own plain-text account of the failure, when its reply had one.
    static EngineFailure badResponse(int status, std::string engineMessage = {}) {
        return {Kind::badResponse, status, {}, 0, std::move(engineMessage), false};
    }
    static EngineFailure notRunning() { return {Kind::notRunning, 0, {}, 0, {}, false}; }
    static EngineFailure emptyAudio() { return {Kind::emptyAudio, 0, {}, 0, {}, false}; }
    static EngineFailure badAudio() { return {Kind::badAudio, 0, {}, 0, {}, false}; }
    static EngineFailure tooLarge(std::string message) {
        return {Kind::tooLarge, 413, {}, 0, std::move(message), false};
    }
    static EngineFailure workerStall(std::string fn, double seconds) {
        return {Kind::workerStall, 0, std::move(fn), seconds, {}, false};
    }
    static EngineFailure unavailable(std::string message) {
        return {Kind::unavailable, 0, {}, 0, std::move(message), false};
    }
    static EngineFailure transport(std::string detail, bool timedOut = false) {
        return {Kind::transport, 0, {}, 0, std::move(detail), timedOut};
    }
    static EngineFailure decoding(std::string detail) { return {Kind::decoding, 0, {}, 0, std::move(detail), false}; }
    static EngineFailure engineStopped(std::string detail) {
        return {Kind::engineStopped, 0, {}, 0, std::move(detail), false};
    }
    // The request never got an answer because the engine went away (reset, refused, nothing
    // returned), as opposed to an engine that answered or ran out of time.
    bool isEngineLoss() const { return (kind == Kind::transport && !timedOut) || kind == Kind::notRunning; }

    // The text the user sees.
    std::string description() const;
    bool operator==(const EngineFailure&) const = default;
};

inline constexpr const char* kEngineNotRunningText = N_("The engine isn't answering — quit and reopen Orvel");
inline constexpr const char* kEmptyAudioText =
    N_("Orvel didn't hear anything — check whether another app is using the microphone, then try again");
inline constexpr const char* kBadAudioText =
    N_("Orvel couldn't read this audio — the recording is damaged or not in a format the engine reads");
inline constexpr const char* kTooLargeText = N_("This recording is too large for the engine");
// The engine gave up starting: what the user can do; the cause stays in the engine log.
inline constexpr const char* kEngineCouldNotStartText =
    N_("The speech engine could not start — quit and reopen Orvel; if it fails again, Export Diagnostics in "
       "Settings → General saves the details");
// The engine's ports are taken by another account's program, which this user cannot end.
// TRANSLATORS: {0} is the other account's numeric user ID (several are separated by commas).
inline constexpr const char* kEnginePortsHeldText =
    N_("The speech engine could not start — another account on this computer (user ID {0}) is using the ports it "
       "needs; quit and reopen Orvel once that account has freed them");
inline constexpr const char* kEngineStoppedText =
    N_("The speech engine stopped while it was transcribing, and Orvel restarted it — the recording is kept: "
       "choose “Retranscribe Last Recording (to Clipboard)” to try again");
inline constexpr const char* kEngineNotRespondingText =
    N_("The engine is running but not responding right now — try again in a moment");

template <class T>
using EngineResult = runtime::Result<T, EngineFailure>;

}  // namespace orvel::engineclient
