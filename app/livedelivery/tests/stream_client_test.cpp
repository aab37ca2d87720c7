// The engine stream client over real HTTP on loopback, against a stand-in engine whose stream
// routes the test scripts: the wire bodies, the reply rules, the end reply's completeness and the
// stall watch beside each audio post.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/engineclient/http_transport.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/orvel_streaming_provider.h"
#include "testsupport/log_capture.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;
using Event = StreamingTranscriptionEvent;
using Error = StreamingTranscriptionError;

// A real HTTP server on a free loopback port, which the Client below talks to through the provider
// and curl. A test's handler takes over all the stream routes at once, so it has to answer the
// start as well; without one, canned replies carry a session from start to end. Requests are
// recorded before the handler runs, so a test can see a post arrive while its reply is still held
// back.
class StreamEngine {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    StreamEngine() {
        // Several threads are needed because some handlers block on purpose: while an audio post
        // hangs, the end request or a health probe still has to be answered.
        server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
        server_.Get("/healthz", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted on arrival, before any reply is built, so a count of 3 means three probes
            // came in, not that three were answered.
            ++healthHits;
            Handler h;
            {
                // The handler is copied under the lock and called outside it. A handler that hangs
                // would otherwise hold the mutex and block seen() and the other routes with it.
                std::lock_guard lock(mutex);
                h = health;
            }
            if (h) return h(req, res);
            res.set_content("{\"status\":\"ok\",\"worker_busy\":null}", "application/json");
        });
        server_.Post(R"(/v1/stream/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                std::lock_guard lock(mutex);
                // Path, content type and body are joined into one string that tests compare whole.
                // The body is a std::string, so zero bytes in audio survive.
                requests.push_back(req.path + " " + req.get_header_value("Content-Type") + " " + req.body);
                h = handler;
            }
            if (h) return h(req, res);
            // The capture is what follows "/v1/stream/": "start" on its own, or the session id and
            // an action, which is why the other routes are matched by their ending.
            const std::string route = req.matches[1];
            if (route == "start")
                return res.set_content("{\"session_id\":\"0123456789abcdef0123456789abcdef\"}", "application/json");
            if (route.ends_with("/audio"))
                return res.set_content("{\"committed\":\"a\",\"partial\":\"b\",\"decoded\":true}", "application/json");
            if (route.ends_with("/close")) return res.set_content("{\"closed\":true}", "application/json");
            if (route.ends_with("/end"))
                return res.set_content("{\"committed\":\"final words\",\"finalized\":true}", "application/json");
        });
        // Binding here, before the thread starts, means the port is known when the constructor
        // returns. Each engine gets its own free port, so cases do not collide.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~StreamEngine() {
        // Stopping makes the listening call return, which lets the join finish. The join has to
        // happen before the members go, since the routes use them through this and destroying a
        // joinable thread ends the program.
        server_.stop();
        thread_.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    int port = 0;
    std::mutex mutex;
    // Empty means the canned reply. The tests assign these before the client sends its first
    // request.
    Handler handler, health;
    std::vector<std::string> requests;
    // Atomic because server threads raise it while the test thread, and in one test a helper
    // thread, read it without the mutex.
    std::atomic<int> healthHits{0};

private:
    httplib::Server server_;
    std::thread thread_;
};

// Runs the manual executor's posted work until `done` holds (the requests run on their own threads).
template <class Pred>
bool runUntil(runtime::ManualExecutor& main, Pred done, std::chrono::milliseconds limit = 20s) {
    // The limit runs on the real clock: the executor's own time moves only when a test advances
    // it, while the HTTP requests take real time.
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is checked before any work is run, so one that already holds returns true at
    // once and leaves posted work untouched.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        main.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Turns the provider's callbacks into blocking calls and collects its events in order, so a test
// reads as a plain sequence of requests.
struct Client {
    explicit Client(int port, OrvelStreamingProvider::Options options = {}) {
        provider =
            OrvelStreamingProvider::make(main, std::make_shared<engineclient::CurlHttpTransport>(), port, options);
        // The sink keeps a pointer to this Client, so the object must stay where it was built.
        provider->setEventSink([this](const Event& e) { events.push_back(e); });
    }
    // Starts one operation and runs the main executor until its completion fires. An empty result
    // means success; a timeout also leaves it empty, but fails the test through the expectation
    // below.
    std::optional<Error> call(std::function<void(StreamingTranscriptionProvider::Completion)> op) {
        bool finished = false;
        std::optional<Error> result;
        op([&](std::optional<Error> error) {
            result = error;
            finished = true;
        });
        EXPECT_TRUE(runUntil(main, [&] { return finished; }));
        // Runs whatever was posted along with or after the completion, so events that belong to
        // this call are in the list before the test looks.
        main.runUntilIdle();
        return result;
    }
    std::optional<Error> connect(std::optional<std::string> context = std::nullopt) {
        return call([&](auto done) { provider->connect(std::string("en"), context, done); });
    }
    std::optional<Error> audio(std::string bytes) {
        return call([&](auto done) { provider->sendAudioChunk(bytes, done); });
    }
    std::optional<Error> end() {
        return call([&](auto done) { provider->commit(done); });
    }
    // Declared before the provider, which is built on it, and therefore destroyed after it.
    runtime::ManualExecutor main;
    std::shared_ptr<OrvelStreamingProvider> provider;
    std::vector<Event> events;
};

TEST(StreamClient, WireBodiesAndRoutes) {
    StreamEngine engine;
    Client client(engine.port);
    ASSERT_FALSE(client.connect());
    // A second connect starts a session again, so the engine sees two start requests and the
    // client reports two sessionStarted events. Only the context reaches the body; the language
    // "en" passed by connect() appears in neither.
    ASSERT_FALSE(client.connect(std::string("Kubernetes, Orvel")));
    // The length is given because the second byte is zero: built from the bare literal, the string
    // would end after one byte.
    ASSERT_FALSE(client.audio(std::string("\x01\x00\xff\x7f", 4)));
    bool closed = false;
    client.provider->prepareToStop([&] { closed = true; });
    ASSERT_TRUE(runUntil(client.main, [&] { return closed; }));
    ASSERT_FALSE(client.end());
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The close and the end carry no body but still name the octet-stream type, hence the trailing
    // space in the expected strings.
    EXPECT_EQ(engine.seen(),
              (std::vector<std::string>{
                  "/v1/stream/start application/json {}",
                  "/v1/stream/start application/json {\"context\":\"Kubernetes, Orvel\"}",
                  "/v1/stream/" + id + "/audio application/octet-stream " + std::string("\x01\x00\xff\x7f", 4),
                  "/v1/stream/" + id + "/close application/octet-stream ",
                  "/v1/stream/" + id + "/end application/octet-stream ",
              }));
    // The close leaves no event of its own: two starts, one audio reply and one end make the four
    // entries.
    EXPECT_EQ(client.events, (std::vector<Event>{Event::sessionStarted(), Event::sessionStarted(),
                                                 Event::progress("a", "b"), Event::finalText("final words", true)}));
    // After the end nothing is sent: audio is dropped, a second end yields an empty final text.
    ASSERT_FALSE(client.audio("xx"));
    ASSERT_FALSE(client.end());
    // Still the five requests from before, so the last two calls succeeded without reaching the
    // engine.
    EXPECT_EQ(engine.seen().size(), 5u);
    EXPECT_EQ(client.events.back(), Event::finalText("", false));
}

TEST(StreamClient, CloseKeepsTheSessionAndDisconnectClosesOnce) {
    StreamEngine engine;
    Client client(engine.port);
    ASSERT_FALSE(client.connect());
    // Each call sends a close of its own, and the session id stays usable for the audio that
    // follows.
    for (int i = 0; i < 2; ++i) {
        bool closed = false;
        client.provider->prepareToStop([&] { closed = true; });
        ASSERT_TRUE(runUntil(client.main, [&] { return closed; }));
    }
    ASSERT_FALSE(client.audio("pcm"));  // the held audio still goes out after a close
    // Both calls complete, but only the first sends a close.
    for (int i = 0; i < 2; ++i) {
        bool done = false;
        client.provider->disconnect([&] { done = true; });
        ASSERT_TRUE(runUntil(client.main, [&] { return done; }));
    }
    const auto seen = engine.seen();
    // One start, two closes from prepareToStop, one audio post and one close from the two
    // disconnects. A sixth request would mean that the second disconnect had sent something.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen[1].find("/close "), std::string::npos);
    EXPECT_NE(seen[2].find("/close "), std::string::npos);
    EXPECT_NE(seen[3].find("/audio "), std::string::npos);
    EXPECT_NE(seen[4].find("/close "), std::string::npos);
    // After the disconnect the event stream is over: the audio reply's progress was the last event.
    EXPECT_EQ(client.events.back(), Event::progress("a", "b"));
}

TEST(StreamClient, ReplyRulesTable) {
    // A reply with decoded false is a success without progress, while a reply that lacks the key
    // is an error and is not read as false. For 409 the engine's own detail ends up in the
    // description; for 404 and 500 only the status does.
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> error;  // description
        bool progress;
    } cases[] = {
        {200, "{\"committed\":\"a\",\"partial\":\"b\",\"decoded\":true}", std::nullopt, true},
        {200, "{\"committed\":\"a\",\"partial\":\"b\",\"decoded\":false}", std::nullopt, false},
        {200, "{\"committed\":\"a\",\"partial\":\"b\"}",
         std::string("Streaming server error: unreadable engine response: key \"decoded\" not found"), false},
        {404, "{\"detail\":\"unknown streaming session\"}",
         std::string("Streaming server error: engine returned HTTP 404"), false},
        {409, "{\"detail\":\"another stream took the engine\"}",
         std::string("Streaming session taken: another stream took the engine"), false},
        {500, "oops", std::string("Streaming server error: engine returned HTTP 500"), false},
    };
    for (const auto& c : cases) {
        StreamEngine engine;
        // The start is answered normally in each case, so the scripted status and body meet the
        // audio post of a live session.
        engine.handler = [&](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        Client client(engine.port);
        ASSERT_FALSE(client.connect());
        const auto error = client.audio("pcm");
        EXPECT_EQ(error ? std::optional<std::string>(error->description()) : std::nullopt, c.error) << c.body;
        // Events are searched for progress instead of counted, because sessionStarted is in the
        // list in every case.
        const bool sawProgress = std::any_of(client.events.begin(), client.events.end(),
                                             [](const Event& e) { return e.kind == Event::Kind::progress; });
        EXPECT_EQ(sawProgress, c.progress) << c.body;
    }
}

TEST(StreamClient, EndReplyCarriesWhetherTheEngineFinalisedTheText) {
    // A missing "finalized" stays unknown (nullopt) and is kept apart from false: only an explicit
    // false, here with empty text, logs the lost tail. The end call itself succeeds in all three
    // cases.
    struct Case {
        const char* body;
        Event event;
        bool lostLine;
    } cases[] = {
        {"{\"committed\":\"\",\"finalized\":false}", Event::finalText("", false), true},
        {"{\"committed\":\"all of it\"}", Event::finalText("all of it", std::nullopt), false},
        {"{\"committed\":\"all of it\",\"finalized\":true}", Event::finalText("all of it", true), false},
    };
    for (const auto& c : cases) {
        // Created before the client, so it is already capturing when the end reply is handled.
        testsupport::LogCapture logs;
        StreamEngine engine;
        engine.handler = [&](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
            res.set_content(c.body, "application/json");
        };
        Client client(engine.port);
        ASSERT_FALSE(client.connect());
        ASSERT_FALSE(client.end());
        const auto lines = logs.lines();
        EXPECT_EQ(client.events.back(), c.event) << c.body;
        const bool lost =
            std::find(lines.begin(), lines.end(),
                      "Streaming close decode failed; the tail of this dictation was lost") != lines.end();
        EXPECT_EQ(lost, c.lostLine) << c.body;
    }
}

TEST(StreamClient, AudioPostOvertakenByTheEndFailsSilently) {
    StreamEngine engine;
    std::atomic<bool> release{false};
    // The audio post is held until release and then answered with 404, the status that is an error
    // for a live session in the reply table above. The end is answered at once, on another server
    // thread.
    engine.handler = [&](const httplib::Request& req, httplib::Response& res) {
        if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
        if (req.path.ends_with("/audio")) {
            while (!release) std::this_thread::sleep_for(1ms);
            res.status = 404;
            return;
        }
        res.set_content("{\"committed\":\"done\",\"finalized\":true}", "application/json");
    };
    Client client(engine.port);
    ASSERT_FALSE(client.connect());
    bool audioDone = false;
    std::optional<Error> audioError;
    // Sent directly and not through audio(), which would wait for a reply that is held back until
    // after the end.
    client.provider->sendAudioChunk("pcm", [&](auto error) {
        audioError = error;
        audioDone = true;
    });
    // Waits until the start and the audio post have both arrived. Without this the end could
    // overtake the post before it was on the wire, and the test would check a different case.
    ASSERT_TRUE(runUntil(client.main, [&] { return engine.seen().size() == 2; }));
    ASSERT_FALSE(client.end());
    release = true;
    ASSERT_TRUE(runUntil(client.main, [&] { return audioDone; }));
    // The session was already over when the 404 came, so the completion still fires but carries no
    // error.
    EXPECT_FALSE(audioError);
}

TEST(StreamClient, WorkerStallProbesBesideASlowPostTable) {
    // The limit is inclusive: 44.9 s in a window decode is no stall, 45.0 s is. A warm-up of 30 s
    // is a stall only when the model is reported as loaded. JSON that is not an object proves
    // nothing, so the post goes on waiting.
    struct Case {
        const char* healthz;
        bool stall;
    } cases[] = {
        {"{\"worker_busy\":{\"fn\":\"_decode_window\",\"s\":44.9},\"asr_loaded\":true}", false},
        {"{\"worker_busy\":{\"fn\":\"_decode_window\",\"s\":45.0},\"asr_loaded\":true}", true},
        {"{\"worker_busy\":{\"fn\":\"_warm_asr\",\"s\":30.0},\"asr_loaded\":true}", true},
        {"{\"worker_busy\":{\"fn\":\"_warm_asr\",\"s\":30.0},\"asr_loaded\":false}", false},
        {"[1,2]", false},
    };
    for (const auto& c : cases) {
        StreamEngine engine;
        std::atomic<bool> release{false};
        engine.health = [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(c.healthz, "application/json");
        };
        engine.handler = [&](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
            // The decode hangs until the probes have had their say or the client gave the post up (a
            // starved machine answers the probes late); the bound only keeps a client that never
            // probes from hanging the test, within the test's own 20 s wait for the post.
            const auto until = std::chrono::steady_clock::now() + 15s;
            while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            res.set_content("{\"committed\":\"\",\"partial\":\"\",\"decoded\":false}", "application/json");
        };
        OrvelStreamingProvider::Options options;
        // The first probe leaves 50 ms after the post and others follow at the same spacing, so a
        // case does not have to sit through the normal delay.
        options.stallProbeDelay = runtime::Seconds(0.05);
        options.stallProbeInterval = runtime::Seconds(0.05);
        Client client(engine.port, options);
        ASSERT_FALSE(client.connect());
        std::thread releaser;
        if (!c.stall) {
            // With no stall to confirm, nothing on the client's side ends the post. This thread
            // lets the engine answer once three probes have arrived, which gives the client
            // several chances to report a stall wrongly.
            releaser = std::thread([&] {
                while (engine.healthHits < 3) std::this_thread::sleep_for(1ms);
                release = true;
            });
        }
        const auto first = client.audio("pcm");
        if (releaser.joinable()) releaser.join();
        // In the stall cases the client has given the post up while its handler still loops; this
        // frees that server thread, so the engine can shut down without waiting for the 15 s
        // bound.
        release = true;
        auto stalls = std::count_if(client.events.begin(), client.events.end(),
                                    [](const Event& e) { return e.kind == Event::Kind::engineStalled; });
        if (c.stall) {
            ASSERT_TRUE(first) << c.healthz;
            EXPECT_EQ(first->kind, Error::Kind::workerStallConfirmed);
            EXPECT_EQ(stalls, 1);
            // A second confirmed stall in the same session fails the post but reports nothing.
            release = false;
            // Release is false again by now, so this post hangs like the first and only a probe
            // can end it.
            const auto second = client.audio("pcm");
            release = true;
            ASSERT_TRUE(second) << "the second hung post was answered after " << engine.healthHits << " probes";
            stalls = std::count_if(client.events.begin(), client.events.end(),
                                   [](const Event& e) { return e.kind == Event::Kind::engineStalled; });
            EXPECT_EQ(stalls, 1);
        } else {
            // The late reply is taken as an ordinary undecoded one, with no error and no stall
            // event.
            EXPECT_FALSE(first) << c.healthz;
            EXPECT_EQ(stalls, 0) << c.healthz;
        }
    }
}

TEST(StreamClient, NoProbeForAPostAnsweredInTime) {
    StreamEngine engine;
    Client client(engine.port);  // probes would start after 15 s
    ASSERT_FALSE(client.connect());
    ASSERT_FALSE(client.audio("pcm"));
    // The probe timer runs on manual time, which this test does not advance, so a quick reply
    // leaves no request on the health route.
    EXPECT_EQ(engine.healthHits, 0);
}

// 45 s of undecoded replies are a stall unless the engine is busy decoding a longer recording whole
// within that recording's own length (an import, which holds a stream's windows back): then the run is
// judged again a few seconds later, and is a stall once nothing explains it any more.
TEST(StreamClient, UndecodedRepliesBesideALongerDecodeWithinItsLengthAreNoStall) {
    // In the first row 50 s of work is beyond the 45 s limit but well within the recording's 1200
    // s, so it is excused. At exactly 1200 s the excuse is gone. A window decode, an idle worker
    // and an unreadable answer excuse nothing, so the undecoded run stands as a stall.
    struct Case {
        const char* what;
        const char* healthz;
        bool stall;
    } cases[] = {
        {"an import within its length", R"({"worker_busy":{"fn":"_decode","s":50.0,"audio_s":1200.0}})", false},
        {"an import past its length", R"({"worker_busy":{"fn":"_decode","s":1200.0,"audio_s":1200.0}})", true},
        {"a window", R"({"worker_busy":{"fn":"_decode_window","s":2.0,"audio_s":0.0}})", true},
        {"an idle worker", R"({"worker_busy":null})", true},
        {"no health answer", "not json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamEngine engine;
        // The health text is changed in the middle of the test while server threads may be reading
        // it, hence a lock of its own.
        std::mutex healthMutex;
        std::string healthz = c.healthz;
        engine.health = [&](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(healthMutex);
            res.set_content(healthz, "application/json");
        };
        engine.handler = [](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
            res.set_content("{\"committed\":\"\",\"partial\":\"\",\"decoded\":false}", "application/json");
        };
        testsupport::LogCapture logs;
        Client client(engine.port);
        ASSERT_FALSE(client.connect());
        const auto stalls = [&] {
            return std::count_if(client.events.begin(), client.events.end(),
                                 [](const Event& e) { return e.kind == Event::Kind::engineStalled; });
        };
        // An excused run leaves no event, only a log line, so its ending is what tells that the
        // run was judged and let go.
        const auto excused = [&] {
            const auto notices = logs.lines();
            return std::count_if(notices.begin(), notices.end(),
                                 [](const std::string& l) { return l.ends_with("not a stall"); });
        };
        ASSERT_FALSE(client.audio("pcm"));          // the run starts
        // The 22nd reply comes at 44 s, still below the limit, and the 23rd at 46 s crosses it.
        // Steps of 2 s also keep each gap far too short to pass for an absent client, which would
        // start the run again.
        for (int reply = 0; reply < 23; ++reply) {  // a reply every 2 s, 46 s in all
            client.main.advance(2s);
            ASSERT_FALSE(client.audio("pcm"));
        }
        // The verdict needs a health answer that arrives on another thread after the audio call
        // has returned, so the test waits for either outcome before it checks which one came.
        ASSERT_TRUE(runUntil(client.main, [&] { return stalls() + excused() > 0; }));
        EXPECT_EQ(stalls(), c.stall ? 1 : 0);
        if (!c.stall) {
            // Within the next few seconds the run is not judged again; then the import has ended.
            client.main.advance(2s);
            // This reply comes at 48 s, 2 s after the excuse, while the import is still reported.
            // The counts at the end show that it asked for no health answer.
            ASSERT_FALSE(client.audio("pcm"));
            {
                std::lock_guard lock(healthMutex);
                healthz = R"({"worker_busy":null})";
            }
            // The next reply comes at 52 s, 6 s after the excuse. By then the run may be judged
            // again, and the worker now reports idle.
            client.main.advance(4s);
            ASSERT_FALSE(client.audio("pcm"));
            ASSERT_TRUE(runUntil(client.main, [&] { return stalls() > 0; }));
            EXPECT_EQ(excused(), 1);
            // One health request for the excuse and one for the stall; the reply between them
            // added none.
            EXPECT_EQ(engine.healthHits, 2);
        }
    }
}

TEST(StallDetector, UndecodedRunsAreReportedOncePerRun) {
    // The detector is handed every time it works with, so the instants are made up and only the
    // distances between them matter.
    const runtime::SteadyTime t0 = runtime::SteadyTime{} + std::chrono::hours(1000);
    StreamingStallDetector first;
    EXPECT_EQ(first.noteUndecodedChunk(t0), std::nullopt);  // sets the anchor
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 30s), std::nullopt);
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 44900ms), std::nullopt);
    // The limit is inclusive and the result is the run's length in seconds: 45.0 since the anchor
    // at t0, where 44.9 gave nothing.
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 45s), std::optional<double>(45.0));
    // The same run is longer now but was already reported, so it stays quiet.
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 80s), std::nullopt);
    // A decoded reply ends the run, allows a new report and becomes the new anchor: 130 s is 30 s
    // after it, 145 s is the full 45.
    first.noteDecoded(t0 + 100s);
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 130s), std::nullopt);
    EXPECT_EQ(first.noteUndecodedChunk(t0 + 145s), std::optional<double>(45.0));

    StreamingStallDetector counted;  // counted from the decoded reply, not the first undecoded one
    counted.noteDecoded(t0);
    EXPECT_EQ(counted.noteUndecodedChunk(t0 + 10s), std::nullopt);
    // Measured from the decoded reply this is 50 s. From the first undecoded reply at 10 s it
    // would be 40 s, still under the limit.
    EXPECT_EQ(counted.noteUndecodedChunk(t0 + 50s), std::optional<double>(50.0));
}

// A gap between two replies longer than the threshold is the client away (its desktop stopped, the
// machine suspended), not the engine: the run counts again from the reply after it, and an engine
// that then stays mute for the threshold is still a stall.
TEST(StallDetector, AGapBetweenRepliesPastTheThresholdStartsTheRunAgain) {
    const runtime::SteadyTime t0 = runtime::SteadyTime{} + std::chrono::hours(1000);
    StreamingStallDetector detector;
    detector.noteDecoded(t0);
    EXPECT_EQ(detector.noteUndecodedChunk(t0 + 1s), std::nullopt);
    // The gap since the last reply is 300 s, so this reply reports nothing and becomes the new
    // anchor, although 301 s have passed since the last decoded one.
    EXPECT_EQ(detector.noteUndecodedChunk(t0 + 301s), std::nullopt);
    // The last turn is at 345 s, 44 s after the new anchor and so still under the limit.
    for (int second = 302; second < 346; ++second)
        EXPECT_EQ(detector.noteUndecodedChunk(t0 + second * 1s), std::nullopt) << second;
    // The result is 45.0, counted from 301 s. Counting from the decoded reply would give 346.
    EXPECT_EQ(detector.noteUndecodedChunk(t0 + 346s), std::optional<double>(45.0));
}

// The provider's stream with the desktop stopped for 300 s between two replies, or only the wall
// clock moved a day: no stall, no health probe, nothing to restart.
TEST(StreamClient, AStoppedDesktopOrAMovedWallClockIsNoStall) {
    // advance() moves the executor's time along with its timers, as if no code ran for 300 s;
    // setNow() shifts only the wall clock. The second case would fail if runs were measured in
    // wall time, since the next reply would then seem a day late.
    struct Case {
        const char* what;
        std::function<void(runtime::ManualExecutor&)> away;
    } cases[] = {
        {"the desktop stopped for 300 s", [](runtime::ManualExecutor& main) { main.advance(300s); }},
        {"the wall clock moved a day",
         [](runtime::ManualExecutor& main) { main.manualClock().setNow(main.clock().now() + std::chrono::hours(24)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamEngine engine;
        engine.handler = [](const httplib::Request& req, httplib::Response& res) {
            if (req.path.ends_with("/start")) return res.set_content("{\"session_id\":\"s1\"}", "application/json");
            res.set_content("{\"committed\":\"\",\"partial\":\"\",\"decoded\":false}", "application/json");
        };
        Client client(engine.port);
        ASSERT_FALSE(client.connect());
        ASSERT_FALSE(client.audio("pcm"));
        client.main.advance(1s);
        ASSERT_FALSE(client.audio("pcm"));
        c.away(client.main);
        // Five replies one second apart stay far below the limit when counted from the return.
        // Without the restart after the gap, the first of them would already close a run of about
        // 301 s.
        for (int reply = 0; reply < 5; ++reply) {
            ASSERT_FALSE(client.audio("pcm"));
            client.main.advance(1s);
        }
        client.main.runUntilIdle();
        EXPECT_EQ(std::count_if(client.events.begin(), client.events.end(),
                                [](const Event& e) { return e.kind == Event::Kind::engineStalled; }),
                  0);
        // No probe at all means that the run was never suspected, not that a health answer excused
        // it.
        EXPECT_EQ(engine.healthHits, 0);
    }
}

}  // namespace
}  // namespace orvel::livedelivery
