/*
 * Finds stored rule triggers that script-boundary spacing would change and saves the changed form.
 * At launch each step that cannot go on returns 0 before anything is written.
 */
#include "app/dictionary/rewrite_trigger_normal_form.h"

#include <utility>
#include <vector>

#include "app/text/script_boundary_whitespace.h"

namespace orvel::dictionary {

int RewriteTriggerNormalForm::pendingCount(const DictionaryStore& store) {
    auto rules = store.fetchRules();
    if (!rules) return 0;
    int pending = 0;
    for (const auto& rule : rules.value())
        if (text::ScriptBoundaryWhitespace::spaced(rule.originalText) != rule.originalText) ++pending;
    return pending;
}

int RewriteTriggerNormalForm::run(DictionaryStore& store) {
    auto rules = store.fetchRules();
    if (!rules) return 0;
    // Holds only the rules that change, by id, so untouched rows are not written.
    std::vector<std::pair<std::int64_t, std::string>> rewrites;
    for (const auto& rule : rules.value()) {
        std::string normal = text::ScriptBoundaryWhitespace::spaced(rule.originalText);
        if (normal != rule.originalText) rewrites.emplace_back(rule.id, std::move(normal));
    }
    if (rewrites.empty()) return 0;
    if (!store.updateTriggers(rewrites)) return 0;
    return static_cast<int>(rewrites.size());
}

int RewriteTriggerNormalForm::runAtLaunch(DictionaryStore& store, DictionaryWriteGate& gate,
                                          const std::function<void(const std::string&)>& deliveryLog) {
    // Counting comes first, so a launch with nothing pending makes no backup.
    if (pendingCount(store) < 1) return 0;
    if (gate.isMainAppRunning()) return 0;
    // Must stay ahead of run(), which overwrites the old triggers.
    if (!gate.backupBeforeWrite()) return 0;
    // Fetches the rules afresh, so the result can differ from the count above.
    const int rewritten = run(store);
    if (rewritten > 0 && deliveryLog)
        deliveryLog("dictionary: rewrite-trigger normalisation rewrote " + std::to_string(rewritten) + " rule(s)");
    return rewritten;
}

}  // namespace orvel::dictionary
