// The update flow's questions and alert on this desktop: the launch consent question, the
// confirmation before the first check, and the "Update Check Failed" alert.
#pragma once

#include <memory>

#include "app/shell/wiring/wire_updates.h"

namespace orvel::shell {

UpdatesPlatform qtUpdatesPlatform(std::shared_ptr<updates::UpdateCardPresenting> card);

}  // namespace orvel::shell
