/*
 * Builds the sentences that tell the user and the delivery log what became of a batch. For a
 * banner, title sorts the receipts into groups by their flags, and each group that has items
 * becomes one line through its clause function. The log line comes from the same flags but
 * explains a rule that was not written or was written against the ordinary-word test. Nothing here
 * changes state, so wording can be altered without touching the writes; an empty title, however,
 * makes the caller drop the banner and its Undo.
 */
#include "app/learning/learned_term_prompt.h"

#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::learning {

namespace {

std::string pairText(const TermCorrection& c) { return c.original + " → " + c.corrected; }

std::string items(const std::vector<std::string>& list) { return text::join(list, LocalizedItemList::kListSeparator); }

// `one` holds the single item as {0}; `several` the count as {0} and the items as {1}.
std::string counted(const char* one, const char* several, const std::vector<std::string>& list) {
    if (list.size() == 1) return text::fill(text::tx(one), {list.front()});
    return text::fill(text::tx(several), {std::to_string(list.size()), items(list)});
}

}  // namespace

std::string LocalizedItemList::labeled(const std::string& label, const std::string& value) {
    return label + ": " + value;
}

std::vector<std::string> LearnedTermPrompt::pairs(const std::vector<Receipt>& receipts) {
    std::vector<std::string> out;
    for (const auto& receipt : receipts) out.push_back(pairText(receipt.c));
    return out;
}

std::string LearnedTermPrompt::addedClause(const std::vector<std::string>& list) {
    return counted(N_("Added to the dictionary: {0}"), N_("Added to the dictionary ({0}): {1}"), list);
}

std::string LearnedTermPrompt::wordOnlyClause(const std::vector<std::string>& list) {
    return counted(N_("Dictionary word added: {0}"), N_("Dictionary words added ({0}): {1}"), list);
}

std::string LearnedTermPrompt::ruleClause(const std::vector<std::string>& list) {
    return counted(N_("Rewrite rule added: {0}"), N_("Rewrite rules added ({0}): {1}"), list);
}

std::string LearnedTermPrompt::heardAsClause(const std::vector<std::string>& list) {
    // Has no separate plural form: one pair or several are listed the same way.
    return text::fill(text::tx("Learned to write: {0}"), {items(list)});
}

std::string LearnedTermPrompt::title(const std::vector<Receipt>& receipts) {
    std::vector<std::string> both, wordOnly, ruleOnly, upgrades, heard;
    for (const auto& [c, added] : receipts) {
        // A new rule for a word that was already known, whether it got its pin or met the limit.
        // It is listed with the plain rules below.
        const bool upgrade = added.rule && (added.promoted || added.pinRejected);
        // A pin without a new rule gets no line, and neither does a new word whose rule the
        // service refused. A word whose trigger failed the earlier check is still listed as word
        // only.
        const bool plain = !added.promoted && !added.pinRejected && !added.ruleRefused &&
                           (added.rule || added.word || !added.ruleRefusal);
        if (upgrade) upgrades.push_back(pairText(c));
        if (plain) {
            if (added.word && added.rule)
                both.push_back(pairText(c));
            else if (added.word)
                wordOnly.push_back(c.corrected);
            else if (added.rule)
                ruleOnly.push_back(pairText(c));
        }
        // Independent of the groups above, so one pair can appear both as a rule and as a taught
        // spelling.
        if (added.heardAs) heard.push_back(pairText(c));
    }
    std::vector<std::string> rules = ruleOnly;
    rules.insert(rules.end(), upgrades.begin(), upgrades.end());
    std::vector<std::string> lines;
    if (!both.empty()) lines.push_back(addedClause(both));
    if (!wordOnly.empty()) lines.push_back(wordOnlyClause(wordOnly));
    if (!rules.empty()) lines.push_back(ruleClause(rules));
    if (!heard.empty()) lines.push_back(heardAsClause(heard));
    return text::join(lines, "\n");
}

std::optional<std::string> LearnedTermPrompt::ruleOutcomeLine(const TermCorrection& c, const Added& added) {
    const std::string pair = "'" + c.original + "' -> '" + c.corrected + "'";
    // Needs the rule as well: an override whose rule was already stored or was refused falls
    // through to the checks below.
    if (added.ordinaryWordOverridden && added.rule)
        return "learning: rule written on repetition " + pair + " (ordinary word, corrected often enough)";
    // The order of the tests decides which reason is given; a rule written in the ordinary way
    // passes them all and yields no line.
    if (added.triggerIsOwnTerm)
        return "learning: accepted, no rule written " + pair + " (trigger is one of his own terms)";
    if (added.ruleRefusal) {
        using Kind = dictionary::TriggerSanity::Kind;
        const auto because = [&](const char* reason) {
            return "learning: accepted, no rule written " + pair + " (" + reason + ")";
        };
        switch (added.ruleRefusal->kind) {
            case Kind::ordinaryWord: return because("trigger is an ordinary word");
            case Kind::empty: return because("empty trigger");
            case Kind::numeralOnly: return because("numeral fragment");
            case Kind::ok: return std::nullopt;
        }
    }
    if (added.ruleRefused) return "learning: accepted, no rule written " + pair + " (the rule table refused it)";
    return std::nullopt;
}

std::string LearnedTermDeferral::prefix(DeferralReason reason) {
    switch (reason) {
        case DeferralReason::mainAppRunning: return text::tx("Correction found — will be written once Orvel quits");
        case DeferralReason::backupFailed: return text::tx("Correction found, but the backup failed — try again later");
        case DeferralReason::storeUnavailable:
            return text::tx("Correction found, but the dictionary couldn't be opened — try again later");
    }
    // Reached just for a value outside the enumerators.
    return {};
}

std::string LearnedTermDeferral::title(DeferralReason reason, const std::vector<TermCorrection>& corrections) {
    std::vector<std::string> list;
    // Lists the full batch handed in, so corrections kept from earlier attempts are named again
    // beside the new ones.
    for (const auto& c : corrections) list.push_back(pairText(c));
    return LocalizedItemList::labeled(prefix(reason), items(list));
}

}  // namespace orvel::learning
