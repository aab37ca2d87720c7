// The application's fixed loopback ports (the engine's 8765-8770, the replacement bridge's 8730) can be
// moved together by ORVEL_PORT_BASE, read only when set: the test desktop sets it, so that two test runs
// on one machine never reach each other's engines. With a base B the engine uses B..B+5 and the bridge
// B+6.
#pragma once

#include <optional>

namespace orvel::runtime {

// ORVEL_PORT_BASE when it is set to a base from which all seven ports are valid (1024..65528).
std::optional<int> portBaseFromEnvironment();

}  // namespace orvel::runtime
