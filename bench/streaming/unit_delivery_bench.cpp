// Cost of delivering one streamed sentence at the cursor after a long dictation already typed:
// normalising, the seam and repeat checks, the paste into a field in memory, and the sentence
// polish in place (context cut from the typed text, echo guard, tail replacement), with the polish
// answering at once. The typed length is the argument, in characters.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/runtime/executor.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_cursor_delivery.h"
#include "app/livedelivery/tests/scripted_field.h"

namespace {

using orvel::livedelivery::StreamingCursorDelivery;
using orvel::runtime::ManualExecutor;

std::string typedText(std::int64_t characters) {
    const std::string sentence = "We need twenty five percent more time for the review. ";
    std::string text;
    while (static_cast<std::int64_t>(text.size()) < characters) text += sentence;
    return text.substr(0, static_cast<std::size_t>(characters));
}

void BM_DeliverOneSentence(benchmark::State& state) {
    const std::string before = typedText(state.range(0));
    const std::string next = "Then we ship the release candidate on Friday morning.";
    for (auto _ : state) {
        state.PauseTiming();
        ManualExecutor main;
        std::string field = before;
        StreamingCursorDelivery::Operations ops;
        orvel::livedelivery::testing::FieldScript live;
        live.paste = [&field](const std::string& t, std::function<void()> done) {
            field += t;
            done();
        };
        live.replaceTail = [&field](const std::string& o, const std::string& n, const std::string&,
                                    std::function<void(bool)> done) {
            field = field.substr(0, field.size() - o.size()) + n;
            done(true);
        };
        ops.prepare = [](const std::string& t, const std::optional<std::string>&,
                         std::function<void(StreamingCursorDelivery::Prepared)> done) {
            done({t + " ", std::nullopt});
        };
        ops.log = [](const std::string&) {};
        // The dictation so far stands in the field, confirmed, its baseline taken.
        orvel::livedelivery::DeliveryLedger::Start start;
        start.typed = before;
        start.confirmedLength = static_cast<std::int64_t>(orvel::text::graphemeCount(before));
        start.baselineTaken = true;
        auto delivery = StreamingCursorDelivery::make(
            main, orvel::livedelivery::testing::ScriptedField::make(std::move(live)), ops, {}, std::move(start));
        state.ResumeTiming();
        delivery->ingest(before + next);
        main.runUntilIdle();
        benchmark::DoNotOptimize(field);
    }
}
BENCHMARK(BM_DeliverOneSentence)->Arg(0)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
