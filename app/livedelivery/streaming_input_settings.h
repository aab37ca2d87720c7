// The user settings of the streamed dictation: the input mode, the text-start delay (the live gate),
// the commit freshness handed to the engine, and the two texts the streamed delivery shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/polish/polish_pipeline.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::livedelivery {

enum class InputMode { wholeDictation, streaming };
const char* rawValue(InputMode mode);
std::optional<InputMode> inputModeFromRaw(std::string_view raw);

enum class StreamingDeliveryPreference { afterTwoSeconds, afterFourSeconds, afterSixSeconds, afterEightSeconds };

struct StreamingDeliveryPreferences {
    // The old switch's stored "off".
    static constexpr const char* kLegacyOff = "off";
    static const std::vector<StreamingDeliveryPreference>& all();
    static const char* rawValue(StreamingDeliveryPreference preference);
    static std::optional<StreamingDeliveryPreference> fromRaw(std::string_view raw);
    // A stored gate this reader takes: one of the choices, or the old "off" it migrates.
    static bool takesStored(std::string_view raw);
    static double gateSeconds(StreamingDeliveryPreference preference);
    static std::string displayName(StreamingDeliveryPreference preference);

    // A stored gate of "off" (the old switch) becomes the whole-dictation input mode and the gate 4.
    static void migrateLegacyOff(runtime::SettingsStore& defaults);
    // The input mode and the gate as stored, or the key table's defaults.
    static InputMode currentInputMode(const runtime::SettingsStore& defaults);
    static StreamingDeliveryPreference currentGate(const runtime::SettingsStore& defaults);
    // Seconds from a dictation's start until committed text may be typed; +infinity: never.
    static double currentGateSeconds(runtime::SettingsStore& defaults);
};

enum class StreamingFreshness { faster, balanced, moreAccurate };

struct StreamingFreshnesses {
    static const std::vector<StreamingFreshness>& all();
    static const char* rawValue(StreamingFreshness freshness);
    static std::optional<StreamingFreshness> fromRaw(std::string_view raw);
    static std::string displayName(StreamingFreshness freshness);
    static StreamingFreshness current(const runtime::SettingsStore& defaults);
    // A stored "StreamingAgreementN": how many consecutive decodes agree, one per choice (1 to 3).
    static std::optional<StreamingFreshness> fromAgreement(std::int64_t n);
};

struct StreamingDeliveryMapping {
    static constexpr const char* kRejectedText = N_("Polish was rejected — you got the raw text");
    // The text to deliver and, when the polish was refused, why.
    static std::pair<std::string, std::optional<std::string>> mapPolishOutcome(const polish::PolishOutcome& outcome);
    static std::string returnNotice(const std::string& appName);
};

}  // namespace orvel::livedelivery
