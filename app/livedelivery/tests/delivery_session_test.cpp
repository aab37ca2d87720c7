// The streamed delivery session on a manual clock, with a scripted engine stream and a field in
// memory: which road a dictation takes (streamed, or whole-file when nothing was typed), the stop
// and its notices, the whole-recording row when the stream may miss words, and the settlement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/delivery/whole_dictation_paste.h"
#include "app/dictation/dictation_controller.h"
#include "app/dictation/tests/dictation_fakes.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_delivery_session.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/livedelivery/tests/fake_stream_provider.h"
#include "app/livedelivery/tests/scripted_field.h"
#include "testsupport/log_capture.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using delivery::LiveDeliveryOutcome;
using testing::FakeStreamProvider;
using Event = StreamingTranscriptionEvent;

struct Harness {
    runtime::ManualExecutor main;
    std::shared_ptr<FakeStreamProvider> provider = std::make_shared<FakeStreamProvider>();
    bool engineRunning = true;
    int providersMade = 0;
    double opensAfter = 4.0;
    std::string field;
    std::vector<std::string> recorded;
    std::vector<std::string> changed;                   // the delivered text the application itself changed afterwards
    std::optional<std::string> focusedEid = "field-1";  // the focused field element's identity now
    bool sameWindow = true;                             // the focus is in the dictation's window
    std::vector<std::optional<std::int32_t>> boundTo;
    testsupport::LogCapture logs;
    delivery::DeliveryGate gate = delivery::DeliveryGate::ready;
    // The application in front at the paste chord (the gate may have answered before it changed).
    std::int32_t front = 4242;
    bool boundAppRunning = true;
    bool bindsToApp = false;
    bool chordFails = false;    // the bound paste does not go out even with its app in front
    bool windowInFront = true;  // the keys reach the window in front
    std::vector<std::string> deliveryLines;
    std::vector<std::string> returned;
    std::vector<std::string> returnedWhole;  // what the field watch starts over from after the return
    std::vector<std::string> wholePastes;
    std::shared_ptr<ReturnDelivery> returnDelivery =
        ReturnDelivery::make(main, {[this](const std::string& t, const std::string& before) {
                                        returned.push_back(t);
                                        returnedWhole.push_back(before + t);
                                        field += t;
                                    },
                                    [this] { return std::optional<std::int32_t>(front); }, nullptr, nullptr});
    std::shared_ptr<StreamingDeliverySession> session;
    // Further operations of each dictation's delivery (the polish, the tail replacement).
    std::function<void(StreamingCursorDelivery::Operations&, testing::FieldScript&)> extendDelivery;

    Harness() {
        provider->connectAnswer = std::optional<StreamingTranscriptionError>();
        provider->autoAnswerAudio = true;
        StreamingDeliverySession::Operations ops;
        ops.makeProvider = [this](auto done) {
            ++providersMade;
            done(engineRunning ? provider : nullptr);
        };
        ops.liveDeliveryOpensAfter = [this] { return opensAfter; };
        ops.frontmostPID = [this] { return std::optional<std::int32_t>(front); };
        ops.reachesWindowInFront = [this] { return windowInFront; };
        ops.deliveryParts = [this](std::optional<std::int32_t> pid) {
            boundTo.push_back(pid);
            StreamingCursorDelivery::Operations d;
            testing::FieldScript live;
            live.paste = [this](const std::string& text, std::function<void()> done) {
                field += text;
                main.post(done);
            };
            live.deliveryGate = [this](std::function<void(delivery::DeliveryGate)> done) { done(gate); };
            live.readFocusedField = [this](auto done) { done(std::optional<std::string>(field)); };
            live.verifyLastPaste = [this](const std::string& chunk, bool, std::function<void(bool)> done) {
                done(text::endsWith(field, chunk));
            };
            d.log = [this](const std::string& l) { deliveryLines.push_back(l); };
            live.observeAndReanchorCaret = [this](const std::optional<std::string>&, std::size_t,
                                                  std::function<void(std::optional<std::string>)> done) {
                done(focusedEid);
            };
            // Pastes into the dictation's application only: false when another application came to
            // the front before the chord.
            live.pasteToBoundApp = [this, pid](const std::string& text, std::function<void(bool)> done) {
                if (!bindsToApp) {
                    field += text;
                    return main.post([done] { done(true); });
                }
                const bool landed = pid && front == *pid && !chordFails;
                if (landed) field += text;
                main.post([done, landed] { done(landed); });
            };
            if (extendDelivery) extendDelivery(d, live);
            return StreamingDeliverySession::DeliveryParts{testing::ScriptedField::make(std::move(live)), std::move(d)};
        };
        ops.isProcessRunning = [this](std::int32_t) { return boundAppRunning; };
        ops.normalize = [](const std::string& t) { return t; };
        ops.recordDelivery = [this](const std::string& t) { recorded.push_back(t); };
        ops.deliveredTextChanged = [this](const std::string& t) { changed.push_back(t); };
        ops.returnDelivery = returnDelivery;
        ops.focusedElementIdentity = [this] { return focusedEid; };
        ops.dictationField = [this] { return std::function<bool()>([this] { return sameWindow; }); };
        ops.pasteWhole = [this](const std::string& text, std::function<void(delivery::PasteReport)> done) {
            wholePastes.push_back(text);
            delivery::PasteReport report;
            report.posted = true;
            done(report);
        };
        ops.applicationName = [](std::int32_t pid) { return pid == 4242 ? std::string("Editor") : std::string(); };
        session = StreamingDeliverySession::make(main, std::move(ops));
    }

    std::optional<delivery::LiveDeliverySession::AudioFeeder> press(std::optional<std::string> prompt = "bias") {
        auto feeder = session->prepare([prompt](auto completion) { completion(prompt); });
        main.runUntilIdle();
        return feeder;
    }
    void commit(const std::string& committed) {
        provider->emit(Event::progress(committed, ""));
        main.runUntilIdle();
    }
    // Releases the key; the engine answers the end with `finalText` (or fails the end request).
    std::optional<LiveDeliveryOutcome> release(const std::string& finalText, bool endFails = false,
                                               bool finalized = true) {
        std::optional<LiveDeliveryOutcome> out;
        session->finish([&out](LiveDeliveryOutcome o) { out = std::move(o); });
        main.runUntilIdle();
        if (provider->pendingCommit) {
            auto end = std::move(provider->pendingCommit);
            provider->pendingCommit = nullptr;
            if (endFails) {
                end(StreamingTranscriptionError::connectionFailed("refused"));
            } else {
                provider->emit(Event::finalText(finalText, finalized));
                end(std::nullopt);
            }
        }
        main.advance(15s);
        return out;
    }
    // The outcome once the rest came from the whole recording's transcription `whole` (none: it failed).
    std::optional<LiveDeliveryOutcome> fromWholeRecording(LiveDeliveryOutcome& out, std::optional<std::string> whole) {
        std::optional<LiveDeliveryOutcome> finished;
        if (!out.finishFromWholeRecording) return finished;
        out.finishFromWholeRecording(std::move(whole), [&finished](LiveDeliveryOutcome o) { finished = std::move(o); });
        main.advance(15s);
        return finished;
    }
    std::size_t deliveryLogged(const std::string& head) const {
        std::size_t n = 0;
        for (const auto& l : deliveryLines)
            if (text::startsWith(l, head)) ++n;
        return n;
    }
    bool logged(const std::string& head) const {
        for (const auto& l : logs.lines())
            if (text::startsWith(l, head)) return true;
        return false;
    }
};

TEST(DeliverySession, StreamedDictationTypesWhileHeldAndFinishesWithTheRest) {
    Harness h;
    auto feeder = h.press();
    ASSERT_TRUE(feeder);
    EXPECT_EQ(h.boundTo, (std::vector<std::optional<std::int32_t>>{4242}));
    (*feeder)(std::vector<std::uint8_t>(320, 1));
    h.main.runUntilIdle();
    EXPECT_EQ(h.provider->calls.front(), "connect:bias");
    EXPECT_EQ(h.provider->posted.size(), 1u);
    h.main.advance(4s);
    h.commit("Hello there.");
    EXPECT_EQ(h.field, "Hello there");  // the period waits for the next piece
    EXPECT_EQ(h.session->pendingTailSeconds(), 0.0);
    h.main.advance(2s);
    EXPECT_EQ(h.session->pendingTailSeconds(), 2.0);
    auto out = h.release("Hello there. How are you?");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "Hello there. How are you?");
    EXPECT_EQ(out->deliveredText, h.field);
    EXPECT_EQ(out->rawText, h.field);
    EXPECT_FALSE(out->problem);
    EXPECT_FALSE(out->fileWholeRecording);
    EXPECT_EQ(h.recorded, (std::vector<std::string>{h.field}));
    EXPECT_FALSE(h.session->isFinishPolishPending());
    bool waited = false;
    h.session->awaitFinishPolishSettlement([&] { waited = true; });
    EXPECT_TRUE(waited);
    EXPECT_FALSE(h.session->pendingTailSeconds());
}

// "The same sentence again": the stream commits it after the one typed, and the field gets both.
TEST(DeliverySession, ASentenceSaidTwiceIsTypedTwice) {
    const std::string once = "Please send the invoice to the accounting office by the end of the week.";
    Harness h;
    h.press();
    h.main.advance(5s);
    h.commit(once);
    h.commit(once + " " + once);
    auto out = h.release(once + " " + once);
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, once + " " + once);
    EXPECT_EQ(out->deliveredText, h.field);
    EXPECT_EQ(h.deliveryLogged("dedup: re-emitted chunk skipped"), 0u);
}

// The clipboard's holder did not answer at the first streamed paste, so what the user had copied
// was not kept: the streamed dictation's outcome tells the user, beside any other problem.
TEST(DeliverySession, AClipboardThatCouldNotBeKeptIsToldAtTheEnd) {
    for (const bool alsoLostTail : {false, true}) {
        SCOPED_TRACE(alsoLostTail ? "with a lost tail" : "alone");
        Harness h;
        h.extendDelivery = [](StreamingCursorDelivery::Operations& d, testing::FieldScript&) {
            d.clipboardNotKept = [] { return true; };
        };
        auto feeder = h.press();
        ASSERT_TRUE(feeder);
        h.main.advance(4s);
        h.commit("Hello there.");
        auto out = h.release("Hello there. How are you?", alsoLostTail);
        ASSERT_TRUE(out);
        // The end failed and so did the transcription of the whole recording: the tail is lost.
        if (alsoLostTail) out = h.fromWholeRecording(*out, std::nullopt);
        ASSERT_TRUE(out && out->problem);
        const std::string notice =
            "The program holding your clipboard did not answer, so Orvel could not keep what you had copied — the "
            "clipboard now holds this dictation";
        EXPECT_TRUE(text::endsWith(*out->problem, notice)) << *out->problem;
        EXPECT_EQ(*out->problem != notice, alsoLostTail) << *out->problem;
    }
}

// Every way nothing reaches the field before the release ends in the empty outcome, which sends
// the dictation down the whole-file road.
TEST(DeliverySession, NothingTypedByTheReleaseGivesTheEmptyOutcome) {
    {
        SCOPED_TRACE("no engine running");
        Harness h;
        h.engineRunning = false;
        ASSERT_TRUE(h.press());
        EXPECT_TRUE(h.logged("no engine located, this dictation will not stream"));
        h.main.advance(5s);
        auto out = h.release("");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->deliveredText, "");
        EXPECT_TRUE(h.field.empty());
    }
    {
        SCOPED_TRACE("the stream fails to start");
        Harness h;
        h.provider->connectAnswer = StreamingTranscriptionError::connectionFailed("refused");
        ASSERT_TRUE(h.press());
        EXPECT_TRUE(h.logged("streaming failed to start, falling back to whole-file decode: "));
        auto out = h.release("");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->deliveredText, "");
    }
    {
        SCOPED_TRACE("released before the text-start delay");
        Harness h;
        ASSERT_TRUE(h.press());
        h.main.advance(2s);
        h.commit("Short one.");
        auto out = h.release("Short one.");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->deliveredText, "");
        EXPECT_TRUE(h.field.empty());
        EXPECT_FALSE(h.session->isFinishPolishPending());
    }
}

// A dictation that typed nothing takes the whole-file road at once, naming the stream that heard it
// (the engine answers that road from the stream's final when the recording is the same), and the
// stream is ended beside it, none of its final typed: the road never waits for the end.
TEST(DeliverySession, NothingTypedTakesTheWholeFileRoadAtOnceNamingItsStreamWhichEndsBesideIt) {
    {
        SCOPED_TRACE("a stream that opened");
        Harness h;
        ASSERT_TRUE(h.press());
        h.main.advance(2s);
        h.commit("Short one.");
        std::optional<LiveDeliveryOutcome> out;
        h.session->finish([&out](LiveDeliveryOutcome o) { out = std::move(o); });
        ASSERT_TRUE(out) << "the whole-file road waited for the stream's end";
        EXPECT_EQ(out->deliveredText, "");
        EXPECT_EQ(out->streamSession, "fake-session");
        h.main.runUntilIdle();
        ASSERT_TRUE(h.provider->pendingCommit) << "the stream was not ended";
        EXPECT_EQ(std::count(h.provider->calls.begin(), h.provider->calls.end(), "close"), 1);
        auto end = std::move(h.provider->pendingCommit);
        h.provider->emit(Event::finalText("Short one.", true));
        end(std::nullopt);
        h.main.runUntilIdle();
        EXPECT_TRUE(h.field.empty());
        EXPECT_TRUE(h.wholePastes.empty());
    }
    {
        SCOPED_TRACE("a stream still opening");
        Harness h;
        h.provider->connectAnswer.reset();
        h.press();
        std::optional<LiveDeliveryOutcome> out;
        h.session->finish([&out](LiveDeliveryOutcome o) { out = std::move(o); });
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->streamSession);
        h.main.runUntilIdle();
        EXPECT_EQ(std::count(h.provider->calls.begin(), h.provider->calls.end(), "end"), 0);
    }
}

// Neither in the whole-dictation mode nor with no window in front that the keys reach (where typed
// units would go nowhere) does a dictation stream: the whole-file road has all of it.
TEST(DeliverySession, WholeDictationModeOrNoWindowInFrontGivesNoFeederAndOpensNoStream) {
    for (const bool noWindow : {false, true}) {
        Harness h;
        if (noWindow)
            h.windowInFront = false;
        else
            h.opensAfter = std::numeric_limits<double>::infinity();
        EXPECT_FALSE(h.press()) << noWindow;
        EXPECT_EQ(h.providersMade, 0) << noWindow;
        EXPECT_TRUE(h.provider->calls.empty()) << noWindow;
        auto out = h.release("");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->deliveredText, "") << noWindow;
        EXPECT_TRUE(h.boundTo.empty()) << noWindow;
    }
}

// When the stream may miss words (its end failed, an audio post was lost, the engine did not
// finalise it), what follows the typed text comes from the whole recording's transcription, and the
// field and the row hold the whole dictation without a notice; when that transcription fails too,
// the user is told the end did not reach the cursor.
TEST(DeliverySession, AStreamThatMayMissWordsIsFinishedFromTheWholeRecording) {
    enum class Cause { endFails, postLost, notFinalised };
    for (const Cause cause : {Cause::endFails, Cause::postLost, Cause::notFinalised}) {
        for (const bool transcribed : {true, false}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(cause)) + (transcribed ? " transcribed" : " not transcribed"));
            Harness h;
            if (cause == Cause::postLost)
                h.provider->audioFailure = StreamingTranscriptionError::serverError("engine returned HTTP 500");
            auto feeder = h.press();
            h.main.advance(5s);
            h.commit("First sentence.");
            (*feeder)(std::vector<std::uint8_t>(640, 1));
            h.main.runUntilIdle();
            auto out = h.release("First sentence. Second", cause == Cause::endFails, cause != Cause::notFinalised);
            ASSERT_TRUE(out);
            EXPECT_EQ(h.field, "First sentence");
            ASSERT_TRUE(out->finishFromWholeRecording);
            auto finished = h.fromWholeRecording(
                *out, transcribed ? std::optional<std::string>("First sentence. Second one here.") : std::nullopt);
            ASSERT_TRUE(finished);
            EXPECT_EQ(h.field, transcribed ? "First sentence. Second one here." : "First sentence.");
            EXPECT_EQ(finished->deliveredText, h.field);
            EXPECT_EQ(finished->problem.has_value(), !transcribed);
            if (!transcribed) {
                EXPECT_EQ(finished->problem, StreamingDeliverySession::kLostTailNotice);
            }
            EXPECT_FALSE(finished->fileWholeRecording) << "the row is the field";
        }
    }
}

// The engine dies while the key is held (its posts refused), and is started anew: a new stream on
// it gets the whole recording so far in one post and every chunk after it, its text continues what
// was typed, and the release finishes on it.
TEST(DeliverySession, AStreamWhoseEngineWentAwayStartsAgainWithTheRecordingSoFar) {
    Harness h;
    const auto first = h.provider;
    auto feeder = h.press();
    (*feeder)(std::vector<std::uint8_t>(640, 1));
    h.main.advance(5s);
    h.commit("Good morning everyone.");
    ASSERT_EQ(h.field, "Good morning everyone");

    first->audioFailure = StreamingTranscriptionError::connectionFailed("Connection refused");
    h.engineRunning = false;  // not yet started again: located again every half second
    (*feeder)(std::vector<std::uint8_t>(320, 2));
    h.main.advance(2s);
    EXPECT_GE(h.providersMade, 4);
    auto second = std::make_shared<FakeStreamProvider>();
    second->autoAnswerAudio = true;
    h.provider = second;
    h.engineRunning = true;
    h.main.advance(1s);
    // The new engine answers the start a while later.
    ASSERT_TRUE(second->pendingConnect);
    EXPECT_TRUE(second->posted.empty());
    auto connected = std::move(second->pendingConnect);
    connected(std::nullopt);
    h.main.runUntilIdle();
    ASSERT_EQ(second->posted.size(), 1u) << "no new stream";
    EXPECT_EQ(second->posted[0], std::string(640, '\1') + std::string(320, '\2'));
    EXPECT_EQ(second->calls.front(), "connect:bias");
    (*feeder)(std::vector<std::uint8_t>(160, 3));
    h.main.runUntilIdle();
    ASSERT_EQ(second->posted.size(), 2u);
    EXPECT_EQ(second->posted[1], std::string(160, '\3'));
    const auto firstPosts = first->posted.size();

    // Heard from the start again: nothing is typed until it passes the typed text.
    h.commit("Good morning");
    EXPECT_EQ(h.field, "Good morning everyone");
    h.commit("Good morning, everyone. Thank you for joining.");
    EXPECT_EQ(h.field, "Good morning everyone. Thank you for joining");
    auto out = h.release("Good morning, everyone. Thank you for joining. See you soon.");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "Good morning everyone. Thank you for joining. See you soon.");
    EXPECT_EQ(out->deliveredText, h.field);
    EXPECT_FALSE(out->problem);
    EXPECT_FALSE(out->finishFromWholeRecording);
    EXPECT_FALSE(out->fileWholeRecording);
    EXPECT_EQ(first->posted.size(), firstPosts) << "the lost stream got no more audio";
    EXPECT_EQ(std::count(first->calls.begin(), first->calls.end(), "end"), 0);
    EXPECT_EQ(std::count(second->calls.begin(), second->calls.end(), "connect:bias"), 1);
    EXPECT_EQ(std::count(second->calls.begin(), second->calls.end(), "end"), 1);
}

// The engine answered a post with its account of a failed decode (its speech server never answers):
// the stop asks for no final decode and the row for no whole-file decode (each would wait as long
// again for the same failure), and the user reads what to fix, as on the whole-file road.
TEST(DeliverySession, AnEngineWhoseDecodesFailIsNotAskedForTheWholeRecording) {
    Harness h;
    const std::string account = "speech server ORVEL_SPEECH_SERVER_URL=http://127.0.0.1:9 did not answer within 33 s";
    auto feeder = h.press();
    h.main.advance(5s);
    h.commit("First sentence.");
    h.provider->audioFailure = StreamingTranscriptionError::serverError("engine returned HTTP 500", account);
    (*feeder)(std::vector<std::uint8_t>(640, 1));
    h.main.runUntilIdle();
    auto out = h.release("never asked for");
    ASSERT_TRUE(out);
    EXPECT_EQ(std::count(h.provider->calls.begin(), h.provider->calls.end(), "end"), 0);
    EXPECT_FALSE(out->fileWholeRecording);
    EXPECT_FALSE(out->finishFromWholeRecording);
    EXPECT_EQ(out->problem, "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: " + account);
    EXPECT_EQ(out->deliveredText, "First sentence");
}

// The engine gave the stream to another start mid-dictation: the typed text stays, the rest comes
// from the whole recording's transcription and follows it in the field, once.
TEST(DeliverySession, AStreamTakenByAnotherStartIsFinishedFromTheWholeRecording) {
    auto takeStream = [](Harness& h) {
        auto feeder = h.press();
        h.main.advance(5s);
        h.commit("Good morning everyone.");
        h.provider->audioFailure = StreamingTranscriptionError::streamTaken("another stream took the engine");
        (*feeder)(std::vector<std::uint8_t>(640, 1));
        h.main.runUntilIdle();
        (*feeder)(std::vector<std::uint8_t>(640, 1));
        h.main.runUntilIdle();
        return h.release("never asked for");
    };
    {
        SCOPED_TRACE("the whole recording is transcribed");
        Harness h;
        auto out = takeStream(h);
        ASSERT_TRUE(out);
        EXPECT_EQ(std::count(h.provider->calls.begin(), h.provider->calls.end(), "end"), 0);
        EXPECT_EQ(h.provider->posted.size(), 1u) << "nothing is posted to a stream the engine gave away";
        ASSERT_TRUE(out->finishFromWholeRecording);
        EXPECT_EQ(h.field, "Good morning everyone");
        std::optional<LiveDeliveryOutcome> finished;
        out->finishFromWholeRecording(std::string("Good morning, everyone. Thank you for joining the meeting."),
                                      [&](LiveDeliveryOutcome o) { finished = std::move(o); });
        h.main.advance(15s);
        ASSERT_TRUE(finished);
        EXPECT_EQ(h.field, "Good morning everyone. Thank you for joining the meeting.");
        EXPECT_EQ(finished->deliveredText, h.field);
        EXPECT_FALSE(finished->problem);
        EXPECT_FALSE(finished->fileWholeRecording);
    }
    {
        SCOPED_TRACE("the transcription failed");
        Harness h;
        auto out = takeStream(h);
        ASSERT_TRUE(out && out->finishFromWholeRecording);
        std::optional<LiveDeliveryOutcome> finished;
        out->finishFromWholeRecording(std::nullopt, [&](LiveDeliveryOutcome o) { finished = std::move(o); });
        h.main.advance(15s);
        ASSERT_TRUE(finished);
        EXPECT_EQ(h.field, "Good morning everyone.");
        EXPECT_EQ(finished->problem, StreamingDeliverySession::kLostTailNotice);
    }
    {
        SCOPED_TRACE("nothing was typed yet");
        Harness h;
        auto feeder = h.press();
        h.provider->audioFailure = StreamingTranscriptionError::streamTaken("another stream took the engine");
        (*feeder)(std::vector<std::uint8_t>(640, 1));
        h.main.runUntilIdle();
        auto out = h.release("never asked for");
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->finishFromWholeRecording);
        EXPECT_FALSE(out->streamSession) << "the whole-file request names no stream the engine gave away";
        EXPECT_TRUE(out->deliveredText.empty());
    }
}

TEST(DeliverySession, TextHeldForAnotherAppAtTheEndGoesToTheReturnDelivery) {
    Harness h;
    h.press();
    h.main.advance(5s);
    h.commit("One.");
    h.gate = delivery::DeliveryGate::otherApp;
    h.commit("One. Two.");
    auto out = h.release("One. Two. Three.");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "One");
    EXPECT_EQ(out->problem, StreamingDeliveryMapping::returnNotice("Editor"));
    ASSERT_TRUE(h.returnDelivery->pending());
    EXPECT_EQ(h.returnDelivery->pending()->text, ". Two. Three.");
    EXPECT_EQ(h.returnDelivery->pending()->pid, 4242);
    // The field watch compares with the whole dictation once the rest is in.
    EXPECT_EQ(h.returnDelivery->pending()->deliveredBefore, "One");
    EXPECT_EQ(h.recorded, (std::vector<std::string>{"One"}));
    // Only into the field element the dictation typed into, not another field of the same window;
    // when the focus cannot be read now, the window decides.
    const auto sameField = h.returnDelivery->pending()->sameField;
    ASSERT_TRUE(sameField);
    EXPECT_TRUE(sameField());
    h.focusedEid = "field-2";
    EXPECT_FALSE(sameField());
    h.focusedEid.reset();
    EXPECT_TRUE(sameField());
    h.sameWindow = false;
    EXPECT_FALSE(sameField());
    // The next dictation drops it (it is in History).
    h.press();
    EXPECT_FALSE(h.returnDelivery->pending());
}

// Nothing was typed by the release: the whole-file text goes into the dictation's application like
// its units would have, and waits for it while another one is in front.
TEST(DeliverySession, TheWholeFilePasteOfADictationThatTypedNothingIsBoundToItsApp) {
    Harness h;
    h.press();
    h.commit("Hello");  // before the text-start delay: nothing typed
    auto out = h.release("Hello");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->deliveredText.empty());
    ASSERT_TRUE(out->bindPaste);
    std::vector<delivery::PasteReport> reports;
    out->bindPaste("Hello there.", [&](delivery::PasteReport r) { reports.push_back(r); });
    h.front = 7;
    out->bindPaste("Second one.", [&](delivery::PasteReport r) { reports.push_back(r); });
    EXPECT_EQ(h.wholePastes, (std::vector<std::string>{"Hello there."}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].posted);
    EXPECT_FALSE(reports[1].posted);
    EXPECT_EQ(reports[1].notice, StreamingDeliveryMapping::returnNotice("Editor"));
    ASSERT_TRUE(h.returnDelivery->pending());
    EXPECT_EQ(h.returnDelivery->pending()->text, "Second one.");
    EXPECT_EQ(h.returnDelivery->pending()->pid, 4242);
}

// A text-start delay changed during a dictation counts at its next check.
TEST(DeliverySession, TheTextStartDelayIsReadAtEachCheck) {
    Harness h;
    h.press();
    h.opensAfter = 1.0;
    h.main.advance(2s);
    h.commit("Hello there. How");
    EXPECT_EQ(h.field, "Hello there");
    h.opensAfter = std::numeric_limits<double>::infinity();
    h.commit("Hello there. How are you? Fine.");
    EXPECT_EQ(h.field, "Hello there");
}

// Another application came to the front between the delivery gate and the paste chord: the chunk
// waits for the dictation's application and goes in when it is back.
TEST(DeliverySession, AChunkHeldAtTheKeyPressLandsWhenTheDictationsAppIsBack) {
    Harness h;
    h.bindsToApp = true;
    h.press();
    h.main.advance(5s);
    h.front = 77;
    h.commit("One. Two.");
    EXPECT_EQ(h.field, "");
    EXPECT_EQ(h.deliveryLogged("deliver: held at the key press — waiting for the dictation's app (chars=8"), 1u);
    h.main.advance(1s);
    EXPECT_EQ(h.field, "");
    h.front = 4242;
    h.main.advance(250ms);
    EXPECT_EQ(h.field, "One. Two");
    EXPECT_EQ(h.deliveryLogged("deliver: released at the key press — the dictation's app is back (chars=8"), 1u);
    auto out = h.release("One. Two. Three.");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "One. Two. Three.");
    EXPECT_FALSE(out->problem);
    EXPECT_FALSE(h.returnDelivery->pending());
}

// The user let go while the chunk still waited: it is handed to the return delivery, once, ahead
// of the text the delivery itself held back. Its app quitting, or the next dictation, drops it.
TEST(DeliverySession, AChunkStillHeldAtTheEndIsStrandedOnceOrDroppedWhenItsAppIsGone) {
    {
        Harness h;
        h.bindsToApp = true;
        h.press();
        h.main.advance(5s);
        h.commit("One.");
        h.front = 77;
        h.commit("One. Two.");
        h.main.advance(1s);
        h.gate = delivery::DeliveryGate::otherApp;
        auto out = h.release("One. Two. Three.");
        ASSERT_TRUE(out);
        EXPECT_EQ(h.field, "One");
        EXPECT_EQ(h.deliveryLogged("deliver: held at the key press"), 1u);
        EXPECT_EQ(h.deliveryLogged("deliver: held chunk handed to the return delivery"), 1u);
        EXPECT_EQ(h.session->keyPressHold()->stranded, ". Two");
        EXPECT_EQ(out->problem, StreamingDeliveryMapping::returnNotice("Editor"));
        ASSERT_TRUE(h.returnDelivery->pending());
        EXPECT_EQ(h.returnDelivery->pending()->text, ". Two. Three.");
        EXPECT_EQ(h.returnDelivery->pending()->pid, 4242);
        // Only what is in the field counts as delivered: the row, the field watch and the return's
        // starting point all hold "One", and after the return the watch starts over from the field.
        EXPECT_EQ(out->deliveredText, h.field);
        EXPECT_EQ(out->chunkCount, 1);
        EXPECT_EQ(h.recorded, (std::vector<std::string>{h.field}));
        EXPECT_EQ(h.returnDelivery->pending()->deliveredBefore, h.field);
        h.front = 4242;
        h.main.advance(1s);
        EXPECT_EQ(h.field, "One. Two. Three.");
        EXPECT_EQ(h.returnedWhole, (std::vector<std::string>{h.field}));
    }
    {
        Harness h;
        h.bindsToApp = true;
        h.press();
        h.main.advance(5s);
        h.front = 77;
        h.commit("One. Two.");
        h.boundAppRunning = false;
        h.main.advance(250ms);
        EXPECT_EQ(h.deliveryLogged("deliver: held chunk dropped — dictation cancelled or its app quit"), 1u);
        h.front = 4242;
        h.main.advance(1s);
        EXPECT_EQ(h.field, "");
    }
    {
        Harness h;
        h.bindsToApp = true;
        h.press();
        h.main.advance(5s);
        h.front = 77;
        h.commit("One. Two.");
        h.press();
        h.front = 4242;
        h.main.advance(250ms);
        EXPECT_EQ(h.deliveryLogged("deliver: held chunk dropped"), 1u);
        EXPECT_EQ(h.field, "");
    }
}

// The dictation controller over this session, the return delivery and fakes of the rest (the
// recorder, the whole-file engine, the paster): the seam between "nothing typed" and "held for the
// dictation's application".
struct ControllerRig {
    explicit ControllerRig(Harness& h)
        : engine(std::make_shared<dictation::testing::FakeEngine>(h.main)),
          paster(std::make_shared<dictation::testing::FakePaster>(h.main)) {
        namespace t = dictation::testing;
        dictation::DictationController::Collaborators c;
        c.hotkey = std::make_shared<t::FakeHotkey>();
        c.recorder = recorder;
        c.engine = engine;
        c.bias = std::make_shared<t::FakeBias>();
        c.paster = paster;
        c.liveDelivery = h.session;
        c.history = history;
        dictation::DictationController::Environment e;
        e.defaults = &defaults;
        e.notifications = &notifications;
        e.microphoneStatus = [] { return dictation::MicrophonePermissionStatus::authorized; };
        e.isAccessibilityTrusted = [] { return true; };
        e.prepareForPaste = [](const std::string& text) { return text; };
        c.logEvent = [this](const std::string& line) { log.push_back(line); };
        controller = dictation::DictationController::make(c, e, h.main);
        controller->addStageObserver([this](const auto&, const auto& stage) { trail.push_back(stage.description()); });
        controller->start();
        engine->answerAvailability(true);
        h.main.runUntilIdle();
    }
    void press(Harness& h) {
        controller->beginRecording(dictation::RecordingDestination::cursor);
        h.main.runUntilIdle();
        recorder->onCaptureBegan();
        h.main.runUntilIdle();
    }
    // Lets go of the key; the engine's stream ends with `finalText`.
    void release(Harness& h, const std::string& finalText) {
        controller->confirm();
        h.main.runUntilIdle();
        h.main.advance(1s);
        ASSERT_TRUE(h.provider->pendingCommit) << "the stream was not ended";
        auto end = std::move(h.provider->pendingCommit);
        h.provider->pendingCommit = nullptr;
        h.provider->emit(Event::finalText(finalText, true));
        end(std::nullopt);
        h.main.advance(15s);
    }
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter notifications;
    std::shared_ptr<dictation::testing::FakeDeferredRecorder> recorder =
        std::make_shared<dictation::testing::FakeDeferredRecorder>();
    std::shared_ptr<dictation::testing::FakeHistory> history = std::make_shared<dictation::testing::FakeHistory>();
    std::shared_ptr<dictation::testing::FakeEngine> engine;
    std::shared_ptr<dictation::testing::FakePaster> paster;
    std::shared_ptr<dictation::DictationController> controller;
    std::vector<std::string> log, trail;
};

// The very first unit is withheld: the user switched to another application between the gate and
// the paste chord, and lets go of the key (toggled, or held in the other application) while still
// away. Nothing is in the field, but the text is the dictation's: it waits for its application and
// goes in there once, and the dictation does not also take the whole-file road, which would paste
// it into the application in front.
TEST(DeliverySession, AFirstUnitWithheldAtTheKeyPressLandsOnceInItsOwnFieldOnly) {
    Harness h;
    h.bindsToApp = true;
    ControllerRig rig(h);
    rig.press(h);
    h.main.advance(5s);
    h.front = 77;
    h.commit("One. Two.");
    ASSERT_EQ(h.deliveryLogged("deliver: held at the key press"), 1u);
    h.gate = delivery::DeliveryGate::otherApp;
    rig.release(h, "One. Two. Three.");

    EXPECT_TRUE(rig.paster->pasted.empty()) << "pasted into the application in front: " << rig.paster->pasted.front();
    EXPECT_TRUE(rig.engine->calls.empty()) << "the recording went the whole-file road";
    EXPECT_TRUE(h.wholePastes.empty());
    EXPECT_EQ(h.field, "");
    ASSERT_TRUE(h.returnDelivery->pending());
    EXPECT_EQ(h.returnDelivery->pending()->text, "One. Two. Three.");
    const std::string notice =
        dictation::DictationController::Stage::problem(StreamingDeliveryMapping::returnNotice("Editor")).description();
    EXPECT_EQ(std::count(rig.trail.begin(), rig.trail.end(), notice), 1) << "the user is told where the text goes";
    // The row holds the dictation; no delivered text is claimed for a field that holds nothing yet.
    ASSERT_EQ(rig.history->rows.size(), 1u);
    EXPECT_EQ(rig.history->rows[0].text, "One. Two. Three.");
    EXPECT_FALSE(rig.history->rows[0].enhancedText);

    h.front = 4242;
    h.main.advance(2s);
    EXPECT_EQ(h.field, "One. Two. Three.");
    EXPECT_EQ(h.returned, std::vector<std::string>{"One. Two. Three."});
    h.main.advance(60s);
    EXPECT_EQ(h.field, "One. Two. Three.");
    EXPECT_TRUE(rig.paster->pasted.empty());
}

// The user is back and releases within the same quarter second: the withheld chunk goes in its
// place before the later ones, and nothing waits for a return.
TEST(DeliverySession, AChunkWithheldWhenTheReleaseComesWithTheAppInFrontIsTypedInItsPlace) {
    Harness h;
    h.bindsToApp = true;
    h.press();
    h.main.advance(5s);
    h.commit("One.");
    h.front = 77;
    h.commit("One. Two.");
    EXPECT_EQ(h.field, "One");
    h.front = 4242;
    auto out = h.release("One. Two. Three.");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "One. Two. Three.");
    EXPECT_FALSE(out->problem);
    EXPECT_EQ(out->deliveredText, h.field);
    EXPECT_EQ(h.deliveryLogged("deliver: released at the key press"), 1u);
    EXPECT_EQ(h.deliveryLogged("deliver: held chunk handed to the return delivery"), 0u);
    EXPECT_FALSE(h.returnDelivery->pending());
}

// The paste of a withheld chunk does not go out although its application is in front: nothing
// after it is typed (no "One. Three." in the field), the user is told the end did not reach the
// cursor, and what is recorded as delivered is what the field holds.
TEST(DeliverySession, AWithheldChunkThatCannotBeTypedStopsTheRestAndSaysSo) {
    Harness h;
    h.bindsToApp = true;
    h.press();
    h.main.advance(5s);
    h.commit("One.");
    h.chordFails = true;
    h.commit("One. Two.");
    h.main.advance(1s);
    auto out = h.release("One. Two. Three.");
    ASSERT_TRUE(out);
    EXPECT_EQ(h.field, "One");
    EXPECT_EQ(out->problem, StreamingDeliverySession::kLostTailNotice);
    EXPECT_EQ(out->deliveredText, h.field);
    EXPECT_EQ(h.recorded, (std::vector<std::string>{h.field}));
    EXPECT_EQ(h.deliveryLogged("deliver: held chunk not typed — the dictation's app is in front"), 1u);
    EXPECT_FALSE(h.returnDelivery->pending());
    h.chordFails = false;
    h.main.advance(5s);
    EXPECT_EQ(h.field, "One");
}

TEST(DeliverySession, NoticePrecedence) {
    Harness h;
    using O = StreamingCursorDelivery::Outcome;
    struct Case {
        const char* name;
        O outcome;
        std::optional<std::string> problem;
    };
    O lost;
    lost.tailWasLost = true;
    lost.fieldPollutionExcess = 12;
    lost.polishFailures = 1;
    O noField;
    noField.tailPasteFailed = true;
    noField.heldForFocus = delivery::DeliveryGate::noTextField;
    O polluted;
    polluted.fieldPollutionExcess = 12;
    polluted.polishFailures = 2;
    polluted.firstPolishFailure = "bad";
    O polishReason;
    polishReason.polishFailures = 1;
    polishReason.firstPolishFailure = "  Polish timed out \n";
    O polishBlank;
    polishBlank.polishFailures = 1;
    polishBlank.firstPolishFailure = "  ";
    O keptOnClipboard = lost;
    keptOnClipboard.nothingLanded = true;
    keptOnClipboard.keptOnClipboard = true;
    O notKept = keptOnClipboard;
    notKept.keptOnClipboard = false;
    O tailOnClipboard = lost;
    tailOnClipboard.deliveredText = "We need more time";
    tailOnClipboard.unreadTail = ". Please send the report.";
    tailOnClipboard.keptOnClipboard = true;
    O tailNotKept = tailOnClipboard;
    tailNotKept.keptOnClipboard = false;
    const std::vector<Case> cases = {
        {"the unread tail on the clipboard", tailOnClipboard, delivery::kDictationKeptOnClipboardText},
        {"the unread tail, the board refused it", tailNotKept, StreamingDeliverySession::kLostTailNotice},
        {"nothing landed, on the clipboard", keptOnClipboard, delivery::kDictationKeptOnClipboardText},
        {"nothing landed, the board refused it", notKept, StreamingDeliverySession::kLostTailNotice},
        {"lost tail outranks all", lost, StreamingDeliverySession::kLostTailNotice},
        {"no text field", noField, StreamingDeliverySession::kNoFieldNotice},
        {"pollution outranks polish", polluted,
         "Text from another app was detected in your field during this dictation (12 extra characters) — check the "
         "field before sending"},
        {"polish reason trimmed", polishReason, "Polish timed out"},
        {"blank polish reason", polishBlank, StreamingDeliverySession::kPolishCouldNotRun},
        {"clean", O{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.recorded.clear();
        EXPECT_EQ(h.session->report(c.outcome).problem, c.problem);
        // What the field never held starts no field watch.
        EXPECT_EQ(h.recorded.size(), c.outcome.nothingLanded ? 0u : 1u);
        if (!h.recorded.empty()) {
            EXPECT_EQ(h.recorded.front(), c.outcome.deliveredText);
        }
    }
}

TEST(DeliverySession, NextKeyPressTakesTheCursorFromTheEarlierDictation) {
    Harness h;
    h.press();
    auto first = h.session->activeDelivery();
    h.main.advance(5s);
    h.commit("One.");
    EXPECT_EQ(h.field, "One");
    h.press();
    EXPECT_TRUE(first->ledger().isCancelled());
    EXPECT_NE(h.session->activeDelivery(), first);
    // The earlier stream's late text goes nowhere.
    first->ingest("One. Two.");
    h.main.advance(1s);
    EXPECT_EQ(h.field, "One");
    h.session->cancel();
    h.session->cancel();  // nothing running: nothing happens
    EXPECT_FALSE(h.session->activeDelivery());
}

// The remainder is polished after the outcome went to the controller: the new text reaches the
// callback the controller set at the outcome, then the settlement wakes its waiter.
TEST(DeliverySession, TheFinishPolishSettlesAfterTheOutcomeAndHandsOnTheNewText) {
    Harness h;
    h.extendDelivery = [&h](StreamingCursorDelivery::Operations& d, testing::FieldScript& live) {
        d.prepare = [&h](const std::string& text, const std::optional<std::string>&,
                         std::function<void(StreamingCursorDelivery::Prepared)> done) {
            const std::string answer = text == "how are you" ? "How are you?" : text;
            h.main.postAfter(1s, [done, answer] { done({answer, std::nullopt}); });
        };
        live.replaceTail = [&h](const std::string& oldTail, const std::string& newTail, const std::string&,
                                std::function<void(bool)> done) {
            const bool ok = text::endsWith(h.field, oldTail);
            if (ok) h.field = h.field.substr(0, h.field.size() - oldTail.size()) + newTail;
            done(ok);
        };
        d.isFinishPolishEnabled = [] { return true; };
    };
    h.press();
    h.main.advance(5s);
    h.commit("Hello there.");
    h.main.advance(2s);
    std::vector<std::string> order;
    h.session->finish([&](LiveDeliveryOutcome o) {
        order.push_back("outcome:" + o.deliveredText);
        EXPECT_TRUE(h.session->isFinishPolishPending());
        h.session->setOnFinishPolishApplied([&order](const std::string& t) { order.push_back("applied:" + t); });
        h.session->awaitFinishPolishSettlement([&order] { order.push_back("settled"); });
    });
    h.main.runUntilIdle();
    ASSERT_TRUE(h.provider->pendingCommit);
    auto end = std::move(h.provider->pendingCommit);
    h.provider->emit(Event::finalText("Hello there. how are you", true));
    end(std::nullopt);
    h.main.advance(15s);
    EXPECT_EQ(order, (std::vector<std::string>{"outcome:Hello there. how are you", "applied:Hello there. How are you?",
                                               "settled"}));
    EXPECT_EQ(h.field, "Hello there. How are you?");
    EXPECT_FALSE(h.session->isFinishPolishPending());
    // The field watch starts from the text at the release and starts over from the polished one.
    EXPECT_EQ(h.recorded, (std::vector<std::string>{"Hello there. how are you"}));
    EXPECT_EQ(h.changed, (std::vector<std::string>{"Hello there. How are you?"}));
}

}  // namespace
}  // namespace orvel::livedelivery
