/*
 * Turns the stored settings of streamed dictation into the values the delivery works with, and
 * back into their stored and displayed texts. The delay and the freshness each keep one list of
 * cases, and parsing walks that list comparing against rawValue, so what is written and what is
 * read cannot drift apart. The delay in seconds is read in a fixed order: the old "off" is
 * rewritten first, then the input mode is looked at, and the gate last, because the rewrite
 * changes both keys. The current freshness is read from a number whose meaning comes from the
 * order of its list.
 */
#include "app/livedelivery/streaming_input_settings.h"
#include "app/text/interface_text.h"

#include <limits>

#include "app/preferences/settings_keys.h"

namespace orvel::livedelivery {

const char* rawValue(InputMode mode) { return mode == InputMode::wholeDictation ? "wholeDictation" : "streaming"; }

std::optional<InputMode> inputModeFromRaw(std::string_view raw) {
    if (raw == "wholeDictation") return InputMode::wholeDictation;
    if (raw == "streaming") return InputMode::streaming;
    return std::nullopt;
}

const std::vector<StreamingDeliveryPreference>& StreamingDeliveryPreferences::all() {
    static const std::vector<StreamingDeliveryPreference> cases = {
        StreamingDeliveryPreference::afterTwoSeconds, StreamingDeliveryPreference::afterFourSeconds,
        StreamingDeliveryPreference::afterSixSeconds, StreamingDeliveryPreference::afterEightSeconds};
    return cases;
}

// These digits are the persisted form, so changing one makes values already stored unreadable to
// fromRaw. The return after the switch is reached only by a value outside the enum and gives the
// same four seconds as gateSeconds does.
const char* StreamingDeliveryPreferences::rawValue(StreamingDeliveryPreference preference) {
    switch (preference) {
        case StreamingDeliveryPreference::afterTwoSeconds: return "2";
        case StreamingDeliveryPreference::afterFourSeconds: return "4";
        case StreamingDeliveryPreference::afterSixSeconds: return "6";
        case StreamingDeliveryPreference::afterEightSeconds: return "8";
    }
    return "4";
}

// The match is exact: "4" is taken, while "4.0" or " 4" gives none. The old "off" gives none as
// well, which is why takesStored tests for it separately.
std::optional<StreamingDeliveryPreference> StreamingDeliveryPreferences::fromRaw(std::string_view raw) {
    for (const auto preference : all()) {
        if (raw == rawValue(preference)) return preference;
    }
    return std::nullopt;
}

bool StreamingDeliveryPreferences::takesStored(std::string_view raw) {
    return raw == kLegacyOff || fromRaw(raw).has_value();
}

double StreamingDeliveryPreferences::gateSeconds(StreamingDeliveryPreference preference) {
    switch (preference) {
        case StreamingDeliveryPreference::afterTwoSeconds: return 2.0;
        case StreamingDeliveryPreference::afterFourSeconds: return 4.0;
        case StreamingDeliveryPreference::afterSixSeconds: return 6.0;
        case StreamingDeliveryPreference::afterEightSeconds: return 8.0;
    }
    return 4.0;
}

// The word "default" is a fixed part of the label, so a new default in the key table needs a new
// label here too.
std::string StreamingDeliveryPreferences::displayName(StreamingDeliveryPreference preference) {
    switch (preference) {
        case StreamingDeliveryPreference::afterTwoSeconds: return text::tx("After 2 seconds");
        case StreamingDeliveryPreference::afterFourSeconds: return text::tx("After 4 seconds (default)");
        case StreamingDeliveryPreference::afterSixSeconds: return text::tx("After 6 seconds");
        case StreamingDeliveryPreference::afterEightSeconds: return text::tx("After 8 seconds");
    }
    return {};
}

// The second write replaces the "off" that triggers the move, so later calls return at the check
// and a mode the user picks afterwards is kept. An absent gate is left absent.
void StreamingDeliveryPreferences::migrateLegacyOff(runtime::SettingsStore& defaults) {
    const auto stored = defaults.stringValue(preferences::SettingsKeys::kStreamingDeliveryGate);
    if (!stored || *stored != kLegacyOff) return;
    // The mode is written before the gate: if only this write happens, "off" is still stored and
    // the next call repeats the move. The namespace is spelled out because the struct's own
    // rawValue hides the one for InputMode.
    defaults.set(preferences::SettingsKeys::kInputMode, std::string(livedelivery::rawValue(InputMode::wholeDictation)));
    defaults.set(
        preferences::SettingsKeys::kStreamingDeliveryGate,
        std::string(rawValue(preferences::SettingsKeys::parsedDefault(
            preferences::SettingsKeys::kStreamingDeliveryGate, [](const std::string& raw) { return fromRaw(raw); }))));
}

InputMode StreamingDeliveryPreferences::currentInputMode(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::parsedString(defaults, preferences::SettingsKeys::kInputMode,
                                                   [](const std::string& raw) { return inputModeFromRaw(raw); });
}

StreamingDeliveryPreference StreamingDeliveryPreferences::currentGate(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::parsedString(defaults, preferences::SettingsKeys::kStreamingDeliveryGate,
                                                   [](const std::string& raw) { return fromRaw(raw); });
}

// Takes the store as non-const because the migration may write to it. Without that step first, a
// stored "off" would not yet have switched the input mode.
double StreamingDeliveryPreferences::currentGateSeconds(runtime::SettingsStore& defaults) {
    migrateLegacyOff(defaults);
    // No elapsed time reaches infinity, so a caller comparing against the delay needs no separate
    // test for this mode.
    if (currentInputMode(defaults) == InputMode::wholeDictation) return std::numeric_limits<double>::infinity();
    return gateSeconds(currentGate(defaults));
}

// The order carries meaning: fromAgreement uses position plus one as the stored number, so a
// reordering changes what existing settings select.
const std::vector<StreamingFreshness>& StreamingFreshnesses::all() {
    static const std::vector<StreamingFreshness> cases = {StreamingFreshness::faster, StreamingFreshness::balanced,
                                                          StreamingFreshness::moreAccurate};
    return cases;
}

const char* StreamingFreshnesses::rawValue(StreamingFreshness freshness) {
    switch (freshness) {
        case StreamingFreshness::faster: return "faster";
        case StreamingFreshness::balanced: return "balanced";
        case StreamingFreshness::moreAccurate: return "moreAccurate";
    }
    return "balanced";
}

std::optional<StreamingFreshness> StreamingFreshnesses::fromRaw(std::string_view raw) {
    for (const auto freshness : all()) {
        if (raw == rawValue(freshness)) return freshness;
    }
    return std::nullopt;
}

std::string StreamingFreshnesses::displayName(StreamingFreshness freshness) {
    switch (freshness) {
        case StreamingFreshness::faster: return text::tx("Faster");
        case StreamingFreshness::balanced: return text::tx("Balanced (default)");
        case StreamingFreshness::moreAccurate: return text::tx("More accurate");
    }
    return {};
}

StreamingFreshness StreamingFreshnesses::current(const runtime::SettingsStore& defaults) {
    const auto stored = defaults.object(preferences::SettingsKeys::kStreamingAgreementN);
    // Only a stored integer counts; a number kept as text is not one.
    if (!stored || !std::holds_alternative<std::int64_t>(stored->value)) return StreamingFreshness::balanced;
    // An integer outside the list falls back to balanced, just as a missing value does.
    return fromAgreement(std::get<std::int64_t>(stored->value)).value_or(StreamingFreshness::balanced);
}

// 1 gives faster, 2 balanced and 3 moreAccurate; 0 and 4 give none. The range is checked before
// the cast, since a negative number would become a huge index.
std::optional<StreamingFreshness> StreamingFreshnesses::fromAgreement(std::int64_t n) {
    if (n < 1 || n > static_cast<std::int64_t>(all().size())) return std::nullopt;
    return all()[static_cast<std::size_t>(n - 1)];
}

std::pair<std::string, std::optional<std::string>> StreamingDeliveryMapping::mapPolishOutcome(
    const polish::PolishOutcome& outcome) {
    // The text is passed on in both cases. The second value is set only for a rejection: the
    // outcome's own reason when it has one, otherwise the general sentence.
    if (outcome.kind != polish::PolishOutcome::Kind::rejected) return {outcome.text, std::nullopt};
    return {outcome.text, outcome.reason ? *outcome.reason : text::tx(kRejectedText)};
}

std::string StreamingDeliveryMapping::returnNotice(const std::string& appName) {
    // An empty name gets a sentence of its own, so the notice never shows a gap where the
    // application should stand.
    if (appName.empty()) {
        return text::tx(
            "Once you are back in the app you started in, the rest of the dictation goes into the field you "
            "started in");
    }
    return text::fill(
        text::tx("Once you are back in {0}, the rest of the dictation goes into the field you started in"), {appName});
}

}  // namespace orvel::livedelivery
