// A live cursor delivery on a manual clock over a scripted field kept in memory: pastes append to it, a tail
// replacement swaps its end when the end is what it expects, and the polish answers from a table
// after a delay of its own.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/user_input_watch.h"
#include "app/runtime/executor.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_cursor_delivery.h"
#include "app/livedelivery/tests/scripted_field.h"

namespace orvel::livedelivery::testing {

struct DeliveryFixture {
    runtime::ManualExecutor main;
    std::string field;
    std::vector<std::string> pastes;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> replacements;  // old, new
    bool replaceLands = true;
    // The polish: answers[text] (the text unchanged when absent), after `polishDelay`.
    std::map<std::string, std::string> answers;
    std::map<std::string, std::string> failures;
    std::vector<std::pair<std::string, std::optional<std::string>>> polishAsks;  // text, context
    std::chrono::milliseconds polishDelay{100};
    bool withPolish = true;
    bool finishPolishEnabled = true;
    // The user's keys and clicks, stamped on the fixture's clock.
    delivery::UserInputWatch userInput{main.sharedClock()};
    std::optional<delivery::DictationSeparator::Context> before;
    int didFinish = 0;
    StreamingCursorDelivery::Events events;
    FieldScript live;  // the field's steps, set by `operations()`
    std::shared_ptr<StreamingCursorDelivery> delivery;

    StreamingCursorDelivery::Operations operations() {
        StreamingCursorDelivery::Operations ops;
        live = {};
        live.paste = [this](const std::string& text, std::function<void()> done) {
            pastes.push_back(text);
            field += text;
            main.post(done);
        };
        live.replaceTail = [this](const std::string& oldTail, const std::string& newTail, const std::string&,
                                  std::function<void(bool)> done) {
            replacements.emplace_back(oldTail, newTail);
            const bool ok = replaceLands && text::endsWith(field, oldTail);
            if (ok) field = field.substr(0, field.size() - oldTail.size()) + newTail;
            main.post([done, ok] { done(ok); });
        };
        if (withPolish) {
            ops.prepare = [this](const std::string& text, const std::optional<std::string>& context,
                                 std::function<void(StreamingCursorDelivery::Prepared)> done) {
                polishAsks.emplace_back(text, context);
                StreamingCursorDelivery::Prepared prepared{text, std::nullopt};
                if (auto it = answers.find(text); it != answers.end()) prepared.text = it->second;
                if (auto it = failures.find(text); it != failures.end()) prepared.polishFailure = it->second;
                main.postAfter(polishDelay, [done, prepared] { done(prepared); });
            };
        }
        ops.isFinishPolishEnabled = [this] { return finishPolishEnabled; };
        live.userActedSince = [this](runtime::SteadyTime since) { return userInput.acted(since); };
        if (before) live.precedingContext = [this] { return *before; };
        ops.didFinish = [this] { ++didFinish; };
        ops.log = [this](const std::string& line) { lines.push_back(line); };
        return ops;
    }
    // `start`: the field already holds text this dictation typed.
    void make(StreamingCursorDelivery::Operations ops, DeliveryLedger::Start start = {}) {
        delivery =
            StreamingCursorDelivery::make(main, ScriptedField::make(live), std::move(ops), events, std::move(start));
    }
    void make() { make(operations()); }

    // Ingests the committed text and runs everything that is due (units and their polish).
    void say(const std::string& committed) {
        delivery->ingest(committed);
        main.advance(std::chrono::seconds(1));
    }
    std::optional<StreamingCursorDelivery::Outcome> finish(const std::string& committed) {
        std::optional<StreamingCursorDelivery::Outcome> outcome;
        delivery->finish(committed, [&outcome](StreamingCursorDelivery::Outcome o) { outcome = std::move(o); });
        main.advance(std::chrono::seconds(5));
        return outcome;
    }
    std::size_t count(const std::string& head) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return text::startsWith(l, head); }));
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

}  // namespace orvel::livedelivery::testing
