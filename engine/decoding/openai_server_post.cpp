// A bounded POST to an OpenAI-compatible server over libcurl; see openai_server_post.h.
#include "engine/decoding/openai_server_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace orvel::engine::decoding {
namespace {

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Collects the reply up to its cap; past it the transfer is aborted.
struct ReplySink {
    std::string body;
    std::size_t cap = 0;
    bool overCap = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    const size_t n = size * count;
    if (sink->body.size() + n > sink->cap) {
        sink->overCap = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

Handle newHandle() {
    // Requests run on several threads at once; the library's global set-up must precede the first.
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return Handle(curl_easy_init(), &curl_easy_cleanup);
}

thread_local RemoteCallScope::Limits tLimits;

// How often a running post asks whether its requester is still there (a dictation waits behind a
// post given up).
constexpr int kAbandonCheckMs = 5;

using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// Runs the transfer set on `curl` to its end, or until `abandoned` says its requester has gone
// (`gone`). The library's own progress callback comes only about every fifth of a second while a
// server thinks, which a dictation behind a post given up would wait out; the loop wakes every
// kAbandonCheckMs and asks itself.
CURLcode transfer(CURL* curl, const std::function<bool()>& abandoned, bool& gone) {
    if (!abandoned) return curl_easy_perform(curl);
    MultiHandle multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode code = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            code = CURLE_RECV_ERROR;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
            }
            break;
        }
        if (abandoned()) {
            gone = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kAbandonCheckMs, nullptr) != CURLM_OK) {
            code = CURLE_RECV_ERROR;
            break;
        }
    }
    // Removing the handle mid-transfer closes its connection: the server sees the post given up.
    curl_multi_remove_handle(multi.get(), curl);
    return code;
}

ModelError abandonedError(const std::string& where) {
    return ModelError{where + " was not asked: its requester has gone"};
}

ModelError noClient(const std::string& where) { return ModelError{where + " could not be asked (no HTTP client)"}; }

// Sends the body already set on `curl` and collects the reply within the bounds.
ModelResult<OpenAiServerReply> perform(CURL* curl, const OpenAiServerAddress& address, const OpenAiServerBounds& bounds,
                                       const std::string& where) {
    ReplySink sink;
    sink.cap = bounds.maxReplyBytes;
    const std::string url = address.schemeHostPort + address.endpointPath;
    const RemoteCallScope::Limits limits = RemoteCallScope::current();
    if (limits.abandoned && limits.abandoned()) return abandonedError(where);
    double deadlineSeconds = bounds.deadlineSeconds;
    if (limits.until) {
        const double left = std::chrono::duration<double>(*limits.until - RemoteCallScope::Clock::now()).count();
        deadlineSeconds = std::min(deadlineSeconds, left);
        if (deadlineSeconds <= 0.0) {
            return ModelError{where + " was not asked: the time for this request had run out"};
        }
    }
    // libcurl reads a time-out of 0 as none at all.
    const long deadlineMs = std::max(1L, static_cast<long>(deadlineSeconds * 1000.0));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A whole request, however the server paces its reply, ends by the deadline.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadlineMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(deadlineMs, 10000L));
    // Replies are taken as sent: a compressed one is not inflated, so it cannot grow past the cap.
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    bool gone = false;
    const CURLcode code = transfer(curl, limits.abandoned, gone);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    if (sink.overCap) {
        return ModelError{where + " replied with more than " + std::to_string(bounds.maxReplyBytes) + " bytes"};
    }
    if (gone) return abandonedError(where);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return ModelError{where + " did not answer within " + std::to_string(static_cast<int>(deadlineSeconds)) + " s"};
    }
    if (code != CURLE_OK) return ModelError{where + " did not answer (" + curl_easy_strerror(code) + ")"};
    return OpenAiServerReply{status, std::move(sink.body)};
}

}  // namespace

RemoteCallScope::RemoteCallScope(Limits limits) : previous_(tLimits) {
    Limits joined = previous_;
    if (limits.until && (!joined.until || *limits.until < *joined.until)) joined.until = limits.until;
    if (limits.abandoned) {
        joined.abandoned = joined.abandoned
                               ? std::function<bool()>([outer = joined.abandoned, inner = limits.abandoned] {
                                     return inner() || outer();
                                 })
                               : limits.abandoned;
    }
    tLimits = std::move(joined);
}

RemoteCallScope::~RemoteCallScope() { tLimits = std::move(previous_); }

RemoteCallScope::Limits RemoteCallScope::current() { return tLimits; }

ModelResult<OpenAiServerReply> postJsonToOpenaiServer(const OpenAiServerAddress& address, const std::string& json,
                                                      const OpenAiServerBounds& bounds, const std::string& where) {
    Handle curl = newHandle();
    if (!curl) return noClient(where);
    // No "Expect: 100-continue": a server that never answers it would cost every long prompt a second.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, "Content-Type: application/json"), "Expect:"),
        &curl_slist_free_all);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.data());
    auto reply = perform(curl.get(), address, bounds, where);
    curl.reset();  // the handle goes before the headers it points at
    return reply;
}

ModelResult<OpenAiServerReply> postFormToOpenaiServer(const OpenAiServerAddress& address,
                                                      const std::vector<OpenAiFormField>& form,
                                                      const OpenAiServerBounds& bounds, const std::string& where) {
    Handle curl = newHandle();
    if (!curl) return noClient(where);
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl.get()), &curl_mime_free);
    for (const OpenAiFormField& field : form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, field.name.c_str());
        curl_mime_data(part, field.data.data(), field.data.size());
        if (!field.filename.empty()) curl_mime_filename(part, field.filename.c_str());
        if (!field.type.empty()) curl_mime_type(part, field.type.c_str());
    }
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime.get());
    auto reply = perform(curl.get(), address, bounds, where);
    curl.reset();  // the handle goes before the form it points at
    return reply;
}

}  // namespace orvel::engine::decoding
