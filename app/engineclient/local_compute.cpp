/*
 * Measures what the engine consumed between the start and the finish of a dictation and keeps the
 * results in a JSON file. The recorder takes pid, call count and time at once on the calling
 * thread, then posts the counter reading to its queue, where the start is held until the finish.
 * The two readings are subtracted, and package energy is attributed by CPU ticks; a pair that
 * cannot be compared yields no sample. The ledger checks each sample, folds old ones and rewrites
 * the whole file.
 */
#include "app/engineclient/local_compute.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/runtime/private_file.h"

namespace orvel::engineclient {

namespace fs = std::filesystem;

namespace {

constexpr double kReferenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z

// All or nothing: one malformed entry refuses the whole list. The ledger then stays read-only, so
// entries this code cannot read are not lost to a rewrite.
std::optional<std::vector<LocalComputeSample>> decodeSamples(const std::string& text) {
    // With exceptions off, a syntax error or an empty text gives a discarded value, which fails
    // the array test below.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<LocalComputeSample> samples;
    for (const auto& entry : json) {
        if (!entry.is_object()) return std::nullopt;
        // Presence is tested before access because `[]` on a const object requires the key to
        // exist. Whole numbers are accepted for these fields as well as fractions.
        for (const char* key : {"date", "audioSeconds", "engineCPUJoules", "engineGPUSeconds"}) {
            if (!entry.contains(key) || !entry[key].is_number()) return std::nullopt;
        }
        if (!entry.contains("path") || !entry["path"].is_string()) return std::nullopt;
        if (!entry.contains("polishCalls") || !entry["polishCalls"].is_number_integer()) return std::nullopt;
        samples.push_back({LocalComputeLedger::fromReferenceSeconds(entry["date"].get<double>()),
                           entry["path"].get<std::string>(), entry["audioSeconds"].get<double>(),
                           entry["engineCPUJoules"].get<double>(), entry["engineGPUSeconds"].get<double>(),
                           entry["polishCalls"].get<std::int64_t>()});
    }
    return samples;
}

std::string encodeSamples(const std::vector<LocalComputeSample>& samples) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : samples) {
        list.push_back({{"date", LocalComputeLedger::referenceSeconds(s.date)},
                        {"path", s.path},
                        {"audioSeconds", s.audioSeconds},
                        {"engineCPUJoules", s.engineCPUJoules},
                        {"engineGPUSeconds", s.engineGPUSeconds},
                        {"polishCalls", s.polishCalls}});
    }
    // Invalid UTF-8 in a path is replaced rather than making `dump` throw.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return content.str();
}

std::optional<std::uint64_t> readNumber(const fs::path& path) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// Past `maxSamples`, the oldest samples but the newest half folded into one sample per path.
void foldOldest(std::vector<LocalComputeSample>& samples, std::size_t maxSamples) {
    if (samples.size() <= maxSamples) return;
    // With a limit of 2000, the 2001st sample leaves the newest 1000 whole and folds the oldest
    // 1001. If those hold two paths, 1002 samples remain, so folding does not recur at each
    // append.
    const auto cut = samples.end() - static_cast<std::ptrdiff_t>(maxSamples / 2);
    std::vector<LocalComputeSample> folded;
    for (auto it = samples.begin(); it != cut; ++it) {
        // A sample folded earlier is an ordinary entry here and is folded again, so its sums carry
        // forward. The search is linear in the number of distinct paths.
        auto into = std::find_if(folded.begin(), folded.end(), [&](const auto& f) { return f.path == it->path; });
        if (into == folded.end()) {
            folded.push_back(*it);
            continue;
        }
        into->date = std::min(into->date, it->date);
        into->audioSeconds += it->audioSeconds;
        into->engineCPUJoules += it->engineCPUJoules;
        into->engineGPUSeconds += it->engineGPUSeconds;
        into->polishCalls += it->polishCalls;
    }
    // Folded samples come out in order of first appearance, so they are sorted by their earliest
    // date before the untouched newer half follows.
    std::sort(folded.begin(), folded.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    folded.insert(folded.end(), cut, samples.end());
    samples = std::move(folded);
}

}  // namespace

// A time 978307260 s after the Unix epoch is stored as 60; `fromReferenceSeconds` adds the offset
// back.
double LocalComputeLedger::referenceSeconds(runtime::WallTime date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

runtime::WallTime LocalComputeLedger::fromReferenceSeconds(double seconds) {
    return runtime::WallTime{} + std::chrono::duration_cast<runtime::WallTime::duration>(
                                     std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds));
}

// Loads the stored list and decides once whether this ledger may write. The limit is at least 4,
// so a fold keeps at least the two newest samples whole.
LocalComputeLedger::LocalComputeLedger(const fs::path& directory, std::size_t maxSamples)
    : fileURL_(directory / kFileName), maxSamples_(std::max<std::size_t>(maxSamples, 4)) {
    const auto text = readFile(fileURL_);
    if (!text) {
        std::error_code ec;
        // An absent file is a fresh start and may be written. The link itself is examined, not its
        // target, so a dangling link counts as present and blocks writing.
        writable_ = !fs::exists(fs::symlink_status(fileURL_, ec));
        return;
    }
    if (auto decoded = decodeSamples(*text)) {
        stored_ = std::move(*decoded);
        writable_ = true;
    }
}

void LocalComputeLedger::append(const LocalComputeSample& sample) {
    const bool valid = std::isfinite(sample.audioSeconds) && sample.audioSeconds > 0 &&
                       std::isfinite(sample.engineCPUJoules) && sample.engineCPUJoules >= 0 &&
                       std::isfinite(sample.engineGPUSeconds) && sample.engineGPUSeconds >= 0 &&
                       sample.polishCalls >= 0;
    // `writable_` is set only in the constructor, so it is read without the lock.
    if (!valid || !writable_) return;
    std::vector<LocalComputeSample> copy;
    {
        // The lock covers only the list. Encoding and the disk write use the copy, so a caller of
        // `samples()` does not wait for them.
        std::lock_guard lock(lock_);
        stored_.push_back(sample);
        foldOldest(stored_, maxSamples_);
        copy = stored_;
    }
    // The one private write: the user's alone, synced, and whole (a crash leaves the old list or
    // the new one).
    runtime::PrivateFile::write(fileURL_, encodeSamples(copy));
}

std::vector<LocalComputeSample> LocalComputeLedger::samples() const {
    std::lock_guard lock(lock_);
    return stored_;
}

std::optional<EngineCompute> EngineComputeReading::since(const EngineComputeReading& earlier) const {
    // The start ticks must match as well, since a restarted engine may have been given the same
    // pid.
    if (pid != earlier.pid || processStartTicks != earlier.processStartTicks) return std::nullopt;
    // These counters are unsigned; a later value below the earlier one would wrap to a huge
    // difference.
    if (processCpuTicks < earlier.processCpuTicks) return std::nullopt;
    double joules = 0;
    // Without energy at both ends, or without any busy time to divide by, the energy stays 0 and
    // the GPU time is still reported.
    if (packageMicrojoules && earlier.packageMicrojoules && busyCpuTicks > earlier.busyCpuTicks) {
        std::uint64_t delta = 0;
        // For one counter with range 1000, going from 900 to 50 means 1000 - 900 + 50 = 150. If
        // the range is unknown (0) or not above the earlier value, the difference stays 0.
        if (*packageMicrojoules >= *earlier.packageMicrojoules) {
            delta = *packageMicrojoules - *earlier.packageMicrojoules;
        } else if (packageRangeMicrojoules > *earlier.packageMicrojoules) {
            delta = packageRangeMicrojoules - *earlier.packageMicrojoules + *packageMicrojoules;  // the counter wrapped
        }
        // If the engine used 200 of 800 busy ticks, it is charged a quarter: 40 J of package
        // energy becomes 10 J. The two tick counts are read at slightly different moments, so the
        // ratio is capped at 1.
        const double share = std::min(1.0, static_cast<double>(processCpuTicks - earlier.processCpuTicks) /
                                               static_cast<double>(busyCpuTicks - earlier.busyCpuTicks));
        joules = static_cast<double>(delta) / 1'000'000.0 * share;
    }
    std::uint64_t gpu = 0;
    for (const auto& [client, nanos] : gpuNanosByClient) {
        const auto before = earlier.gpuNanosByClient.find(client);
        // A client absent from the earlier reading counts from 0. One whose counter fell adds
        // nothing.
        const std::uint64_t from = before == earlier.gpuNanosByClient.end() ? 0 : before->second;
        if (nanos > from) gpu += nanos - from;
    }
    return EngineCompute{joules, static_cast<double>(gpu) / 1'000'000'000.0};
}

// Gives none when the process or CPU counters cannot be read, but missing energy counters only
// leave the energy fields unset.
std::optional<EngineComputeReading> EngineComputeMeter::reading(std::int32_t pid, const fs::path& proc,
                                                                const fs::path& powercap) {
    if (pid < 1) return std::nullopt;
    EngineComputeReading reading;
    reading.pid = pid;
    {
        std::ifstream in(proc / std::to_string(pid) / "stat");
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        // Fields after the parenthesised name: state is field 3, utime 14, stime 15, starttime 22.
        const auto close = line.rfind(')');
        if (close == std::string::npos) return std::nullopt;
        std::istringstream fields(line.substr(close + 1));
        std::vector<std::string> f;
        for (std::string field; fields >> field;) f.push_back(field);
        // `f[0]` is field 3, so field n sits at `f[n - 3]`: 14 and 15 at 11 and 12, and 22 at 19.
        // That last index needs 20 entries.
        if (f.size() < 20) return std::nullopt;
        try {
            reading.processCpuTicks = std::stoull(f[11]) + std::stoull(f[12]);
            reading.processStartTicks = std::stoull(f[19]);
        } catch (...) {
            return std::nullopt;
        }
    }
    {
        std::ifstream in(proc / "stat");
        std::string label;
        if (!(in >> label) || label != "cpu") return std::nullopt;
        // user nice system idle iowait irq softirq steal: everything but idle and iowait is busy.
        std::uint64_t values[8] = {};
        // Columns the kernel does not supply stay 0.
        for (auto& v : values) in >> v;
        reading.busyCpuTicks = values[0] + values[1] + values[2] + values[5] + values[6] + values[7];
    }
    std::error_code ec;
    std::uint64_t energy = 0, range = 0;
    bool any = false;
    // A missing folder sets `ec` and ends the loop at once, which is not an error for the reading.
    for (fs::directory_iterator it(powercap, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Whole packages only ("intel-rapl:0"), not their sub-zones ("intel-rapl:0:0").
        if (name.rfind("intel-rapl:", 0) != 0 || name.find(':', 11) != std::string::npos) continue;
        const auto value = readNumber(it->path() / "energy_uj");
        if (!value) continue;
        energy += *value;
        range += readNumber(it->path() / "max_energy_range_uj").value_or(0);
        any = true;
    }
    // Keeps a counter that reads 0 apart from no readable counter.
    if (any) {
        reading.packageMicrojoules = energy;
        reading.packageRangeMicrojoules = range;
    }
    return reading;
}

// The total only rises; the recorder takes the difference between two reads. The lock lets the two
// methods run on different threads.
void ApplePolishCallCounter::increment() {
    std::lock_guard lock(lock_);
    ++count_;
}

std::int64_t ApplePolishCallCounter::count() const {
    std::lock_guard lock(lock_);
    return count_;
}

LocalComputeRecorder::LocalComputeRecorder(std::shared_ptr<LocalComputeLedger> ledger,
                                           std::function<std::optional<std::int32_t>()> enginePID, Options options)
    : ledger_(std::move(ledger)), enginePID_(std::move(enginePID)), options_(std::move(options)) {
    // No on-device model exists here, so without a counter there is nothing to count.
    if (!options_.polishCalls) options_.polishCalls = [] { return std::int64_t{0}; };
    if (!options_.read) options_.read = [](std::int32_t pid) { return EngineComputeMeter::reading(pid); };
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
    queue_ = options_.queue;
    if (queue_ == nullptr) {
        ownQueue_ = std::make_unique<runtime::MainLoop>();
        // The thread uses the loop through a raw pointer, so the loop must outlive it; the
        // destructor's join ensures that.
        ownQueueThread_ = std::thread([loop = ownQueue_.get()] { loop->run(); });
        queue_ = ownQueue_.get();
    }
}

LocalComputeRecorder::~LocalComputeRecorder() {
    if (ownQueue_) {
        // Quit is posted so that it runs on the loop's own thread. The join has to come before the
        // members go, as destroying a joinable thread ends the program.
        ownQueue_->post([loop = ownQueue_.get()] { loop->quit(); });
        ownQueueThread_.join();
    }
}

// Pid, call count and time are taken here, at the moment of the call, so a delay on the queue does
// not shift them. Only the counter reading waits its turn.
void LocalComputeRecorder::dictationStarted() {
    const auto pid = enginePID_();
    const std::int64_t calls = options_.polishCalls();
    const runtime::WallTime at = options_.now();
    queue_->post([this, pid, calls, at] {
        // Cleared first, so that a start without an engine or a reading does not leave an older
        // start for the next finish.
        start_.reset();
        if (!pid) return;
        if (auto reading = options_.read(*pid)) start_ = Start{*reading, calls, at};
    });
}

void LocalComputeRecorder::dictationFinished(const std::string& path, double audioSeconds) {
    const auto pid = enginePID_();
    const std::int64_t calls = options_.polishCalls();
    const runtime::WallTime date = options_.now();
    queue_->post([this, pid, calls, date, path, audioSeconds] {
        // Moving from an optional leaves it engaged, which is why the reset that follows is
        // needed.
        const auto start = std::move(start_);
        start_.reset();  // each start serves one finish at most
        if (!start || !pid) return;
        const auto reading = options_.read(*pid);
        if (!reading) return;
        const auto compute = reading->since(start->reading);
        if (!compute) return;
        const double wallSeconds = std::chrono::duration<double>(date - start->at).count();
        // GPU time well beyond the elapsed time is not believable: with 1 s of slack, a 5 s
        // dictation reporting more than 6 s is dropped whole.
        if (compute->gpuSeconds > wallSeconds + kGpuSlackSeconds) return;
        // Counts of 4 at the start and 7 now give 3; a counter that went back gives 0, since the
        // ledger refuses negative counts.
        const std::int64_t polishCalls = calls - start->polishCalls < 1 ? 0 : calls - start->polishCalls;
        ledger_->append({date, path, audioSeconds, compute->cpuJoules, compute->gpuSeconds, polishCalls});
    });
}

}  // namespace orvel::engineclient
