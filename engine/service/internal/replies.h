// The error replies both the routes and the HTTP framing around them give, in the engine API's
// shape: {"detail": ...}, and a 422 naming the body field at fault.
#pragma once

#include <string>
#include <utility>

#include "engine/service/engine_server.h"

namespace orvel::engine::service {

inline Reply detailReply(int status, Json detail) { return {status, Json{{"detail", std::move(detail)}}}; }

inline Reply validationError(const std::string& field, const std::string& message,
                             const std::string& type = "missing") {
    return detailReply(422,
                       Json::array({Json{{"type", type}, {"loc", Json::array({"body", field})}, {"msg", message}}}));
}

}  // namespace orvel::engine::service
