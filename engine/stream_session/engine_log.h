// The engine's log line writer: "<local %Y-%m-%dT%H:%M:%S> <msg>" on standard output, flushed at once.
#pragma once

#include <string>
#include <string_view>

namespace orvel::engine::stream_session {

void engine_log(std::string_view msg);
// The line engine_log would write at the current local time (without the line feed).
std::string engineLogLine(std::string_view msg);

}  // namespace orvel::engine::stream_session
