// Time stamps in UTC, for the names of backups and safety copies and for listings.
#pragma once

#include <string>

#include "app/runtime/clock.h"

namespace orvel::runtime {

// yyyyMMdd-HHmmss-SSS: sorts by time, and two copies made in one second still differ.
std::string utcFileStamp(WallTime moment);
// yyyy-MM-ddTHH:mm:ssZ, whole seconds.
std::string utcIsoStamp(WallTime moment);

}  // namespace orvel::runtime
