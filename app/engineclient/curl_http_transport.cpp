/*
 * Performs one blocking HTTP exchange per call and reports the outcome in the returned response.
 * Each call creates its own curl handle and header list and releases both, so calls have only the
 * one-time global set-up in common. While the transfer runs, curl calls back into the helpers: one
 * collects the reply, one feeds the upload, one polls the abort flag. They work on pointers into
 * the call's locals and the caller's request, so the request must stay alive and unchanged until
 * the call returns.
 */
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "app/engineclient/http_transport.h"

namespace orvel::engineclient {
namespace {

// Concurrent first requests wait here until one of them has finished the set-up, so no handle is
// created before it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning the full byte count tells curl that the piece was taken; a smaller number would end
// the transfer with a write error.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Hands curl the request's body pieces in order, straight from where they lie.
struct PartsReader {
    const std::vector<std::string_view>* parts;
    std::size_t part = 0;
    std::size_t offset = 0;
};

// Returning 0 tells curl that the upload is complete. With pieces of 3, 10 and 2 bytes and room
// for 8, the calls give 8 (3 + 5), then 7 (5 + 2), then 0. An empty piece copies nothing and is
// stepped over, so it cannot stop the loop.
std::size_t readParts(char* buffer, std::size_t size, std::size_t count, void* source) {
    auto* reader = static_cast<PartsReader*>(source);
    std::size_t given = 0;
    const std::size_t room = size * count;
    while (given < room && reader->part < reader->parts->size()) {
        const std::string_view piece = (*reader->parts)[reader->part];
        const std::size_t n = std::min(room - given, piece.size() - reader->offset);
        std::copy_n(piece.data() + reader->offset, n, buffer + given);
        given += n;
        reader->offset += n;
        if (reader->offset == piece.size()) {
            ++reader->part;
            reader->offset = 0;
        }
    }
    return given;
}

// A result other than 0 makes curl stop with CURLE_ABORTED_BY_CALLBACK, which perform reports as
// aborted.
int checkAbort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic<bool>*>(flag);
    return abort != nullptr && abort->load() ? 1 : 0;
}

}  // namespace

HttpResponse CurlHttpTransport::perform(const HttpRequest& request) {
    initialiseCurlOnce();
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        response.transportError = "cannot create an HTTP request";
        return response;
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // A large upload must not wait for a 100-continue the engine never sends; a body-less POST carries
    // no content type of curl's choosing.
    headers = curl_slist_append(headers, "Expect:");
    if (request.method == "POST" && request.bodySize() == 0) headers = curl_slist_append(headers, "Content-Type:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its time-outs, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    PartsReader parts{&request.bodyParts};
    if (request.method == "POST" && !request.bodyParts.empty()) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readParts);
        curl_easy_setopt(curl, CURLOPT_READDATA, &parts);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySize()));
    } else if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Curl keeps this pointer without copying the bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.abort != nullptr) {
        // Curl calls the progress function only while NOPROGRESS is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.abort));
    }
    const CURLcode code = curl_easy_perform(curl);
    // An HTTP error status such as 500 also arrives here as CURLE_OK; the other branch is for
    // exchanges that did not complete.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
    } else {
        response.aborted = code == CURLE_ABORTED_BY_CALLBACK;
        response.timedOut = code == CURLE_OPERATION_TIMEDOUT;
        response.transportError = curl_easy_strerror(code);
        // Drops a partly received body, so that it is not taken for a reply.
        response.body.clear();
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

}  // namespace orvel::engineclient
