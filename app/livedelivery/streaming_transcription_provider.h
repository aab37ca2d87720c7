// The shared types of the live streaming road: the events an engine stream yields, its errors, and
// the provider interface through which the transcription service drives one stream. The service
// never sees HTTP. Every operation is called on the main executor and completes there.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::livedelivery {

struct StreamingTranscriptionEvent {
    enum class Kind { committed, progress, engineStalled, sessionStarted };
    Kind kind = Kind::sessionStarted;
    std::string committed;  // committed: the final text; progress: the committed text
    std::string partial;    // progress
    double seconds = 0;     // engineStalled
    // committed: whether the engine finalised the stream's text (absent when the reply did not say).
    // False means the end of the dictation may be missing.
    std::optional<bool> finalized;

    static StreamingTranscriptionEvent finalText(std::string text, std::optional<bool> finalized) {
        return {Kind::committed, std::move(text), {}, 0, finalized};
    }
    static StreamingTranscriptionEvent progress(std::string committed, std::string partial) {
        return {Kind::progress, std::move(committed), std::move(partial), 0, std::nullopt};
    }
    static StreamingTranscriptionEvent engineStalled(double seconds) {
        return {Kind::engineStalled, {}, {}, seconds, std::nullopt};
    }
    static StreamingTranscriptionEvent sessionStarted() { return {}; }
    bool operator==(const StreamingTranscriptionEvent&) const = default;
};

struct StreamingTranscriptionError {
    enum class Kind {
        connectionFailed,
        serverError,
        notConnected,
        // The health probes beside an audio post saw the decode worker stuck on one job.
        workerStallConfirmed,
        // The engine gave its one stream to a later start; `payload` is its reason.
        streamTaken,
    };
    Kind kind = Kind::notConnected;
    std::string payload;  // connectionFailed, serverError, streamTaken
    std::string fn;       // workerStallConfirmed: the busy job's label
    double seconds = 0;   // workerStallConfirmed: how long it has been running
    // serverError: the engine's own account of a decode that failed (its reply's plain-text
    // detail), which names what to fix, such as the speech server's setting; empty when it gave none.
    std::string engineAccount;

    static StreamingTranscriptionError connectionFailed(std::string detail) {
        return {Kind::connectionFailed, std::move(detail), {}, 0, {}};
    }
    static StreamingTranscriptionError serverError(std::string detail, std::string engineAccount = {}) {
        return {Kind::serverError, std::move(detail), {}, 0, std::move(engineAccount)};
    }
    static StreamingTranscriptionError streamTaken(std::string reason) {
        return {Kind::streamTaken, std::move(reason), {}, 0, {}};
    }
    static StreamingTranscriptionError notConnected() { return {}; }
    static StreamingTranscriptionError workerStall(std::string fn, double seconds) {
        return {Kind::workerStallConfirmed, {}, std::move(fn), seconds, {}};
    }
    std::string description() const;
    bool operator==(const StreamingTranscriptionError&) const = default;
};

class StreamingTranscriptionProvider {
public:
    using EventSink = std::function<void(const StreamingTranscriptionEvent&)>;
    using Completion = std::function<void(std::optional<StreamingTranscriptionError>)>;

    virtual ~StreamingTranscriptionProvider() = default;
    // The event stream: events arrive on the main executor, in order, until disconnect.
    virtual void setEventSink(EventSink sink) = 0;
    virtual void connect(std::optional<std::string> language, std::optional<std::string> dynamicContext,
                         Completion done) = 0;
    virtual void sendAudioChunk(std::string data, Completion done) = 0;
    virtual void prepareToStop(std::function<void()> done) = 0;
    virtual void commit(Completion done) = 0;
    virtual void disconnect(std::function<void()> done) = 0;
    // The engine's id of the open stream session; none before it opened and once it was ended.
    virtual std::optional<std::string> sessionId() const = 0;
};

}  // namespace orvel::livedelivery
