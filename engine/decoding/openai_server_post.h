// One POST to an OpenAI-compatible server the user runs (polish chat, speech transcription), bounded
// so a misbehaving server costs neither time nor memory without end: the whole request ends by its
// deadline however the server paces its reply, and a reply past its cap is cut off as it arrives.
// Only http and https, no redirects, and a reply is taken as sent (never inflated), so the cap holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/model_result.h"
#include "engine/decoding/openai_server_address.h"

namespace orvel::engine::decoding {

struct OpenAiServerBounds {
    double deadlineSeconds = 0.0;  // the whole request, connecting included
    std::size_t maxReplyBytes = 0;
};

// Limits every post made on this thread while it lives, beyond a request's own bounds: one engine job
// may post several times (a recording in pieces, its re-checks), and the application waits for the
// job as a whole, so every post ends by the job's `until`; and a post whose requester has gone
// (`abandoned` says so) is given up at once. Scopes nest: the earlier end and either abandonment hold.
class RemoteCallScope {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::optional<Clock::time_point> until;
        std::function<bool()> abandoned;
    };
    explicit RemoteCallScope(Limits limits);
    ~RemoteCallScope();
    RemoteCallScope(const RemoteCallScope&) = delete;
    RemoteCallScope& operator=(const RemoteCallScope&) = delete;
    // What holds on this thread now (a copy, for carrying into threads a job starts).
    static Limits current();

private:
    Limits previous_;
};

// A field of a multipart form; a file carries its `filename` and content `type`.
struct OpenAiFormField {
    std::string name;
    std::string_view data;
    std::string filename = {};
    std::string type = {};
};

struct OpenAiServerReply {
    long status = 0;
    std::string body;
};

// Any status is a reply; the caller judges it. A failure to get one is a model error that begins with
// `where`, the server as the user named it: "<where> did not answer within N s", "<where> replied with
// more than N bytes", "<where> did not answer (<cause>)", "<where> was not asked: its requester has gone".
ModelResult<OpenAiServerReply> postJsonToOpenaiServer(const OpenAiServerAddress& address, const std::string& json,
                                                      const OpenAiServerBounds& bounds, const std::string& where);
ModelResult<OpenAiServerReply> postFormToOpenaiServer(const OpenAiServerAddress& address,
                                                      const std::vector<OpenAiFormField>& form,
                                                      const OpenAiServerBounds& bounds, const std::string& where);

}  // namespace orvel::engine::decoding
