// Delivery's bounds on its settings (the keys and their registered values are in the key table).
#pragma once

#include "app/preferences/settings_keys.h"

namespace orvel::delivery::DeliverySettings {

// No hand-back waits less than this, whatever the setting says.
inline constexpr double kMinimumRestoreDelaySeconds = 0.25;

}  // namespace orvel::delivery::DeliverySettings
