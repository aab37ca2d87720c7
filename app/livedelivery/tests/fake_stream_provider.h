// A scripted stream provider for the transcription service's tests: every call is recorded and
// completes when the test says so, on the manual executor.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/livedelivery/streaming_transcription_provider.h"

namespace orvel::livedelivery::testing {

// Turns each provider request into an entry in one ordered log and either answers it inside the
// call or parks its completion for the test to run. Events travel the other way, from emit to the
// installed sink. Each kind of request has a single parking slot, so a second unanswered one
// replaces the first, whose completion then never runs.
class FakeStreamProvider final : public StreamingTranscriptionProvider {
public:
    std::vector<std::string> calls;
    std::vector<std::string> posted;  // audio bodies
    EventSink sink;
    Completion pendingConnect, pendingAudio, pendingCommit;
    std::function<void()> pendingClose;
    // Answers given at once when set; otherwise the completion waits in pending*.
    std::optional<std::optional<StreamingTranscriptionError>> connectAnswer;
    bool autoAnswerAudio = false;
    // Read only while autoAnswerAudio is on, and not cleared by use, so it fails each chunk until
    // reset.
    std::optional<StreamingTranscriptionError> audioFailure;
    bool autoClose = true;

    void setEventSink(EventSink s) override { sink = std::move(s); }
    void connect(std::optional<std::string>, std::optional<std::string> context, Completion done) override {
        // A missing context is logged as "connect:-".
        calls.push_back("connect:" + context.value_or("-"));
        // An outer value holding an empty inner one answers without an error.
        if (connectAnswer) return done(*connectAnswer);
        pendingConnect = std::move(done);
    }
    void sendAudioChunk(std::string data, Completion done) override {
        // The size is read before the move below empties data; 3200 bytes log "audio:3200".
        calls.push_back("audio:" + std::to_string(data.size()));
        posted.push_back(std::move(data));
        if (autoAnswerAudio) return done(audioFailure);
        pendingAudio = std::move(done);
    }
    void prepareToStop(std::function<void()> done) override {
        calls.push_back("close");
        if (autoClose) return done();
        pendingClose = std::move(done);
    }
    void commit(Completion done) override {
        calls.push_back("end");
        // No automatic answer exists here; the test must run pendingCommit itself.
        pendingCommit = std::move(done);
    }
    void disconnect(std::function<void()> done) override {
        calls.push_back("disconnect");
        // Cleared before done runs, so an emit from inside that callback already reaches nobody.
        sink = nullptr;
        done();
    }
    std::optional<std::string> session = "fake-session";
    std::optional<std::string> sessionId() const override { return session; }
    void emit(const StreamingTranscriptionEvent& event) {
        if (sink) sink(event);
    }
    void answerAudio(std::optional<StreamingTranscriptionError> error = std::nullopt) {
        // Needs a parked chunk, since calling an empty std::function throws. The slot is emptied
        // before the call because done may send the next chunk at once, and clearing afterwards
        // would drop that chunk's completion.
        auto done = std::move(pendingAudio);
        pendingAudio = nullptr;
        done(error);
    }
};

}  // namespace orvel::livedelivery::testing
