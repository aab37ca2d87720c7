// The system feedback transport: libcurl POST over https only (also on redirects), certificates
// verified, replies cut off past 64 KiB, the request's own time-out.
#pragma once

#include <optional>
#include <string>

#include "app/homecards/feedback_service_client.h"

namespace orvel::homecards {

class CurlFeedbackTransport final : public FeedbackTransport {
public:
    // `caFile`: a certificate bundle to trust instead of the system's (tests use their own CA).
    explicit CurlFeedbackTransport(std::optional<std::string> caFile = std::nullopt) : caFile_(std::move(caFile)) {}
    std::variant<Response, Failure> post(const std::string& url, const std::string& contentType, const Bytes& body,
                                         int timeoutSeconds) override;

private:
    std::optional<std::string> caFile_;
};

}  // namespace orvel::homecards
