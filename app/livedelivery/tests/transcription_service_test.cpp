// The streaming transcription service against a scripted provider on a manual clock: the audio
// queue and its batching, the stop handshake, the acknowledgement wait, and the verdict on whether
// the final text is complete.
#include <gtest/gtest.h>

#include <memory>

#include "app/runtime/executor.h"
#include "app/livedelivery/streaming_transcription_service.h"
#include "app/livedelivery/tests/fake_stream_provider.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using testing::FakeStreamProvider;
using Event = StreamingTranscriptionEvent;

// Runs the transcription service step by step without a network or real time. The tests queue
// audio, answer the fake provider's connect, audio and end requests by hand, emit its events, and
// then let the manual executor run so that the results reach the recorded callbacks. Nothing is
// handled until the executor runs or its clock is advanced, which lets a test stop between a
// request and its answer. The usual order is start, audio, stop, answer to the end request, and
// final text; several tests change one of these steps and check the verdict in the final
// transcript.
struct Harness {
    runtime::ManualExecutor main;
    std::shared_ptr<FakeStreamProvider> provider = std::make_shared<FakeStreamProvider>();
    std::vector<std::string> committed;
    std::vector<double> stalls;
    // Members are initialised in the order they are declared, so the executor has to stand above
    // the service that is built on it. The callbacks capture this, so a harness must stay where it
    // was created and not be copied or moved.
    std::shared_ptr<StreamingTranscriptionService> service = StreamingTranscriptionService::make(
        main, nullptr, [this](const std::string& t) { committed.push_back(t); },
        [this](double s) { stalls.push_back(s); });
    // The outer optional tells whether the start callback has run, the inner one whether it
    // carried an error. A successful start is therefore a set outer value holding an empty inner
    // one.
    std::optional<std::optional<StreamingTranscriptionError>> started;
    bool stopped = false;
    std::optional<StreamingTranscriptionError> stopError;
    StreamingFinalTranscript final;

    // With connectNow the provider is given its answer, an empty error meaning success, before the
    // service asks. Without it the connection stays open until the test calls pendingConnect.
    void start(bool connectNow = true) {
        if (connectNow) provider->connectAnswer = std::optional<StreamingTranscriptionError>();
        service->startStreaming(provider, "engine", std::nullopt, std::string("ctx"),
                                [this](auto error) { started = error; });
        main.runUntilIdle();
    }
    // Returning from here does not mean the stop is complete. The callback often runs later, once
    // the test has answered the end request, so check stopped before reading the other results.
    void stop() {
        service->stopAndFinalize([this](auto error, StreamingFinalTranscript text) {
            stopped = true;
            stopError = error;
            final = std::move(text);
        });
        main.runUntilIdle();
    }
};

// Distinct fill letters let a test see the order in which chunks were joined, and distinct sizes
// let the byte counters tell them apart.
std::string chunk(std::size_t bytes, char fill = 'a') { return std::string(bytes, fill); }

TEST(TranscriptionService, ChunksQueuedBeforeTheConnectionLeaveTogetherThenOnePostAtATime) {
    Harness h;
    h.service->sendAudioChunk(chunk(10));
    h.service->sendAudioChunk(chunk(20));
    h.start(false);
    EXPECT_EQ(h.provider->calls, (std::vector<std::string>{"connect:ctx"}));
    // Until this answer the two chunks just wait in the queue. Afterwards they leave as a single
    // post of 10 + 20 = 30 bytes.
    h.provider->pendingConnect(std::nullopt);
    h.main.runUntilIdle();
    EXPECT_EQ(h.service->phase(), StreamingTranscriptionService::Phase::streaming);
    ASSERT_EQ(h.provider->posted, (std::vector<std::string>{chunk(10) + chunk(20)}));
    // While that post is in flight, chunks gather and leave joined in the next post.
    h.service->sendAudioChunk(chunk(3, 'b'));
    h.service->sendAudioChunk(chunk(4, 'c'));
    h.main.runUntilIdle();
    EXPECT_EQ(h.provider->posted.size(), 1u);
    h.provider->answerAudio();
    h.main.runUntilIdle();
    ASSERT_EQ(h.provider->posted.size(), 2u);
    EXPECT_EQ(h.provider->posted[1], chunk(3, 'b') + chunk(4, 'c'));
    const auto c = h.service->counters();
    // Sent audio is counted in chunks, not posts, and only once its post has been answered. The
    // first post accounts for 2 chunks and 30 bytes; the second is still in flight, so its 2
    // chunks appear in the handed count alone.
    EXPECT_EQ(c.sentChunks, 2);
    EXPECT_EQ(c.sentBytes, 30);
    EXPECT_EQ(c.handedChunks, 4);
}

TEST(TranscriptionService, FullQueueDropsTheNextChunkAndMarksTheTextIncomplete) {
    Harness h;
    for (std::size_t i = 0; i < AudioQueue::kCapacity; ++i) h.service->sendAudioChunk(chunk(2));
    h.service->sendAudioChunk(chunk(5));
    auto c = h.service->counters();
    // The loop fills the queue to its 2048 places, and one more chunk makes 2049 handed over. Only
    // that extra one is lost, which its different size confirms: 5 bytes discarded, not 2.
    EXPECT_EQ(c.handedChunks, 2049);
    EXPECT_EQ(c.discardedChunks, 1);
    EXPECT_EQ(c.discardedBytes, 5);
    h.provider->autoAnswerAudio = true;
    h.start();
    h.service->sendAudioChunk(chunk(2));  // accepted again once the drain took a batch
    h.main.runUntilIdle();
    c = h.service->counters();
    EXPECT_EQ(c.discardedChunks, 1);
    // The 2048 queued chunks and the late one were sent. The dropped chunk is not tried again, so
    // the discard count stays at 1.
    EXPECT_EQ(c.sentChunks, 2049);
    h.stop();
    h.provider->pendingCommit(std::nullopt);
    h.provider->emit(Event::finalText("hello", true));
    h.main.runUntilIdle();
    ASSERT_TRUE(h.stopped);
    // The engine did finalise its text, but audio lost before the connection can't be made up for,
    // so the verdict remains incomplete and the gap says why.
    EXPECT_FALSE(h.final.complete);
    EXPECT_EQ(h.final.gaps, (std::vector<std::string>{"1 chunk(s) dropped by a full queue"}));
}

TEST(TranscriptionService, StopHandshakeClosesDrainsHeldAudioEndsAndWaitsForTheFinalText) {
    Harness h;
    h.start();
    h.service->sendAudioChunk(chunk(8));
    h.main.runUntilIdle();  // first post in flight
    h.service->sendAudioChunk(chunk(6));
    h.stop();
    // A chunk after the stop began is refused even while the drain still posts.
    h.service->sendAudioChunk(chunk(1));
    // The late chunk is counted as discarded, yet the transcript below is still complete: audio
    // that arrives after the stop is not part of the dictation and leaves no gap.
    EXPECT_EQ(h.service->counters().discardedChunks, 1);
    // The close goes out at once, while the first post is still unanswered and 6 bytes are held.
    // The end request has to wait until both posts are answered, so that the engine has all the
    // audio before it finalises.
    EXPECT_EQ(h.provider->calls.back(), "close");
    h.provider->answerAudio();
    h.main.runUntilIdle();
    ASSERT_EQ(h.provider->posted.size(), 2u);  // the held audio, after the close
    h.provider->answerAudio();
    h.main.runUntilIdle();
    EXPECT_EQ(h.provider->calls.back(), "end");
    // The end request answers before its event is handled: the wait ends at the event.
    h.provider->pendingCommit(std::nullopt);
    h.main.runUntilIdle();
    EXPECT_FALSE(h.stopped);
    h.provider->emit(Event::finalText("  first part ", true));
    h.provider->emit(Event::finalText("second", true));
    h.main.runUntilIdle();
    ASSERT_TRUE(h.stopped);
    EXPECT_FALSE(h.stopError);
    EXPECT_TRUE(h.final.acknowledged);
    EXPECT_TRUE(h.final.complete);
    // The first event ends the wait, so "second" is left out even though it was emitted before the
    // executor ran. The text is also trimmed of its outer spaces.
    EXPECT_EQ(h.final.text, "first part");
    EXPECT_EQ(h.provider->calls.back(), "disconnect");
    EXPECT_EQ(h.service->phase(), StreamingTranscriptionService::Phase::ended);
}

TEST(TranscriptionService, FinalTextEventBeforeTheEndReplyNeedsNoWaitAndPartsJoinWithASpace) {
    Harness h;
    h.start();
    h.stop();
    // All three parts arrive before the end request is answered, so they are collected and no
    // clock time has to pass. The empty part adds no extra space, giving "one two".
    h.provider->emit(Event::finalText("one", true));
    h.provider->emit(Event::finalText("", true));
    h.provider->emit(Event::finalText("two", true));
    h.provider->pendingCommit(std::nullopt);
    h.main.runUntilIdle();
    ASSERT_TRUE(h.stopped);
    EXPECT_TRUE(h.final.acknowledged);
    EXPECT_EQ(h.final.text, "one two");
}

TEST(TranscriptionService, NoFinalTextWithinTenSecondsEndsUnacknowledgedAndIncomplete) {
    Harness h;
    h.start();
    h.stop();
    h.provider->pendingCommit(std::nullopt);
    h.main.runUntilIdle();
    // The limit is checked to the millisecond: at 9999 ms the service still waits, and one more
    // brings it to 10 seconds, when the stop completes with empty text instead of hanging.
    h.main.advance(9999ms);
    EXPECT_FALSE(h.stopped);
    h.main.advance(1ms);
    ASSERT_TRUE(h.stopped);
    EXPECT_FALSE(h.final.acknowledged);
    EXPECT_EQ(h.final.text, "");
    EXPECT_FALSE(h.final.complete);
}

// Silent truncation: every way a part of the dictation can go missing on the way shows in the
// verdict, so the caller can keep the whole recording instead.
TEST(TranscriptionService, IncompleteWhenAPostFailedOrTheEngineDidNotFinalise) {
    {
        Harness h;
        h.provider->autoAnswerAudio = true;
        // The automatic answer now carries this error, so the 100-byte post comes back as failed
        // and its chunk never enters the sent count.
        h.provider->audioFailure = StreamingTranscriptionError::serverError("engine returned HTTP 404");
        h.start();
        h.service->sendAudioChunk(chunk(100));
        h.main.runUntilIdle();
        h.stop();
        h.provider->pendingCommit(std::nullopt);
        h.provider->emit(Event::finalText("", false));
        h.main.runUntilIdle();
        ASSERT_TRUE(h.stopped);
        EXPECT_FALSE(h.final.complete);
        // Two separate faults give two entries, in this order: the lost audio, then the final
        // event whose flag was false.
        EXPECT_EQ(h.final.gaps, (std::vector<std::string>{"1 audio post(s) failed (100 bytes lost)",
                                                          "the engine did not finalise the stream"}));
        EXPECT_EQ(h.service->counters().sentChunks, 0);
    }
    {
        Harness h;
        h.start();
        h.stop();
        // A failed end request completes the stop straight away, without the ten-second wait, and
        // the provider is still disconnected.
        h.provider->pendingCommit(StreamingTranscriptionError::connectionFailed("refused"));
        h.main.runUntilIdle();
        ASSERT_TRUE(h.stopped);
        ASSERT_TRUE(h.stopError);
        EXPECT_FALSE(h.final.complete);
        EXPECT_EQ(h.provider->calls.back(), "disconnect");
    }
}

TEST(TranscriptionService, AStreamTakenByAnotherPostsNoMoreAndEndsWithTheEnginesReason) {
    Harness h;
    h.start();
    h.service->sendAudioChunk(chunk(100));
    h.main.runUntilIdle();
    ASSERT_TRUE(h.service->streamSessionId());
    // This error is different from an ordinary failed post: it ends the stream for good. The
    // session id is dropped, and the 200 and 300 bytes sent afterwards are never posted.
    h.provider->answerAudio(StreamingTranscriptionError::streamTaken("another stream took the engine"));
    h.main.runUntilIdle();
    EXPECT_EQ(h.service->streamSessionId(), std::nullopt) << "the engine no longer holds that stream";
    h.service->sendAudioChunk(chunk(200));
    h.service->sendAudioChunk(chunk(300));
    h.main.runUntilIdle();
    h.stop();
    ASSERT_TRUE(h.stopped);
    EXPECT_EQ(h.provider->calls, (std::vector<std::string>{"connect:ctx", "audio:100", "close", "disconnect"}))
        << "no further post and no end for a stream the engine gave to another";
    ASSERT_TRUE(h.stopError);
    EXPECT_EQ(h.stopError->kind, StreamingTranscriptionError::Kind::streamTaken);
    EXPECT_FALSE(h.final.complete);
    // The engine's reason is the single gap reported; the chunks that were not posted get no entry
    // of their own.
    EXPECT_EQ(h.final.gaps, (std::vector<std::string>{"another stream took the engine"}));
}

TEST(TranscriptionService, ConnectFailureAndCancelWhileConnecting) {
    Harness failing;
    // The failure is set here directly, since the harness's start() would by default replace it
    // with a success.
    failing.provider->connectAnswer = StreamingTranscriptionError::connectionFailed("refused");
    failing.service->startStreaming(failing.provider, "engine", std::nullopt, std::nullopt,
                                    [&](auto error) { failing.started = error; });
    failing.main.runUntilIdle();
    ASSERT_TRUE(failing.started && *failing.started);
    EXPECT_EQ(failing.service->phase(), StreamingTranscriptionService::Phase::ended);
    failing.stop();
    // A stop after a failed start does not wait for anything: it reports that there is no
    // connection.
    EXPECT_EQ(failing.stopError, StreamingTranscriptionError::notConnected());

    Harness h;
    h.start(false);
    h.service->cancel();
    // The connection succeeds after the cancel. The service must then disconnect instead of
    // starting to stream, and it reports the start without an error, because a cancel is not a
    // failure.
    h.provider->pendingConnect(std::nullopt);
    h.main.runUntilIdle();
    ASSERT_TRUE(h.started);
    EXPECT_FALSE(*h.started);
    EXPECT_EQ(h.service->phase(), StreamingTranscriptionService::Phase::ended);
    EXPECT_EQ(h.provider->calls.back(), "disconnect");
    EXPECT_TRUE(h.provider->posted.empty());
}

TEST(TranscriptionService, ProgressReachesTheCallbackOnlyWhileStreamingAndDrivesTheCadence) {
    Harness h;
    h.start();
    h.main.advance(2s);
    h.provider->emit(Event::progress("Hello", " wor"));
    h.main.advance(1s);
    h.provider->emit(Event::progress("Hello", ""));  // no growth
    h.main.advance(3s);
    h.provider->emit(Event::progress("Hello world.", ""));
    h.provider->emit(Event::engineStalled(45.0));
    h.main.runUntilIdle();
    // The callback gets the repeated "Hello" too, but the cadence counts only growth, so three
    // calls make two commits. They fall at 2 s and 6 s, which gives a first commit of 2.0 and a
    // worst silence of 4.0.
    EXPECT_EQ(h.committed, (std::vector<std::string>{"Hello", "Hello", "Hello world."}));
    EXPECT_EQ(h.stalls, (std::vector<double>{45.0}));
    const auto& cadence = *h.service->cadence();
    EXPECT_EQ(cadence.commits, 2);
    EXPECT_DOUBLE_EQ(*cadence.firstCommit, 2.0);
    EXPECT_DOUBLE_EQ(cadence.worstSilence, 4.0);
    h.stop();
    h.provider->emit(Event::progress("Hello world. More", ""));  // stopping: ignored
    h.main.runUntilIdle();
    EXPECT_EQ(h.committed.size(), 3u);
    // The line is asked for 10 seconds after the last commit, and that closing silence counts as
    // well, so it replaces the earlier worst of 4. The 12 live characters are "Hello world.",
    // since the text that came after the stop was ignored.
    EXPECT_EQ(h.service->cadenceLine(h.main.clock().now() + 10s, 12),
              "Streaming commit cadence: commits=2 firstCommit=2.0 worstSilence=10.000000 liveChars=12 finalLength=12");
}

}  // namespace
}  // namespace orvel::livedelivery
