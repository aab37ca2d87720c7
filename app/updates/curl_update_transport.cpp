// libcurl GET with the update transport's guards; see curl_update_transport.h.
#include "app/updates/curl_update_transport.h"
#include "app/text/interface_text.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace orvel::updates {

namespace {

// Where the body goes: appended to `body`, or written to `fd`; refused past `cap`.
struct Sink {
    std::string body;
    int fd = -1;
    // Counts only bytes already stored, so a refused chunk is not included.
    std::uint64_t received = 0;
    std::uint64_t cap = 0;
    // The callbacks can only tell libcurl to stop, not why; these flags carry the reason back to
    // perform.
    bool overCap = false;
    bool writeFailed = false;
    bool lengthSent = false;
    bool cancelled = false;
    CURL* curl = nullptr;
    const runtime::CancellationToken* cancel = nullptr;
    // Borrowed from the caller and dereferenced without a null check, so both pointers must be set
    // before a transfer; the function behind them may be empty.
    const std::function<void(std::uint64_t)>* onLength = nullptr;
    const std::function<void(std::uint64_t)>* onData = nullptr;
};

// A write may take only part of the data or be interrupted by a signal, so it loops until all is
// out. A result of 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// libcurl's body callback: any return other than n ends the transfer with an error.
size_t write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The headers are in by the first chunk of the body, so the announced length can be judged
    // before anything is stored, and is reported once.
    if (!sink->lengthSent) {
        sink->lengthSent = true;
        // libcurl gives -1 for an unknown length, which onLength receives as 0.
        curl_off_t length = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > 0 && static_cast<std::uint64_t>(length) > sink->cap) {
            sink->overCap = true;
            return 0;
        }
        if (*sink->onLength) (*sink->onLength)(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
    // The announced length may be absent or wrong, so the real bytes are counted too. With a cap
    // of 1000 and 900 received, a chunk of 200 is refused whole; one of 100 still passes.
    if (sink->received + n > sink->cap) {
        sink->overCap = true;
        return 0;  // aborts the transfer
    }
    if (sink->fd >= 0) {
        if (!writeAll(sink->fd, data, n)) {
            sink->writeFailed = true;
            return 0;
        }
    } else {
        sink->body.append(data, n);
    }
    sink->received += n;
    // Passes the size of this chunk, not the running total.
    if (*sink->onData) (*sink->onData)(n);
    return n;
}

// libcurl calls this many times a second while data flows and about once a second while the line is
// quiet, so a cancel ends the transfer within that time instead of at its deadline.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* sink = static_cast<Sink*>(user);
    if (!sink->cancel || !sink->cancel->isCancelled()) return 0;
    sink->cancelled = true;
    return 1;  // aborts the transfer
}

// One guarded transfer into `sink`: https only (also on redirects), certificates verified, only the
// user agent sent, within the limits. The status, or the sentence for the log.
std::variant<long, std::string> perform(const std::string& url, const std::string& userAgent,
                                        const std::optional<std::string>& caFile, const DownloadLimits& limits,
                                        Sink& sink) {
    // Checked before anything is allocated, so this return has nothing to free.
    if (!UpdateFeed::isHttps(url)) return text::tx("Updates are fetched only from https addresses.");
    CURL* curl = curl_easy_init();
    if (!curl) return text::tx("The update could not be fetched.");
    sink.cap = limits.maxBytes;
    sink.curl = curl;
    // A header name without a value makes libcurl leave out the one it would add itself. The list
    // is not copied and has to outlive the transfer.
    curl_slist* headers = curl_slist_append(nullptr, "Accept:");  // nothing but the user agent
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A sixth redirect fails the transfer.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile->c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // other threads run.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // A total deadline, and a floor on the rate: a trickle that merely stays alive fails too.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.minBytesPerSecond));
    // libcurl takes whole seconds here and reads 0 as no limit, so the time is rounded up and is
    // at least 1: 1.5 seconds become 2.
    curl_easy_setopt(
        curl, CURLOPT_LOW_SPEED_TIME,
        static_cast<long>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limits.slowFor).count())));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (sink.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
        // Progress calls are off by default; without this line the cancel token would never be
        // looked at.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // Blocks the calling thread until the transfer ends; all callbacks run inside this call.
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // After redirects this is the status of the last response. An HTTP error such as 404 is not a
    // libcurl failure: it is returned as a status, with its body in the sink, and the caller has
    // to check it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only the log sees this: a cancelled download reports nothing to the user.
    if (sink.cancelled) return text::tx("The update download was cancelled.");
    // The flags come before the code, because a stop from a callback also gives a code other than
    // CURLE_OK and would be logged as an unreachable server.
    if (sink.overCap) return text::tx("The update server sent more than expected.");
    if (sink.writeFailed) return text::tx("The update could not be saved: the disk refused it.");
    // The total deadline, the connect timeout and the rate floor all end in this code.
    if (code == CURLE_OPERATION_TIMEDOUT)
        return text::fill(text::tx("The update server was too slow: {0}"), {curl_easy_strerror(code)});
    if (code != CURLE_OK)
        return text::fill(text::tx("The update server could not be reached: {0}"), {curl_easy_strerror(code)});
    return status;
}

}  // namespace

// Collects the body in memory, since fd stays -1. Apart from the size, the default limits apply,
// and without a cancel token only those limits can end a stalled transfer early.
std::variant<UpdateTransport::Response, std::string> CurlUpdateTransport::get(
    const std::string& url, std::uint64_t maxBytes, const std::function<void(std::uint64_t)>& onLength,
    const std::function<void(std::uint64_t)>& onData) {
    Sink sink;
    sink.onLength = &onLength;
    sink.onData = &onData;
    DownloadLimits limits;
    limits.maxBytes = maxBytes;
    auto result = perform(url, userAgent_, caFile_, limits, sink);
    if (auto* error = std::get_if<std::string>(&result)) return *error;
    return Response{std::get<long>(result), std::move(sink.body)};
}

std::variant<long, std::string> CurlUpdateTransport::download(const std::string& url, const std::filesystem::path& file,
                                                              const DownloadLimits& limits,
                                                              const std::function<void(std::uint64_t)>& onLength,
                                                              const std::function<void(std::uint64_t)>& onData,
                                                              const runtime::CancellationToken& cancel) {
    Sink sink;
    sink.onLength = &onLength;
    sink.onData = &onData;
    sink.cancel = &cancel;
    // O_EXCL accepts only a file that does not exist yet, so a path left from an earlier attempt
    // fails here. The new file is readable and writable by its owner alone and is not inherited by
    // programs the process starts.
    sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sink.fd < 0) return text::fill(text::tx("The update could not be saved: {0}"), {std::strerror(errno)});
    auto result = perform(url, userAgent_, caFile_, limits, sink);
    // Closing comes first in the condition, so it happens whatever the result. Some file systems
    // report a failed write only at close, which turns a success into an error; an earlier error
    // is kept. The file stays on disk either way.
    if (::close(sink.fd) != 0 && std::holds_alternative<long>(result))
        return text::fill(text::tx("The update could not be saved: {0}"), {std::strerror(errno)});
    return result;
}

}  // namespace orvel::updates
