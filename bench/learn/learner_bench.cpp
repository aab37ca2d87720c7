// The learner's report for a 4,000-character delivery inside a 1 MB field, as the field watch asks it
// every second: time per report and the peak heap the report takes beyond what it was given; the
// harvest's report with its punctuation check; and the field watch's once-a-second retention test
// over the same field.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "app/learning/dictation_edit_learner.h"
#include "app/learning/dictation_edit_observer.h"

namespace {

std::atomic<std::size_t> bytesInUse{0};
std::atomic<std::size_t> peakBytes{0};

void noteAllocation(std::size_t size) {
    const std::size_t now = bytesInUse.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {}
}

}  // namespace

// Every allocation carries its size in front, so the heap in use is known exactly. (The compiler
// cannot see that the pointer freed is the one malloc returned, a block header before it.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *block = size;
    noteAllocation(size);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    bytesInUse.fetch_sub(*block);
    std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace {

using orvel::learning::DictationEditLearner;
using orvel::learning::LearnerEvidence;

std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Words of the pool until the text holds `chars` characters (or `bytes` bytes, for the field).
std::string words(std::size_t chars, unsigned seed, const std::vector<std::string>& pool, bool countBytes = false) {
    std::mt19937 random(seed);
    std::string out;
    while ((countBytes ? out.size() : characters(out)) < chars)
        out += pool[random() % pool.size()] + (random() % 9 == 0 ? ". " : " ");
    return out;
}

const std::vector<std::string>& latinPool() {
    static const std::vector<std::string> pool{"alpha",  "bravo",    "charlie",   "delta",      "echo",    "foxtrot",
                                               "golf",   "hotel",    "india",     "juliet",     "kilo",    "lima",
                                               "mike",   "november", "oscar",     "papa",       "quebec",  "romeo",
                                               "sierra", "tango",    "uniform",   "victor",     "whiskey", "xray",
                                               "yankee", "zulu",     "Protokoll", "Kubernetes", "meeting", "review"};
    return pool;
}

const std::vector<std::string>& hanPool() {
    static const std::vector<std::string> pool{"我们", "今天", "讨论", "项目", "进度", "然后", "再",   "在",
                                               "会议", "明天", "需要", "完成", "测试", "发布", "计划", "问题"};
    return pool;
}

// A field of 1 MB holding the delivery, with two corrections made in it, half way down.
void runReport(benchmark::State& state, const std::vector<std::string>& pool, const std::string& from,
               const std::string& to) {
    std::string delivered = words(3990, 1, pool);
    delivered.insert(delivered.rfind(' ', delivered.size() / 2) + 1, from + " ");
    std::string edited = delivered;
    edited.replace(edited.find(from + " "), from.size(), to);
    const std::string before = words(500'000, 2, pool, true);
    const std::string after = words(1'048'576 - 500'000 - edited.size() - 2, 3, pool, true);
    const std::string field = before + " " + edited + " " + after;
    const LearnerEvidence evidence{[](const std::string&) { return std::int64_t{0}; },
                                   [](const std::string&, const std::string&) { return std::int64_t{0}; },
                                   [](const std::string&) { return false; }, [](const std::string&) { return false; },
                                   [](const std::string&, const std::string&) { return std::int64_t{0}; }};
    std::size_t peak = 0, candidates = 0;
    for (auto _ : state) {
        const std::size_t base = bytesInUse.load();
        peakBytes.store(base);
        auto report = DictationEditLearner::report(delivered, field, {}, evidence);
        peak = std::max(peak, peakBytes.load() - base);
        candidates = report.candidates.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["candidates"] = static_cast<double>(candidates);
    state.counters["field_MB"] = static_cast<double>(field.size()) / (1024.0 * 1024.0);
    state.counters["delivered_chars"] = static_cast<double>(characters(delivered));
}

void LatinDeliveryInOneMegabyteField(benchmark::State& state) {
    runReport(state, latinPool(), "Protokol", "Protokoll");
}
void HanDeliveryInOneMegabyteField(benchmark::State& state) { runReport(state, hanPool(), "在家", "再家"); }

}  // namespace

BENCHMARK(LatinDeliveryInOneMegabyteField)->Unit(benchmark::kMillisecond);
BENCHMARK(HanDeliveryInOneMegabyteField)->Unit(benchmark::kMillisecond);

namespace {

void TokenizeOneMegabyte(benchmark::State& state) {
    const std::string field = words(1'048'576, 2, state.range(0) ? hanPool() : latinPool(), true);
    for (auto _ : state) benchmark::DoNotOptimize(DictationEditLearner::tokens(field));
}

}  // namespace

BENCHMARK(TokenizeOneMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

namespace {

// The field watch's per-second test: does a 1 MB field still hold a 4,000-character (joined) delivery.
void WatchRetentionTestInOneMegabyteField(benchmark::State& state) {
    const std::string delivered = words(3990, 1, latinPool());
    const std::string field = words(500'000, 2, latinPool(), true) + " " + delivered + " " +
                              words(1'048'576 - 500'000 - delivered.size() - 2, 3, latinPool(), true);
    bool held = false;
    for (auto _ : state) {
        held = orvel::learning::DictationEditObserver::stillHolds(delivered, field);
        benchmark::DoNotOptimize(held);
    }
    state.counters["held"] = held ? 1 : 0;
}

}  // namespace

BENCHMARK(WatchRetentionTestInOneMegabyteField)->Unit(benchmark::kMillisecond);

namespace {

// At a harvest: the report, then the punctuation check in the window the report's alignment chose,
// for a delivery whose only edit is one mark, inside a 1 MB field.
void HarvestWithPunctuationCheckInOneMegabyteField(benchmark::State& state) {
    const std::string delivered = words(3990, 1, latinPool());
    std::string edited = delivered;
    edited[edited.find(". ")] = '!';
    const std::string field = words(500'000, 2, latinPool(), true) + " " + edited + " " +
                              words(1'048'576 - 500'000 - edited.size() - 2, 3, latinPool(), true);
    const LearnerEvidence evidence{[](const std::string&) { return std::int64_t{0}; },
                                   [](const std::string&, const std::string&) { return std::int64_t{0}; },
                                   [](const std::string&) { return false; }, [](const std::string&) { return false; },
                                   [](const std::string&, const std::string&) { return std::int64_t{0}; }};
    std::size_t peak = 0, marks = 0;
    for (auto _ : state) {
        const std::size_t base = bytesInUse.load();
        peakBytes.store(base);
        const auto report = DictationEditLearner::report(delivered, field, {}, evidence);
        const auto edits = orvel::learning::DictationEditObserver::punctuationEdits(delivered, field, report);
        peak = std::max(peak, peakBytes.load() - base);
        marks = edits ? edits->size() : 0;
        benchmark::DoNotOptimize(edits);
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["marks_changed"] = static_cast<double>(marks);
}

}  // namespace

BENCHMARK(HarvestWithPunctuationCheckInOneMegabyteField)->Unit(benchmark::kMillisecond);
