// The engine's HTTP API on 127.0.0.1: health, warm-up, whole-file transcription, the four stream
// routes and the chat completion. Routes hand all model work to the decode worker and wait for it, so
// every route (health above all) answers while the worker is busy. Connections must come from the
// engine's own user (checked as each is accepted) and send their header within bounds of size and
// time; requests must name the loopback address and port as their Host, must not come from a browser
// page (no Origin), and have a body size cap per route.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/decoding/live_stream_decode.h"
#include "engine/service/background_loops.h"
#include "engine/service/engine_core.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/polish_model_host.h"
#include "engine/service/speech_model_host.h"
#include "engine/service/stream_final_memo.h"
#include "engine/stream_session/stream_session.h"

namespace orvel::engine::service {

class GatedHttpServer;

using Json = nlohmann::ordered_json;

// Whether the client of a request has gone (closed its connection); always false when not known.
using ClientGone = std::function<bool()>;

struct Reply {
    int status = 200;
    Json body;
};

// The transcription form once its body has been read; the file part is already on disk.
struct TranscriptionForm {
    std::string filePath;  // empty when no file part was sent
    std::map<std::string, std::string> fields;
};

class EngineServer {
public:
    EngineServer(EngineCore& core, SpeechModelHost& speech, PolishModelHost& polish, MemoryProbes& probes);
    ~EngineServer();
    EngineServer(const EngineServer&) = delete;
    EngineServer& operator=(const EngineServer&) = delete;

    // Binds BIND_HOST at the configured port (0: any free port, which then becomes the configured one).
    // On failure `error` says why.
    bool bind(std::string& error);
    int port() const { return core_.settings.bindPort; }
    // Serves until stop(); the background loops live exactly as long.
    void serve();
    void stop();
    bool isRunning() const;

    // Route handlers, without the HTTP framing.
    Reply healthz();
    Reply warmup();
    // A job whose client has gone is dropped: before it starts, and in a server call it waits on.
    Reply transcriptions(const TranscriptionForm& form, ClientGone gone = {});
    Reply stream_start(const std::string& body);
    Reply stream_audio(const std::string& sessionId, const std::optional<std::string>& body);
    Reply stream_close(const std::string& sessionId);
    Reply stream_end(const std::string& sessionId);
    Reply chat_completions(const std::string& body, ClientGone gone = {});
    // Returns once every polish job queued so far has ended (tests).
    void waitForPolishLane() {
        polishLane_.submit("_sync", [] {}).wait();
    }

private:
    // A refusal detail when the connection's far end is not the engine's own user's.
    std::optional<std::string> foreignPeer(int socket);
    void installRoutes();
    bool bindSocket(std::string& error);
    std::shared_ptr<stream_session::StreamSession> findStream(const std::string& sessionId);
    std::shared_ptr<decoding::LiveStreamDecode> findLiveDecode(const std::string& sessionId);
    // Whether a later stream start displaced that session.
    bool wasTaken(const std::string& sessionId);
    void markFaulted(const std::string& sessionId);
    // On the decode worker: the whole-file decode of the recording at `path`.
    std::string decodeWhole(const std::string& path, const std::optional<std::string>& prompt,
                            const std::optional<std::string>& language, double duration, const ClientGone& gone);
    // The text of a dictation's recording that its stream `session` heard, and how it came:
    // "answered" (from the stream's final) or "decoded: " and why not.
    struct AfterStream {
        std::string text;
        std::string streamFinal;
    };
    // The job of a dictation's whole-file request naming its stream: held back until that stream's
    // end is done (or a decode is sooner), then answered from its final when StreamFinalMemo's rules
    // allow, else decoded.
    std::future<AfterStream> afterStream(const std::string& session, const std::string& path,
                                         const decoding::wav_io::WavInfo& info,
                                         const std::optional<std::string>& prompt,
                                         const std::optional<std::string>& language, ClientGone gone);
    // On the decode worker: the final text of the stream `session` that heard this very recording,
    // when StreamFinalMemo's rules allow (with the request's own context-leak strip); else nullopt
    // and `why`.
    std::optional<std::string> streamFinalFor(const std::string& session, const std::string& path,
                                              const decoding::wav_io::WavInfo& info,
                                              const std::optional<std::string>& prompt,
                                              const std::optional<std::string>& language, std::string& why);

    // Holds a job of the stream `sessionId` back while its dictation's request decodes the same
    // recording (see StreamFinalMemo::decodeBegan).
    JobReady behindOwnDecode(const std::string& sessionId) const;

    EngineCore& core_;
    SpeechModelHost& speech_;
    PolishModelHost& polish_;
    MemoryProbes& probes_;
    BackgroundLoops loops_;
    std::unique_ptr<GatedHttpServer> http_;
    std::stop_source stopping_;
    int listenFd_ = -1;  // the listening socket, captured when the library creates it
    // Users refused so far (empty = a peer whose socket could not be found), so each is logged once.
    std::mutex refusedMutex_;
    std::set<std::optional<unsigned>> refusedLogged_;

    std::mutex streamsMutex_;  // the live session table; never held across a decode
    std::map<std::string, std::shared_ptr<stream_session::StreamSession>> streams_;
    // Each live session's speech decoded as it arrives, for a recogniser that decodes windows by segments.
    std::map<std::string, std::shared_ptr<decoding::LiveStreamDecode>> liveDecodes_;
    // Sessions whose audio may not all have arrived or whose windows failed: their final is not kept.
    std::set<std::string> faultedStreams_;
    // The last few sessions a later start displaced: their clients are told why their posts fail.
    static constexpr std::size_t kTakenStreamsKept = 8;
    std::deque<std::string> takenStreams_;
    // The last stream's final text, for its dictation's whole-file request right after it (shared
    // with the worker's jobs, which may outlive this server).
    std::shared_ptr<StreamFinalMemo> finalMemo_ = std::make_shared<StreamFinalMemo>();
    // Polish requests are forwarded to the user's polish server and wait on it, not on this machine:
    // they run one at a time on a lane of their own, so a slow server never holds the decode worker
    // or counts as a foreground request. Declared last: it stops first, before what its jobs use.
    DecodeWorker polishLane_{core_.clock};
};

}  // namespace orvel::engine::service
