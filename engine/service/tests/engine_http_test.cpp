// The engine API over real HTTP on loopback, with the tone test model and the scripted language model
// behind it and the manual clock driving every rule of time.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <regex>

#include "engine/service/tests/engine_harness.h"
#include "testsupport/loopback.h"
#include "testsupport/request_as_user.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::ordered_json;
using testing::EngineHarness;

// Sends requests to a freshly started engine in each test, then checks both the reply and what
// happened behind it. The fixture's helpers make the usual requests, while h gives access to the
// model controls, the gate, the log and the manual clock. Tests that need work in progress park a
// model stage with a StageHold and send the other requests from their own threads, releasing the
// hold before they collect the results. Tests about time wait until the engine's loops are asleep
// before they advance the clock, so that the sleeps they count afterwards are the ones they
// caused.
class EngineHttp : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    httplib::Result postJson(const std::string& path, const std::string& body) {
        return h.client().Post(path, body, "application/json");
    }
    httplib::Result transcribe(const std::vector<std::string>& words,
                               std::vector<std::pair<std::string, std::string>> fields = {}) {
        // The words become tones that the test model turns back into the same words, so the
        // expected text is the words joined by spaces.
        return h.client().Post(
            "/v1/audio/transcriptions",
            testing::transcriptionForm(testing::wavBytes(decoding::synthesizeTones(words)), std::move(fields)));
    }
    Json health() { return h.getJson("/healthz"); }

    EngineHarness h;
};

TEST_F(EngineHttp, FreshHealthReplyIsExact) {
    auto res = h.client().Get("/healthz");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    const std::string port = std::to_string(h.server.port());
    // Compares the raw text, not parsed JSON, so key order, nulls and number forms such as 0.0 are
    // part of the check. A field added to the health reply must be added here too.
    EXPECT_EQ(
        res->body,
        "{\"status\":\"ok\",\"build\":\"test-build\",\"pid\":" + std::to_string(getpid()) +
            ",\"asr_loaded\":false,\"asr_load_stuck_s\":null,\"worker_busy\":null,\"mel\":\"not-loaded\","
            "\"zhde_adapter\":\"not-loaded\",\"zhde_last_routes\":[],\"polish_loaded\":false,\"bind\":\"127.0.0.1:" +
            port +
            "\",\"bias\":{\"last_prompt_chars\":0,\"decodes\":0,\"unbiased\":0},\"client_disconnects\":0,"
            "\"prompt_cache\":{\"last_reuse_tokens\":0,\"entries\":0,\"mb\":0.0},\"polish_available\":true,"
            "\"recogniser\":\"test-tones\"}");
    EXPECT_EQ(h.client().Get("/docs")->status, 404);
    EXPECT_EQ(h.client().Get("/openapi.json")->status, 404);
}

TEST_F(EngineHttp, OnlyTheLocalApplicationIsServed) {
    const std::string port = std::to_string(h.server.port());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "attacker.example:" + port}}, 403},  // DNS rebinding names a foreign host
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Origin", "http://attacker.example"}}, 403},  // a browser page
        {{{"Origin", "null"}}, 403},
    };
    for (const Case& c : cases) {
        auto res = h.client().Get("/healthz", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
        if (c.status == 403) {
            EXPECT_TRUE(Json::parse(res->body).contains("detail"));
        }
    }
    // A browser may send a text/plain POST to another site without a preflight request, so the
    // server itself has to refuse it before the warm-up starts.
    auto res = h.client().Post("/v1/warmup", httplib::Headers{{"Origin", "http://attacker.example"}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(h.tones->loads.load(), 0);  // refused before anything ran
}

TEST_F(EngineHttp, OnlyTheEnginesOwnUserIsServed) {
    const auto& other = testsupport::OtherAccount::find();
    if (!other) GTEST_SKIP() << other.whyNot();
    const std::string port = std::to_string(h.server.port());
    // Started first so that the other account's end request names a session that exists; against
    // an unknown id, a refusal would prove less.
    const std::string id = Json::parse(postJson("/v1/stream/start", "{}")->body)["session_id"];
    for (const std::string& request :
         {"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
          "POST /v1/stream/start HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 2\r\n\r\n{}",
          "POST /v1/stream/" + id + "/end HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nContent-Length: 0\r\n\r\n"}) {
        EXPECT_EQ(testsupport::statusLineAsUser(h.server.port(), &other, request), "HTTP/1.1 403 Forbidden") << request;
    }
    // The other user's start and end reached nothing: this user's stream goes on.
    auto audio = h.client().Post("/v1/stream/" + id + "/audio", "", "application/octet-stream");
    // A status of 200 shows the session is still the current one. Had the other account's start
    // been carried out, this stream would have been displaced and would get 409.
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->status, 200);
    // The same kind of raw request sent as the engine's own user gets 200, so the refusals above
    // come from the account and not from the way the request is written.
    EXPECT_EQ(testsupport::statusLineAsUser(h.server.port(), nullptr,
                                            "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"),
              "HTTP/1.1 200 OK");
    EXPECT_TRUE(h.log.wait_for("orvel-peer: refused requests from uid " + std::to_string(other.uid()) +
                               " (the engine serves only uid " + std::to_string(::geteuid()) + ")"));
    // Three requests were refused above. The wait comes first, so the count is taken once the line
    // is known to be there.
    EXPECT_EQ(h.log.count("orvel-peer: refused"), 1);  // once per user, not per request
}

TEST_F(EngineHttp, ASecondEngineCannotShareThePort) {
    EngineSettings settings = testing::testSettings();
    settings.bindPort = h.server.port();
    // This harness is never started: bind is called directly, because start would turn the failure
    // into an exception and the test wants the false result and the message.
    EngineHarness second(settings);
    std::string error;
    EXPECT_FALSE(second.server.bind(error));
    EXPECT_NE(error.find("could not bind 127.0.0.1:" + std::to_string(h.server.port())), std::string::npos) << error;
}

TEST_F(EngineHttp, OversizedBodiesGetA413NamingTheLimit) {
    // One byte over the limit: 16,777,217 against 16,777,216. The body is also not valid JSON, so
    // getting 413 and not 422 shows that size is judged before the content is parsed.
    const std::string body(16 * 1024 * 1024 + 1, ' ');
    auto res = postJson("/v1/chat/completions", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    const Json detail = Json::parse(res->body)["detail"];
    EXPECT_EQ(detail["code"], "payload_too_large");
    EXPECT_EQ(detail["limit_bytes"], 16 * 1024 * 1024);
    EXPECT_NE(detail["message"].get<std::string>().find("16 MiB"), std::string::npos);
    EXPECT_EQ(health()["status"], "ok");  // the connection and the engine carry on
}

TEST_F(EngineHttp, ChatCompletionValidatesAndAnswersInTheFixedShape) {
    // In turn: no model, a message without content, messages that are not a list, and text that is
    // not JSON.
    for (const std::string& invalid : {std::string(R"({"messages":[{"role":"user","content":"x"}]})"),
                                       std::string(R"({"model":"m","messages":[{"role":"user"}]})"),
                                       std::string(R"({"model":"m","messages":"x"})"), std::string("not json")}) {
        auto res = postJson("/v1/chat/completions", invalid);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 422) << invalid;
    }
    // Invalid requests are turned away before the polish model is loaded.
    EXPECT_EQ(h.polishPackage.controls->loads.load(), 0);

    // Although the request asks for a stream, the answer is one complete JSON object.
    auto res = postJson("/v1/chat/completions",
                        R"({"model":"qwen3-4b-polish","stream":true,"messages":[{"role":"system","content":"Fix."},)"
                        R"({"role":"user","content":"hello world"}]})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // An exact comparison is possible because the created time is read from the manual clock,
    // which does not move by itself.
    EXPECT_EQ(res->body,
              "{\"id\":\"chatcmpl-orvel-polish\",\"object\":\"chat.completion\",\"created\":" +
                  std::to_string(static_cast<long long>(h.clock.unixTime())) +
                  ",\"model\":\"qwen3-4b-polish\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\","
                  "\"content\":\"Polished: hello world\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":0,"
                  "\"completion_tokens\":0,\"total_tokens\":0}}");
    EXPECT_EQ(h.polishPackage.controls->temperatures.back(), 0.3);  // the default
    EXPECT_TRUE(health()["polish_loaded"]);
    EXPECT_EQ(health()["prompt_cache"]["entries"], 1);

    // An empty message list passes validation, so this request reaches the model and meets the
    // armed failure: 500, not 422. The gate must count nothing in flight afterwards, or background
    // work would keep yielding to a request that has ended.
    h.polishPackage.controls->failNextGenerations = 1;
    res = postJson("/v1/chat/completions", R"({"model":"m","messages":[]})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(h.core.gate.inFlight(), 0);
}

TEST_F(EngineHttp, HealthAnswersWhileASlowJobRuns) {
    testing::StageHold hold("transcribe");
    // Set before the warm-up is posted, so that its decode is sure to meet the hold.
    h.tones->onStage = hold.hook();
    auto warm = postJson("/v1/warmup", "");
    ASSERT_TRUE(warm);
    // The reply does not wait for the warm-up, which is why it says warming while the model is
    // still reported as not loaded.
    EXPECT_EQ(warm->body, R"({"warming":true,"asr_loaded":false,"polish_warming":false,"polish_loaded":false})");
    ASSERT_TRUE(hold.waitEntered());  // the silent decode of the warm-up is running
    h.clock.advance(45.25);
    Json busy = health();
    // The job is parked, so its age is just what the clock was advanced by. 45.25 lies midway
    // between 45.2 and 45.3; rounding half up would give 45.3.
    EXPECT_EQ(busy["worker_busy"], Json({{"fn", "_warm_asr"}, {"s", 45.2}, {"audio_s", 0.0}}));  // half to even
    EXPECT_TRUE(busy["asr_loaded"]);

    // A dictation queued behind the warm-up: health still answers, and shows the running job.
    auto dictation = std::async(std::launch::async, [&] { return transcribe({"hello", "world"}); });
    h.clock.advance(0.1);
    EXPECT_EQ(health()["worker_busy"]["fn"], "_warm_asr");
    // Must come before get, since the dictation cannot be decoded until the warm-up leaves the
    // worker.
    hold.release();
    auto res = dictation.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "hello world");
    EXPECT_TRUE(health()["worker_busy"].is_null());
}

TEST_F(EngineHttp, HealthAnswersWithManyRequestsWaitingOnTheWorker) {
    testing::StageHold hold("transcribe");
    h.tones->onStage = hold.hook();
    constexpr int kWaiting = 48;  // more than any fixed request pool this server would have had
    std::vector<std::future<httplib::Result>> waiting;
    for (int i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::async(std::launch::async, [&] { return transcribe({"one"}); }));
    }
    ASSERT_TRUE(hold.waitEntered());
    // waitEntered shows only that the first decode reached the model. This polls for up to 10 s of
    // real time (1000 times 10 ms) until the other requests are counted by the gate as well.
    for (int i = 0; i < 1000 && h.core.gate.inFlight() < kWaiting; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(h.core.gate.inFlight(), kWaiting);  // every request is inside its handler, waiting
    EXPECT_EQ(health()["worker_busy"]["fn"], "_decode");
    hold.release();
    for (auto& w : waiting) {
        auto res = w.get();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
    }
}

TEST_F(EngineHttp, TranscriptionRepliesAndRefusals) {
    auto res = transcribe({"orvel", "dictation", "test"}, {{"prompt", "Orvel 字"}, {"language", "Chinese"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json reply = Json::parse(res->body);
    EXPECT_EQ(reply["text"], "orvel dictation test");
    EXPECT_EQ(reply["language"], "Chinese");
    EXPECT_EQ(reply["recogniser"], "test-tones");  // which recogniser wrote the text
    // Text, language, recogniser and duration. Tokens are absent because no stream_prefix was
    // sent.
    EXPECT_EQ(reply.size(), 4u);
    // Three words make 0.1 + 3 * 0.3 = 1.0 s of audio.
    EXPECT_NEAR(reply["duration"].get<double>(), 0.1 + 3 * 0.3, 1e-9);
    EXPECT_EQ(h.tones->lastContext, "Orvel 字");
    // The prompt is counted in characters, not bytes: five letters, a space and one Chinese
    // character make 7, while its UTF-8 form takes 9 bytes.
    EXPECT_EQ(health()["bias"], Json({{"last_prompt_chars", 7}, {"decodes", 1}, {"unbiased", 0}}));

    res = transcribe({"hello"});
    EXPECT_TRUE(Json::parse(res->body)["language"].is_null());
    // decodes and unbiased add up over requests, while last_prompt_chars describes the latest one
    // and so falls back to 0.
    EXPECT_EQ(health()["bias"], Json({{"last_prompt_chars", 0}, {"decodes", 2}, {"unbiased", 1}}));

    struct Refusal {
        std::string what;
        httplib::MultipartFormDataItems form;
        int status;
    };
    // Audio with nothing to transcribe gets 400 with a code, a malformed form gets 422, and a
    // stream prefix that fails to parse gets 500.
    const std::vector<Refusal> refusals = {
        {"one second of zeros", testing::transcriptionForm(testing::wavBytes(std::vector<float>(16000, 0.0f))), 400},
        {"a header and no samples", testing::transcriptionForm(testing::wavBytes({})), 400},
        {"bytes that are not a WAV", testing::transcriptionForm("just some text, not audio"), 400},
        {"no file part", {{"model", "qwen3-asr", "", ""}}, 422},
        {"background that is not a boolean",
         testing::transcriptionForm(testing::wavBytes(decoding::synthesizeTones({"one"})), {{"background", "maybe"}}),
         422},
        {"stream prefix that is not JSON",
         testing::transcriptionForm(testing::wavBytes(decoding::synthesizeTones({"one"})), {{"stream_prefix", "{"}}),
         500},
    };
    // Taken after the two good requests, so the final check covers the refused ones alone.
    const int transcriptions = h.tones->transcriptions.load();
    for (const Refusal& r : refusals) {
        auto refused = h.client().Post("/v1/audio/transcriptions", r.form);
        ASSERT_TRUE(refused) << r.what;
        EXPECT_EQ(refused->status, r.status) << r.what << ": " << refused->body;
        if (r.status == 400) {
            EXPECT_EQ(refused->body, R"({"detail":{"code":"empty_audio"}})") << r.what;
        }
    }
    EXPECT_EQ(h.tones->transcriptions.load(), transcriptions);  // nothing was decoded
}

TEST_F(EngineHttp, StreamPrefixedTranscriptionCarriesTokens) {
    // An empty stream_prefix is not the same as none: the field's presence is enough to bring
    // tokens into the reply.
    auto res = transcribe({"two"}, {{"stream_prefix", ""}});
    ASSERT_TRUE(res);
    Json reply = Json::parse(res->body);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(reply["text"], "two");
    ASSERT_TRUE(reply.contains("tokens"));
    res = transcribe({"two"}, {{"stream_prefix", R"({"tokens":[1,2,3,4],"text":"one"})"}});
    EXPECT_EQ(res->status, 200);
    res = transcribe({"two"}, {{"stream_prefix", R"({"tokens":[1,2,3,4]})"}});
    EXPECT_EQ(res->status, 500);  // tokens without their text
}

TEST_F(EngineHttp, BackgroundTranscriptionYieldsToForegroundWorkForNinetySeconds) {
    // Held by pointer so that the test can end this foreground work partway through with reset.
    auto foreground = std::make_unique<PriorityGate::Work>(h.core.gate);
    ASSERT_TRUE(h.clock.waitForSleepers(2));  // the background loops are asleep
    // Read only once both loops are asleep; otherwise a loop going to sleep late could be taken
    // for the request starting to yield.
    const std::size_t sleeps = h.clock.sleepsStarted();
    auto background = std::async(std::launch::async, [&] { return transcribe({"three"}, {{"background", "true"}}); });
    ASSERT_TRUE(h.clock.waitForSleepsStarted(sleeps + 1));  // the request is yielding
    h.clock.advance(89.9);
    // The request and both loops woke and are asleep again: the request still yields.
    ASSERT_TRUE(h.clock.waitForSleepsStarted(sleeps + 4));
    EXPECT_EQ(h.tones->transcriptions.load(), 0);
    // 89.9 + 0.2 = 90.1 s since the request began to yield.
    h.clock.advance(0.2);  // past the 90 s deadline
    auto res = background.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "three");
    EXPECT_TRUE(h.core.gate.busy());  // the deadline passed; the foreground request is still in flight

    // With no foreground work the decode is submitted at once.
    foreground.reset();
    // "1" is accepted as true, like "true" above. The clock is not advanced here, so a request
    // that went to sleep would not wake and the client would time out.
    res = transcribe({"one"}, {{"background", "1"}});
    EXPECT_EQ(Json::parse(res->body)["text"], "one");
}

TEST_F(EngineHttp, ForegroundTranscriptionRewarmsThePolishCacheUnlessUnderPressure) {
    auto polish = postJson("/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
    ASSERT_EQ(polish->status, 200);
    const auto& controls = *h.polishPackage.controls;
    // Drops the prompt cache but leaves the model loaded, so the dictations below have something
    // to re-warm.
    h.core.state.with([](EngineStateFields& s) { s.polish_prompt_cache.reset(); });  // as after an eviction

    // 20 percent free memory counts as pressure even with no swap in use; 80 percent, set further
    // down, does not.
    h.probes.set(20, 0);
    ASSERT_EQ(transcribe({"one"})->status, 200);
    // The re-warm runs apart from the dictation's reply. Without this wait, the unchanged count
    // could be read before a wrongly started re-warm had finished.
    h.server.waitForPolishLane();
    // The one entry is the chat request at the start of the test.
    EXPECT_EQ(controls.processed.size(), 1u);  // under pressure: no re-warm

    h.probes.set(80, 0);
    ASSERT_EQ(transcribe({"one"}, {{"background", "true"}})->status, 200);
    h.server.waitForPolishLane();
    EXPECT_EQ(controls.processed.size(), 1u);  // background requests never re-warm

    ASSERT_EQ(transcribe({"one"})->status, 200);
    h.server.waitForPolishLane();
    ASSERT_EQ(controls.processed.size(), 2u);
    // The re-warm asks for a single token, as its purpose is to process the prompt again and not
    // to produce text.
    EXPECT_EQ(controls.maxTokens.back(), 1);
}

TEST_F(EngineHttp, AWaitingPolishRequestHoldsNeitherTheDecodeWorkerNorTheForegroundGate) {
    // "generate" is a stage of the polish model, so this hold does not stop speech decoding.
    testing::StageHold hold("generate");
    h.polishPackage.controls->onStage = hold.hook();
    auto polish = std::async(std::launch::async, [&] {
        return postJson("/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
    });
    ASSERT_TRUE(hold.waitEntered());  // the polish server has the request and has not answered

    // A dictation decodes meanwhile, and nothing shows the worker as busy or a user as waiting.
    auto res = transcribe({"hello", "world"});
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["text"], "hello world");
    EXPECT_TRUE(health()["worker_busy"].is_null());
    EXPECT_EQ(h.core.gate.inFlight(), 0);

    // A second polish request waits for the first: one at a time.
    auto second = std::async(std::launch::async, [&] {
        return postJson("/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"again"}]})");
    });
    // Both entries are counted from the creation of the hold, so 2 would mean the second request
    // had reached the model beside the first. Passing takes the full 0.3 s.
    EXPECT_FALSE(hold.waitEntered(2, 0.3));
    // One release serves both: the hold stays open, so the second request runs through when its
    // turn comes.
    hold.release();
    auto first = polish.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(Json::parse(first->body)["choices"][0]["message"]["content"], "Polished: hi");
    auto next = second.get();
    ASSERT_TRUE(next);
    EXPECT_EQ(Json::parse(next->body)["choices"][0]["message"]["content"], "Polished: again");
}

TEST_F(EngineHttp, StreamSessionsFromStartToEnd) {
    // For an id that does not exist, audio is an error, while close and end give an ordinary reply
    // saying that nothing was done.
    EXPECT_EQ(h.client().Post("/v1/stream/0123/audio", "abc", "application/octet-stream")->body,
              R"({"detail":"unknown streaming session"})");
    EXPECT_EQ(postJson("/v1/stream/0123/close", "")->body, R"({"closed":false})");
    EXPECT_EQ(postJson("/v1/stream/0123/end", "")->body, R"({"committed":"","finalized":false})");
    // An empty body is refused; a start without options has to send {}.
    EXPECT_EQ(postJson("/v1/stream/start", "")->status, 422);

    const std::string first = Json::parse(postJson("/v1/stream/start", "{}")->body)["session_id"];
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}")));
    // Starting a second stream displaces the first, as the 409 below shows.
    const std::string id = Json::parse(postJson("/v1/stream/start", R"({"context":"Orvel"})")->body)["session_id"];
    // The displaced stream's client is told why its session is gone; an id never started is only unknown.
    const auto taken = h.client().Post("/v1/stream/" + first + "/audio", "", "application/octet-stream");
    EXPECT_EQ(taken->status, 409);
    EXPECT_EQ(taken->body, R"({"detail":"another stream took the engine"})");
    EXPECT_EQ(h.client().Post("/v1/stream/0123/audio", "", "application/octet-stream")->status, 404);

    const std::vector<float> audio = decoding::synthesizeTones({"hello", "world", "orvel"});  // 1.0 s
    const std::string pcm = testing::pcm16Bytes(audio);
    // 16,000 samples a second at 2 bytes each make 32,000 bytes a second, so half a second is
    // 16,000 bytes.
    const std::size_t half = 16000;  // bytes: the first 0.5 s
    auto post = [&](const std::string& bytes) {
        auto res = h.client().Post("/v1/stream/" + id + "/audio", bytes, "application/octet-stream");
        EXPECT_TRUE(res);
        EXPECT_EQ(res->status, 200) << res->body;
        return Json::parse(res->body);
    };
    Json reply = post(pcm.substr(0, half));  // 0.5 s: not due yet
    EXPECT_FALSE(reply["decoded"]);
    {
        // While this object lives the gate counts foreground work, so the chunk is buffered
        // without a decode. The braces end it before the next post, which can then decode.
        PriorityGate::Work foreground(h.core.gate);  // a dictation is being transcribed
        EXPECT_FALSE(post(pcm.substr(half))["decoded"]);
    }
    reply = post(std::string("\x01", 1));  // a lone odd byte adds nothing; the buffered second is due
    EXPECT_TRUE(reply["decoded"]);
    EXPECT_EQ(h.tones->lastContext, "Orvel");

    // Closing again gives the same answer, so a client may repeat the call.
    EXPECT_EQ(postJson("/v1/stream/" + id + "/close", "")->body, R"({"closed":true})");
    EXPECT_EQ(postJson("/v1/stream/" + id + "/close", "")->body, R"({"closed":true})");
    const std::string tail = testing::pcm16Bytes(decoding::synthesizeTones({"test"}));
    EXPECT_FALSE(post(tail)["decoded"]);  // after close audio is only buffered

    auto end = postJson("/v1/stream/" + id + "/end", "");
    ASSERT_TRUE(end);
    const Json ended = Json::parse(end->body);
    EXPECT_TRUE(ended["finalized"]);
    // The word sent after close is included, so end decodes what was still buffered before it
    // answers.
    EXPECT_EQ(ended["committed"], "hello world orvel test") << end->body;
    // The end of the unknown session near the top wrote no such line, so the one found belongs to
    // this stream.
    EXPECT_EQ(h.log.count("orvel-end: decoded="), 1);
    // Once ended, the session is gone and its id is answered like one that was never started.
    EXPECT_EQ(postJson("/v1/stream/" + id + "/end", "")->body, R"({"committed":"","finalized":false})");
}

TEST_F(EngineHttp, AStreamClientThatGoesAwayMidBodyIsCounted) {
    const std::string id = Json::parse(postJson("/v1/stream/start", "{}")->body)["session_id"];
    const int fd = testsupport::connectLoopback(h.server.port());
    ASSERT_GE(fd, 0);
    // Announces 32,000 bytes but carries 10, so the server is left waiting for the rest of the
    // body. A raw socket is used because the client library would send the body whole.
    const std::string request = "POST /v1/stream/" + id +
                                "/audio HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.server.port()) +
                                "\r\nContent-Length: 32000\r\n\r\n0123456789";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The client stops sending but still holds its socket, so the engine can tell who sent it (a
    // socket its sender has closed has no owner, and its request is refused).
    shutdown(fd, SHUT_WR);
    // The log names a session by the first 8 characters of its id. Waiting here before close keeps
    // the socket owned until the engine has dealt with the request.
    ASSERT_TRUE(h.log.wait_for("orvel-stream: client disconnected session=" + id.substr(0, 8) + " mid-chunk"));
    close(fd);
    EXPECT_EQ(health()["client_disconnects"], 1);
    const Json still =
        Json::parse(h.client().Post("/v1/stream/" + id + "/audio", "", "application/octet-stream")->body);
    EXPECT_FALSE(still["decoded"]);  // the session carries on
}

TEST_F(EngineHttp, AnIdlePolishModelIsReleasedByTheEvictionLoop) {
    ASSERT_EQ(postJson("/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"hi"}]})")->status,
              200);
    // A loop that was not yet asleep when the clock moved would start its sleep from the later
    // time and miss the advance.
    ASSERT_TRUE(h.clock.waitForSleepers(2));  // both loops asleep
    const std::size_t sleeps = h.clock.sleepsStarted();
    h.clock.advance(7200.0);
    // Two new sleeps mean that both loops woke, did their pass and went back to sleep, so the
    // eviction is finished before health is read.
    ASSERT_TRUE(h.clock.waitForSleepsStarted(sleeps + 2));
    const Json after = health();
    EXPECT_FALSE(after["polish_loaded"]);
    // The prompt cache goes together with the model it was built for.
    EXPECT_EQ(after["prompt_cache"]["entries"], 0);
}

}  // namespace
}  // namespace orvel::engine::service
