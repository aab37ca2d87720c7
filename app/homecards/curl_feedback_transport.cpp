/*
 * Sends one blocking POST on a fresh libcurl handle and turns the outcome into a Response or a
 * Failure. libcurl hands the reply in chunks to write(), which gathers them in a Sink on post()'s
 * stack. HTTP error statuses come back as a Response too, so judging them is left to the caller.
 */
#include "app/homecards/curl_feedback_transport.h"

#include <curl/curl.h>

namespace orvel::homecards {

namespace {
struct Sink {
    std::string body;
    bool overCap = false;
};

size_t write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never grows past 65,536 bytes: with 65,000 held, a
    // chunk of 1,000 is dropped whole, while a reply of exactly 65,536 passes.
    if (sink->body.size() + n > FeedbackTransport::kMaxReplyBytes) {
        sink->overCap = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}
}  // namespace

std::variant<FeedbackTransport::Response, FeedbackTransport::Failure> CurlFeedbackTransport::post(
    const std::string& url, const std::string& contentType, const Bytes& body, int timeoutSeconds) {
    if (!FeedbackServiceClient::isHttps(url)) return Failure{"not an https address"};
    CURL* curl = curl_easy_init();
    if (!curl) return Failure{"no transfer handle"};
    Sink sink;
    const std::string typeHeader = "Content-Type: " + contentType;
    curl_slist* headers = curl_slist_append(nullptr, typeHeader.c_str());
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    // Keeps the method a POST after a 301, 302 or 303, where libcurl would otherwise go on with a
    // GET and lose the body.
    curl_easy_setopt(curl, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile_) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_->c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must live until curl_easy_perform
    // returns; the explicit size below lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Tested before code, because the abort in write() also makes the transfer fail and a general
    // write error would hide the real reason.
    if (sink.overCap) return Failure{"reply over 64 KiB"};
    if (code != CURLE_OK) return Failure{curl_easy_strerror(code)};
    return Response{status, std::move(sink.body)};
}

}  // namespace orvel::homecards
