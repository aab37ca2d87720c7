// libcurl GET with the update transport's guards; see curl_update_transport.h.
#include "app/updates/curl_update_transport.h"
#include "app/shared/interface_text.h"

#include <curl/curl.h>

namespace orvel::updates {

namespace {
struct Sink {
    std::string body;
    std::uint64_t cap = 0;
    bool overCap = false;
    bool lengthSent = false;
    CURL* curl = nullptr;
    const std::function<void(std::uint64_t)>* onLength = nullptr;
    const std::function<void(std::uint64_t)>* onData = nullptr;
};

size_t write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (!sink->lengthSent) {
        sink->lengthSent = true;
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<std::uint64_t>(length) > sink->cap) {
            sink->overCap = true;
            return 0;
        }
        if (*sink->onLength) (*sink->onLength)(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
    if (sink->body.size() + n > sink->cap) {
        sink->overCap = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    if (*sink->onData) (*sink->onData)(n);
    return n;
}
}  // namespace

std::variant<UpdateTransport::Response, std::string> CurlUpdateTransport::get(
    const std::string& url, std::uint64_t maxBytes, const std::function<void(std::uint64_t)>& onLength,
    const std::function<void(std::uint64_t)>& onData) {
    if (!UpdateFeed::isHttps(url)) return tx("Updates are fetched only from https addresses.");
    CURL* curl = curl_easy_init();
    if (!curl) return tx("The update could not be fetched.");
    Sink sink;
    sink.cap = maxBytes;
    sink.curl = curl;
    sink.onLength = &onLength;
    sink.onData = &onData;
    curl_slist* headers = curl_slist_append(nullptr, "Accept:");  // nothing but the user agent
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile_) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_->c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (sink.overCap) return tx("The update server sent more than expected.");
    if (code != CURLE_OK) return fill(tx("The update server could not be reached: {0}"), {curl_easy_strerror(code)});
    return Response{status, std::move(sink.body)};
}

}  // namespace orvel::updates
