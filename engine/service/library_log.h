// Warning-level and worse records of the engine's libraries (the HTTP server, unexpected handler
// errors) on standard error, as "<local time> <logger> <LEVEL> <message>"; the engine's own lines go
// through engine_log on standard output. Both reach the engine log file.
#pragma once

#include <string_view>

namespace orvel::engine::service {

void libraryLog(std::string_view logger, std::string_view level, std::string_view message);

}  // namespace orvel::engine::service
