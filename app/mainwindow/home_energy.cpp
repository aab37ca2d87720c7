/*
 * Estimates the watt-hours saved by setting a cloud rate per audio minute against local use. Local
 * use is the ledger's joules plus estimates for history older than the ledger's cutoff. The path
 * runs from the cutoff through the sum of uncovered audio to savedOver(), which can also take a
 * sum gathered beforehand.
 */
#include "app/mainwindow/home_energy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/text/interface_format.h"

namespace orvel::mainwindow {

using engineclient::LocalComputeSample;

// GPU time and polish calls are charged at fixed rates: 10 J of CPU, 2 GPU seconds and 2 calls
// give 10 + 29.8 + 11 = 50.8 J.
double HomeEnergy::measuredJoules(const LocalComputeSample& sample) {
    return sample.engineCPUJoules + sample.engineGPUSeconds * kGPUJoulesPerSecond +
           static_cast<double>(sample.polishCalls) * kPolishCallJoules;
}

std::optional<double> HomeEnergy::measuredWholeFileWhPerAudioMinute(const std::vector<LocalComputeSample>& ledger) {
    double seconds = 0, joules = 0;
    bool any = false;
    for (const auto& sample : ledger) {
        if (sample.path != "wholeFile") continue;
        any = true;
        seconds += sample.audioSeconds;
        joules += measuredJoules(sample);
    }
    if (!any) return std::nullopt;
    const double minutes = seconds / 60;
    // Samples without audio length give no rate, and the caller falls back to its estimate.
    if (minutes <= 0) return std::nullopt;
    // One watt-hour is 3600 J: 1368 J over 120 s of audio is 0.38 Wh in 2 minutes, or 0.19 Wh per
    // minute.
    return joules / 3600 / minutes;
}

std::optional<runtime::WallTime> HomeEnergy::ledgerCutoff(const std::vector<LocalComputeSample>& ledger) {
    std::optional<runtime::WallTime> cutoff;
    for (const auto& sample : ledger)
        if (!cutoff || sample.date < *cutoff) cutoff = sample.date;
    // The slack makes a dictation stamped up to 120 s before the earliest ledger sample count as
    // covered.
    if (cutoff)
        *cutoff -= std::chrono::duration_cast<runtime::WallTime::duration>(runtime::Seconds(kLedgerSlackSeconds));
    return cutoff;
}

void HomeEnergy::UncoveredAudio::add(const history::HomeUsageSample& sample,
                                     const std::optional<runtime::WallTime>& cutoff) {
    // A sample exactly at the cutoff is covered already.
    if (cutoff && !(sample.timestamp < *cutoff)) return;
    const double sampleMinutes = std::max(0.0, sample.duration) / 60;
    minutes += sampleMinutes;
    // Whole-file minutes stay a part of the total, which savedOver() relies on when it subtracts
    // them.
    if (sample.isWholeFile) wholeFileMinutes += sampleMinutes;
}

std::optional<double> HomeEnergy::saved(const std::vector<history::HomeUsageSample>& history,
                                        const std::vector<LocalComputeSample>& ledger) {
    const auto cutoff = ledgerCutoff(ledger);
    UncoveredAudio uncovered;
    for (const auto& sample : history) uncovered.add(sample, cutoff);
    return savedOver(uncovered, ledger);
}

std::optional<double> HomeEnergy::savedOver(const UncoveredAudio& uncovered,
                                            const std::vector<LocalComputeSample>& ledger) {
    const double uncoveredMinutes = uncovered.minutes, uncoveredWholeFileMinutes = uncovered.wholeFileMinutes;
    double ledgerSeconds = 0, ledgerJoules = 0;
    for (const auto& sample : ledger) {
        ledgerSeconds += sample.audioSeconds;
        ledgerJoules += measuredJoules(sample);
    }
    const double totalMinutes = ledgerSeconds / 60 + uncoveredMinutes;
    if (totalMinutes <= 0) return std::nullopt;
    const double rate = measuredWholeFileWhPerAudioMinute(ledger).value_or(kLocalEstimateWhPerAudioMinute);
    const double cloud = totalMinutes * kCloudWhPerAudioMinute;
    // Uncovered whole-file audio uses the measured rate where there is one, the rest the fixed
    // estimate. With an empty ledger, 100 uncovered minutes cost 19 Wh here against 27 Wh in the
    // cloud, a saving of 8 Wh.
    const double local = ledgerJoules / 3600 + rate * uncoveredWholeFileMinutes +
                         (uncoveredMinutes - uncoveredWholeFileMinutes) * kLocalEstimateWhPerAudioMinute;
    const double saving = cloud - local;
    if (saving > 0) return saving;
    return std::nullopt;
}

std::string HomeEnergy::formatted(double wattHours) { return text::InterfaceFormat::energy(wattHours); }

long HomeEnergy::gramsCO2(double wattHours) {
    return std::lround(std::max(0.0, wattHours) * kGermanGridGramsCO2PerKWh / 1000);
}

}  // namespace orvel::mainwindow
