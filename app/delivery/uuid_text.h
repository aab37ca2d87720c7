// Fresh random UUIDs in their standard 36-character text form (paste sessions, ledger tokens).
#pragma once

#include <string>

namespace orvel::delivery {

std::string makeUUIDString();

}  // namespace orvel::delivery
