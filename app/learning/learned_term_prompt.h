// The texts of the learned-term writer: the banner title announcing what a batch of corrections
// wrote, the deferral banner's title saying why a batch was kept, and the delivery-log line about
// each correction's rule. English only on this build; the list separator is ", ".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/replacement_rule_promotion.h"
#include "app/learning/dictation_edit_learner.h"

namespace orvel::learning {

struct LocalizedItemList {
    static constexpr const char* kListSeparator = ", ";
    // label + ": " + value.
    static std::string labeled(const std::string& label, const std::string& value);
};

struct LearnedTermPrompt {
    // What one write of a correction did.
    struct Added {
        bool rule = false;                       // a rewrite rule was written
        bool word = false;                       // the corrected term was new and has been added
        bool promoted = false;                   // an existing word was pinned
        bool pinRejected = false;                // an existing word was not pinned: the pin limit was reached
        std::optional<std::string> ruleRefused;  // the dictionary service's refusal
        std::optional<dictionary::TriggerSanity> ruleRefusal;  // the trigger check that kept the rule out
        bool triggerIsOwnTerm = false;
        bool ordinaryWordOverridden = false;
        bool heardAs = false;  // recorded as a taught spelling
        bool operator==(const Added&) const = default;
    };
    struct Receipt {
        TermCorrection c;
        Added added;
    };

    // "original → corrected" per receipt, in order.
    static std::vector<std::string> pairs(const std::vector<Receipt>& receipts);
    static std::string addedClause(const std::vector<std::string>& items);
    static std::string wordOnlyClause(const std::vector<std::string>& items);
    static std::string ruleClause(const std::vector<std::string>& items);
    static std::string heardAsClause(const std::vector<std::string>& items);
    // The lines of what was written, joined with "\n"; empty when nothing is worth a banner.
    static std::string title(const std::vector<Receipt>& receipts);
    // The delivery-log line about the correction's rule, when there is something to say.
    static std::optional<std::string> ruleOutcomeLine(const TermCorrection& c, const Added& added);
};

// Why a batch of corrections was kept for later.
enum class DeferralReason { mainAppRunning, backupFailed, storeUnavailable };

struct LearnedTermDeferral {
    static std::string prefix(DeferralReason reason);
    // The deferral banner's title: the reason's label, ": ", the pair texts.
    static std::string title(DeferralReason reason, const std::vector<TermCorrection>& corrections);
};

}  // namespace orvel::learning
