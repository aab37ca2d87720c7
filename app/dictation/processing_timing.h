// How long earlier dictations took to process on this computer, kept in "processing-timings.json"
// (at most 200 per path), the expectation for the dictation just released, and the one-line
// timing summary of the delivery log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::dictation {

enum class DictationPath { streaming, wholeFile };
const char* rawValue(DictationPath path);

// One finished dictation. An unset optional means there was no such figure, which is different
// from zero: zero is a valid duration.
struct TimingSample {
    DictationPath path = DictationPath::wholeFile;
    double transcribeSeconds = 0;
    std::optional<double> polishSeconds;
    // Needed for a wholeFile sample to count towards the transcription estimate.
    std::optional<double> audioSeconds;
    bool operator==(const TimingSample&) const = default;
};

// The stage figures are for an unscaled dictation, while the two totals already include
// amountScale and, if polishes is set, the polish time.
struct ProcessingExpectation {
    double transcribeMedian = 0;
    double transcribeP90 = 0;
    double polishMedian = 0;
    double polishP90 = 0;
    bool polishes = false;
    double typicalTotal = 0;
    double p90Total = 0;
    // Stays 1 for wholeFile, whose transcription figures already follow the audio length.
    double amountScale = 1;
    bool operator==(const ProcessingExpectation&) const = default;
};

class ProcessingTimingProviding {
public:
    virtual ~ProcessingTimingProviding() = default;
    virtual void record(const TimingSample& sample) = 0;
    virtual const std::vector<TimingSample>& samples() const = 0;
};

class ProcessingTimingStore final : public ProcessingTimingProviding {
public:
    static constexpr const char* kFileName = "processing-timings.json";
    static constexpr std::size_t kMaxSamplesPerPath = 200;

    explicit ProcessingTimingStore(const std::filesystem::path& directory);
    void record(const TimingSample& sample) override;
    // Refers to the live list: record may move or erase elements, so don't hold on to iterators or
    // pointers across it.
    const std::vector<TimingSample>& samples() const override { return samples_; }

private:
    void load();
    void save() const;
    std::filesystem::path fileURL_;
    // Oldest first; both the trimming and the estimator's choice of recent values depend on this
    // order.
    std::vector<TimingSample> samples_;
};

struct ProcessingTimingEstimator {
    static constexpr std::size_t kRecentValues = 50;
    // Counted after filtering, separately for transcription and polishing, so one can use history
    // while the other still uses defaults.
    static constexpr std::size_t kSufficientValues = 10;

    static double percentile(std::vector<double> values, double q);
    // Expects samples oldest first. An unset audioSeconds is allowed, but a wholeFile
    // transcription then falls to the 0.1 s minimum.
    static ProcessingExpectation expectation(DictationPath path, const std::vector<TimingSample>& samples,
                                             std::optional<double> audioSeconds, bool willPolish);
};

struct ProcessingTimingLog {
    static std::string milliseconds(std::optional<double> seconds);
    static std::string line(DictationPath path, double transcribe, std::optional<double> polish,
                            std::optional<double> audio);
};

}  // namespace orvel::dictation
