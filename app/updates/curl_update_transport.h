// The system update transport: libcurl over https only (also on redirects), certificates verified,
// only "User-Agent: Orvel/<version>" sent, the body refused past its cap, and every transfer held
// to a total deadline and a minimum rate; a download ends as soon as it is cancelled.
#pragma once

#include <optional>
#include <string>

#include "app/updates/linux_updater.h"

namespace orvel::updates {

class CurlUpdateTransport final : public UpdateTransport {
public:
    // `caFile`: a certificate bundle to trust instead of the system's (tests use their own CA).
    explicit CurlUpdateTransport(std::string userAgent, std::optional<std::string> caFile = std::nullopt)
        : userAgent_(std::move(userAgent)), caFile_(std::move(caFile)) {}
    std::variant<Response, std::string> get(const std::string& url, std::uint64_t maxBytes,
                                            const std::function<void(std::uint64_t)>& onLength,
                                            const std::function<void(std::uint64_t)>& onData) override;
    std::variant<long, std::string> download(const std::string& url, const std::filesystem::path& file,
                                             const DownloadLimits& limits,
                                             const std::function<void(std::uint64_t)>& onLength,
                                             const std::function<void(std::uint64_t)>& onData,
                                             const runtime::CancellationToken& cancel) override;

private:
    std::string userAgent_;
    std::optional<std::string> caFile_;
};

}  // namespace orvel::updates
