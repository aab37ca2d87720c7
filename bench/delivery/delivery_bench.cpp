// Costs of the tail editor's text rules on a long field and of one replacement-bridge request
// (assembly check, parse, route) without sockets.
#include <benchmark/benchmark.h>

#include <string>

#include "app/taileditor/replacement_bridge.h"
#include "app/runtime/executor.h"
#include "app/taileditor/tail_edit_rules.h"

namespace orvel {
namespace {

// Times two text rules and one bridge request, each on input built before the loop so that only
// the calls are measured. Both text benchmarks use this field of 200 numbered lines, which ends in
// the phrase that the replacement case swaps. The bridge case needs no connection: its request is
// a string handed to the check, the parser and the router in turn.
std::string longField() {
    std::string field;
    for (int i = 0; i < 200; ++i) field += "Sentence number " + std::to_string(i) + " of the letter.\n";
    return field + "see you tmrw";
}

void BM_SuffixMatchIgnoringWhitespace(benchmark::State& state) {
    const std::string field = longField();
    // The field is 6,902 bytes long, so this is its last 3,451 bytes, an exact suffix of it.
    const std::string ledger = field.substr(field.size() / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(taileditor::TailEditRules::suffixMatchesIgnoringWhitespace(field, ledger));
}
BENCHMARK(BM_SuffixMatchIgnoringWhitespace);

void BM_AuthoritativeReplacement(benchmark::State& state) {
    const std::string value = longField();
    const std::string current = value + "See you tomorrow.See you tomorrow.";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            taileditor::TailEditRules::authoritativeReplacement(value, "see you tmrw", "See you tomorrow.", current));
}
BENCHMARK(BM_AuthoritativeReplacement);

void BM_BridgeRequest(benchmark::State& state) {
    runtime::ManualExecutor main;
    taileditor::ReplacementBridge::Options options;
    options.port = 8730;
    taileditor::ReplacementBridge bridge(main, options);
    // The request has to carry this bridge's token and port, so a change to 8730 must be made in
    // both places.
    const std::string request = "GET /next?token=" + bridge.token() +
                                " HTTP/1.1\r\nHost: 127.0.0.1:8730\r\nOrigin: http://localhost:3080\r\n\r\n";
    for (auto _ : state) {
        if (taileditor::ReplacementBridge::hasCompleteRequest(request) !=
            taileditor::ReplacementBridge::Completeness::complete)
            break;
        benchmark::DoNotOptimize(bridge.route(*taileditor::ReplacementBridge::parseRequest(request)));
    }
}
BENCHMARK(BM_BridgeRequest);

}  // namespace
}  // namespace orvel
