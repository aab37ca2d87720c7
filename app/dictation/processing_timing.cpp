/*
 * Keeps a history of processing times in memory and on disk and turns it into the estimate that
 * shapes the progress bar. The store loads its file once, at construction; each accepted sample is
 * appended, trimmed per path and saved straight away. The estimator holds no state: from the
 * samples passed in it takes recent medians and 90th percentiles for one path, uses fixed figures
 * while there are too few, then scales and bounds the result. The log helper formats such
 * durations as text.
 */
#include "app/dictation/processing_timing.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/runtime/private_file.h"

namespace orvel::dictation {

// These strings are also the file format. load compares against the same literals, so changing one
// here alone makes it reject the whole saved history.
const char* rawValue(DictationPath path) { return path == DictationPath::streaming ? "streaming" : "wholeFile"; }

namespace {

bool isValidSeconds(double value) { return std::isfinite(value) && value >= 0; }

// Absent and null both mean no value; another type throws, which load catches and answers by
// dropping everything.
std::optional<double> optionalNumber(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw std::runtime_error("not a number");
    return it->get<double>();
}

}  // namespace

ProcessingTimingStore::ProcessingTimingStore(const std::filesystem::path& directory) : fileURL_(directory / kFileName) {
    load();
}

// All or nothing: samples are gathered in a local list and taken over only when the whole array
// has been read. A missing file, bad JSON or one malformed element leaves the history empty, and
// the next record then overwrites the file.
void ProcessingTimingStore::load() {
    std::ifstream in(fileURL_, std::ios::binary);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        auto array = nlohmann::json::parse(buffer.str());
        if (!array.is_array()) return;
        std::vector<TimingSample> loaded;
        for (const auto& element : array) {
            if (!element.is_object()) return;
            const auto& path = element.at("path");
            if (!path.is_string()) return;
            TimingSample sample;
            if (path == "streaming")
                sample.path = DictationPath::streaming;
            else if (path == "wholeFile")
                sample.path = DictationPath::wholeFile;
            else
                return;
            const auto& transcribe = element.at("transcribeSeconds");
            if (!transcribe.is_number()) return;
            sample.transcribeSeconds = transcribe.get<double>();
            sample.polishSeconds = optionalNumber(element, "polishSeconds");
            sample.audioSeconds = optionalNumber(element, "audioSeconds");
            loaded.push_back(sample);
        }
        samples_ = std::move(loaded);
    } catch (const std::exception&) {
        samples_.clear();
    }
}

// Drops a sample with a negative or non-finite duration without saving. NaN would upset the
// sorting in percentile, and the JSON library writes non-finite numbers as null, which load
// refuses for transcribeSeconds along with the rest of the file.
void ProcessingTimingStore::record(const TimingSample& sample) {
    if (!isValidSeconds(sample.transcribeSeconds)) return;
    if (sample.polishSeconds && !isValidSeconds(*sample.polishSeconds)) return;
    if (sample.audioSeconds && !isValidSeconds(*sample.audioSeconds)) return;
    samples_.push_back(sample);
    for (auto path : {DictationPath::streaming, DictationPath::wholeFile}) {
        auto count = static_cast<std::size_t>(
            std::count_if(samples_.begin(), samples_.end(), [&](const TimingSample& s) { return s.path == path; }));
        // Samples stand oldest first, so erasing from the front drops the oldest of this path. The
        // 201st streaming sample pushes out the first streaming one and leaves the wholeFile
        // samples alone.
        for (auto it = samples_.begin(); count > kMaxSamplesPerPath && it != samples_.end();) {
            if (it->path == path) {
                it = samples_.erase(it);
                --count;
            } else {
                ++it;
            }
        }
    }
    save();
}

void ProcessingTimingStore::save() const {
    auto array = nlohmann::ordered_json::array();
    for (const auto& sample : samples_) {
        nlohmann::ordered_json object;
        object["path"] = rawValue(sample.path);
        object["transcribeSeconds"] = sample.transcribeSeconds;
        // Missing values are left out rather than written as null; optionalNumber reads both the
        // same way.
        if (sample.polishSeconds) object["polishSeconds"] = *sample.polishSeconds;
        if (sample.audioSeconds) object["audioSeconds"] = *sample.audioSeconds;
        array.push_back(std::move(object));
    }
    // The one private write: the user's alone, synced, and whole (a crash never leaves half a file).
    runtime::PrivateFile::write(fileURL_, array.dump());
}

// Interpolates between the two nearest ranks; q must lie in 0 to 1. For the values 1 to 10 and q =
// 0.9, pos is 8.1, so the result is 9 + 0.1 * (10 - 9) = 9.1. The list is taken by value because
// it is sorted here.
double ProcessingTimingEstimator::percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    if (values.size() == 1) return values[0];
    double pos = q * static_cast<double>(values.size() - 1);
    auto i = static_cast<std::size_t>(pos);
    auto j = std::min(i + 1, values.size() - 1);
    return values[i] + (pos - static_cast<double>(i)) * (values[j] - values[i]);
}

namespace {

// Takes the newest values from the end, which relies on the samples being in the order they were
// recorded.
std::vector<double> recent(const std::vector<double>& values) {
    if (values.size() <= ProcessingTimingEstimator::kRecentValues) return values;
    return {values.end() - ProcessingTimingEstimator::kRecentValues, values.end()};
}

}  // namespace

ProcessingExpectation ProcessingTimingEstimator::expectation(DictationPath path,
                                                             const std::vector<TimingSample>& samples,
                                                             std::optional<double> audioSeconds, bool willPolish) {
    std::vector<const TimingSample*> matching;
    for (const auto& sample : samples)
        if (sample.path == path) matching.push_back(&sample);

    double tm = 0, tp = 0, floor = 0;
    // Whole-file times are learned as seconds of work per second of audio and multiplied by this
    // recording's length. Samples without a positive length cannot give a rate and are passed
    // over.
    if (path == DictationPath::wholeFile) {
        std::vector<double> rates;
        for (auto* sample : matching)
            if (sample->audioSeconds && *sample->audioSeconds > 0)
                rates.push_back(sample->transcribeSeconds / *sample->audioSeconds);
        auto r = recent(rates);
        if (r.size() >= kSufficientValues) {
            double a = audioSeconds && *audioSeconds >= 0 ? *audioSeconds : 0;
            tm = percentile(r, 0.5) * a;
            tp = percentile(r, 0.9) * a;
            floor = *std::min_element(r.begin(), r.end()) * a;
        } else if (audioSeconds && *audioSeconds >= 0) {
            // With too little history, 60 s of audio is expected to take 30 s, or 48 s when slow.
            tm = 0.5 * *audioSeconds;
            tp = 0.8 * *audioSeconds;
        }
    } else {
        std::vector<double> values;
        for (auto* sample : matching) values.push_back(sample->transcribeSeconds);
        auto r = recent(values);
        if (r.size() >= kSufficientValues) {
            tm = percentile(r, 0.5);
            tp = percentile(r, 0.9);
            floor = *std::min_element(r.begin(), r.end());
        } else {
            tm = 12.0;
            tp = 19.2;
        }
    }

    // Polish times come from the same path's samples only, and need ten values of their own before
    // they replace the defaults.
    std::vector<double> polishes;
    for (auto* sample : matching)
        if (sample->polishSeconds) polishes.push_back(*sample->polishSeconds);
    auto q = recent(polishes);
    double pm = 4.0, pp = 6.4;
    if (q.size() >= kSufficientValues) {
        pm = percentile(q, 0.5);
        pp = percentile(q, 0.9);
    }

    // Streaming history is not tied to length, so its totals are scaled here, less than
    // proportionally: 6 s of audio gives 1, 12 s about 1.52 and 3 s about 0.66. An unknown or zero
    // length leaves the factor at 1.
    double f = 1;
    if (path == DictationPath::streaming && audioSeconds && *audioSeconds > 0) f = std::pow(*audioSeconds / 6.0, 0.6);

    ProcessingExpectation result;
    result.transcribeMedian = std::max(0.1, tm);
    // The lower bounds keep each median above zero and each p90 at least a tenth above its median,
    // even when the history is all alike.
    result.transcribeP90 = std::max({0.11, tp, 1.1 * result.transcribeMedian});
    result.polishMedian = std::max(0.1, pm);
    result.polishP90 = std::max({0.11, pp, 1.1 * result.polishMedian});
    result.polishes = willPolish;
    // Scaling may not promise less than the fastest recent run. With a streaming median of 2 s, a
    // fastest of 1.8 s and 3 s of audio, 2 * 0.66 = 1.32 is raised to 1.8. The fixed defaults set
    // no such floor.
    double minimum = floor > 0 ? floor + (willPolish ? 0.4 : 0) : 0;
    result.typicalTotal = std::max((result.transcribeMedian + (willPolish ? result.polishMedian : 0)) * f, minimum);
    result.p90Total =
        std::max((result.transcribeP90 + (willPolish ? result.polishP90 : 0)) * f, result.typicalTotal + 0.05);
    // Passed on because the stage figures above stay unscaled; the progress curve applies it to
    // the polish times.
    result.amountScale = f;
    return result;
}

std::string ProcessingTimingLog::milliseconds(std::optional<double> seconds) {
    // An hour or more is also written as "none", which keeps the rounding well inside the
    // integer's range.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 3600) return "none";
    return std::to_string(static_cast<long long>(std::llround(*seconds * 1000.0)));
}

std::string ProcessingTimingLog::line(DictationPath path, double transcribe, std::optional<double> polish,
                                      std::optional<double> audio) {
    return std::string("dictation timing: path=") + rawValue(path) + " transcribeMs=" + milliseconds(transcribe) +
           " polishMs=" + milliseconds(polish) + " audioMs=" + milliseconds(audio);
}

}  // namespace orvel::dictation
