// The energy local dictation saved compared with a typical cloud dictation service: the measured
// local compute of the ledger, estimates for dictations filed before the ledger began, and the
// short text the Home page shows. Pure, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/engineclient/local_compute.h"
#include "app/history/history_store.h"

namespace orvel::mainwindow {

struct HomeEnergy {
    static constexpr double kGPUJoulesPerSecond = 14.9;
    static constexpr double kPolishCallJoules = 5.5;
    static constexpr double kCloudWhPerAudioMinute = 0.27;
    static constexpr double kLocalEstimateWhPerAudioMinute = 0.19;
    static constexpr double kLedgerSlackSeconds = 120;
    static constexpr double kGermanGridGramsCO2PerKWh = 336;

    static double measuredJoules(const engineclient::LocalComputeSample& sample);
    static std::optional<double> measuredWholeFileWhPerAudioMinute(
        const std::vector<engineclient::LocalComputeSample>& ledger);
    // The audio of the dictations the ledger does not cover: those filed before it began.
    struct UncoveredAudio {
        double minutes = 0;
        double wholeFileMinutes = 0;
        // Adds the sample when it was filed before `cutoff` (every sample without one).
        void add(const history::HomeUsageSample& sample, const std::optional<runtime::WallTime>& cutoff);
    };
    // Where the ledger's cover begins, a little before its first sample; none without samples.
    static std::optional<runtime::WallTime> ledgerCutoff(const std::vector<engineclient::LocalComputeSample>& ledger);
    // Watt-hours saved; none when there is no positive saving.
    static std::optional<double> saved(const std::vector<history::HomeUsageSample>& history,
                                       const std::vector<engineclient::LocalComputeSample>& ledger);
    static std::optional<double> savedOver(const UncoveredAudio& uncovered,
                                           const std::vector<engineclient::LocalComputeSample>& ledger);
    // "12 Wh", "350 Wh", "1.2 kWh".
    static std::string formatted(double wattHours);
    // Grams of CO2 on a German grid for the watt-hours (negative taken as 0), rounded.
    static long gramsCO2(double wattHours);
};

}  // namespace orvel::mainwindow
