/*
 * Turns corrections into dictionary writes that can be taken back. A new batch is merged with the
 * kept one, then has to pass the write gate, the backup and the opening of the store, in that
 * order; a failure at one of them puts the whole batch back into pending_, and into the kept file
 * if one is set. Otherwise the corrections are written one after another, and the receipts travel
 * inside the banner's action until undo reads them. The flags in Added link both directions, so a
 * new kind of write in add needs a flag that remove can act on.
 */
#include "app/learning/learned_term_harvest.h"

#include <algorithm>

#include "app/dictionary/dictionary_service.h"
#include "app/dictionary/replacement_rule_promotion.h"
#include "app/learning/kept_corrections_file.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/learning/taught_spellings.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::learning {

using dictionary::DictionaryService;
using dictionary::DictionaryStore;
using dictionary::ReplacementRulePromotion;
using dictionary::TriggerSanity;
using dictionary::VocabularyWord;
using dictionary::WordReplacement;
using text::ScriptBoundaryWhitespace;

namespace {

const runtime::Logger& promptLog() {
    static const runtime::Logger log("com.orvelapp.orvel", "LearnedTermPrompt");
    return log;
}

// Strips ASCII blanks from both ends; text made of nothing else comes back empty, which add reads
// as an empty trigger.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(first, last - first + 1);
}

// A failed read gives the same empty list as an empty store, so callers cannot tell the two apart.
std::vector<VocabularyWord> words(const DictionaryStore& store) {
    auto fetched = store.fetchWords();
    return fetched ? std::move(fetched.value()) : std::vector<VocabularyWord>{};
}

std::vector<WordReplacement> rules(const DictionaryStore& store) {
    auto fetched = store.fetchRules();
    return fetched ? std::move(fetched.value()) : std::vector<WordReplacement>{};
}

void postChange(runtime::NotificationCenter* center) {
    if (center) center->post(runtime::notifications::kDictionaryStoreDidChange);
}

}  // namespace

bool LearningNotificationsPreference::enabled(const runtime::SettingsStore& defaults) {
    // Only a switch's value is a choice; anything else stored leaves the table's default.
    if (const auto value = defaults.object(kKey))
        if (const bool* chosen = std::get_if<bool>(&value->value)) return *chosen;
    const auto table = preferences::SettingsKeys::defaultValue(kKey);
    // A key without a table entry, or with a default that is not a boolean, counts as off.
    return table && table->asBool().value_or(false);
}

LearnedTermAnnouncer LearnedTermAnnouncer::gated(
    const runtime::SettingsStore* defaults,
    std::function<void(const std::string&, const std::string&, std::function<void()>)> show,
    std::function<void(const std::string&)> deliveryLog) {
    return {[defaults, show, deliveryLog](const std::string& title, const std::string& undoLabel,
                                          std::function<void()> undo) {
        // Without a settings store there is no switch to ask, so the banner is shown. The switch
        // is read when a banner is due, so a change applies from the next one on.
        if (!defaults || LearningNotificationsPreference::enabled(*defaults)) {
            show(title, undoLabel, std::move(undo));
            return;
        }
        if (deliveryLog) deliveryLog("banner suppressed (learning notifications off)");
    }};
}

LearnedTermPrompt::Added LearnedTermWrites::add(const TermCorrection& c, const Environment& env) {
    LearnedTermPrompt::Added added;
    DictionaryStore& store = *env.store;
    // Both lists are snapshots from before the first write. The new-word test, the own-term test,
    // the search for an identical rule and the pin count below rely on that earlier state.
    const auto fetchedWords = words(store);
    const auto fetchedRules = rules(store);
    // Words are matched without regard to case, so a stored "Orvel" is the existing entry for a
    // corrected "orvel".
    const std::string correctedLower = text::toLower(c.corrected);
    std::optional<VocabularyWord> existing;
    for (const auto& w : fetchedWords) {
        if (text::toLower(w.word) == correctedLower) {
            existing = w;
            break;
        }
    }
    added.word = !existing;

    // The stored rule carries this spaced form and not c.original; remove derives it the same way
    // to find the rule again.
    const std::string trigger = ScriptBoundaryWhitespace::spaced(c.original);
    TriggerSanity verdict;
    // Such a correction skips the ordinary-word test, but a trigger that is blank or just a
    // numeral is still turned down.
    if (c.admitsOrdinaryTrigger) {
        const std::string t = trimmed(trigger);
        if (t.empty())
            verdict = {TriggerSanity::Kind::empty, {}};
        else if (ReplacementRulePromotion::isNumeralOnly(t))
            verdict = {TriggerSanity::Kind::numeralOnly, {}};
    } else {
        verdict = ReplacementRulePromotion::sanity(trigger, env.isOrdinaryWord);
    }

    std::optional<TriggerSanity> refusal;
    if (verdict.kind == TriggerSanity::Kind::ordinaryWord) {
        // Without an evidence source both counts are zero, which is below the minimum, so the
        // refusal stands.
        const auto [corrections, dictations] = env.correctionEvidence ? env.correctionEvidence(c.original, c.corrected)
                                                                      : std::pair<std::int64_t, std::int64_t>{0, 0};
        // An ordinary word gets its rule after at least three corrections that make up two thirds
        // or more of the dictations. With 3 corrections, 4 dictations pass (9 >= 8) and 5 do not
        // (9 < 10). Multiplying instead of dividing keeps the test in whole numbers.
        if (corrections >= kOverrideMinimumCorrections && 3 * corrections >= 2 * dictations) {
            added.ordinaryWordOverridden = true;
        } else {
            refusal = verdict;
        }
    } else if (verdict.kind == TriggerSanity::Kind::empty || verdict.kind == TriggerSanity::Kind::numeralOnly) {
        refusal = verdict;
    }

    bool ruleWanted = false;
    bool alreadyThere = false;
    bool ownTerm = false;
    if (!refusal) {
        std::vector<std::string> vocabulary;
        for (const auto& w : fetchedWords) vocabulary.push_back(w.word);
        std::vector<std::string> replacements;
        // A disabled rule does not make its replacement an own term, though the search for an
        // identical rule below does look at disabled ones.
        for (const auto& r : fetchedRules)
            if (r.isEnabled) replacements.push_back(r.replacementText);
        if (ReplacementRulePromotion::isOwnTerm(trigger, vocabulary, replacements)) {
            ownTerm = true;
        } else if (!c.vocabularyOnly) {
            ruleWanted = true;
            // This comparison is exact, case included, unlike the one for words.
            alreadyThere = std::any_of(fetchedRules.begin(), fetchedRules.end(), [&](const WordReplacement& r) {
                return r.originalText == trigger && r.replacementText == c.corrected;
            });
        }
    }

    // The word is added whatever was decided about the rule: a refused trigger or an own term
    // stops just the rule.
    DictionaryService::addVocabularyWords(c.corrected, fetchedWords, store, env.now);

    if (c.taughtHomophone && env.taughtSpellingsURL) {
        std::string term = c.corrected;
        if (existing) {
            term = existing->word;
        } else {
            // The snapshot predates the word just added, so the store is read again to record the
            // taught spelling under the form that was stored. If no entry matches, the corrected
            // text itself is used.
            for (const auto& w : words(store)) {
                if (text::toLower(w.word) == correctedLower) {
                    term = w.word;
                    break;
                }
            }
        }
        added.heardAs = TaughtSpellings::add(c.original, term, *env.taughtSpellingsURL);
    }

    if (ruleWanted) {
        added.ruleRefused = DictionaryService::addWordReplacement(trigger, c.corrected, fetchedRules, store, env.now);
        // An identical rule already stored is not reported as written, whatever the service answered.
        if (alreadyThere) added.ruleRefused.reset();
        added.rule = !alreadyThere && !added.ruleRefused;
    }

    // Correcting to a word that was already known pins it; a new word is not pinned here. With 11
    // pinned words this one becomes the twelfth, with 12 it is left as it is and pinRejected is
    // set.
    if (existing && !existing->isAlwaysInjected) {
        const auto pinned = std::count_if(fetchedWords.begin(), fetchedWords.end(),
                                          [](const VocabularyWord& w) { return w.isAlwaysInjected; });
        if (pinned < kMaxPinnedWords) {
            VocabularyWord pin = *existing;
            pin.isAlwaysInjected = true;
            (void)store.update(pin);
            added.promoted = true;
        } else {
            added.pinRejected = true;
        }
    }

    // A vocabulary-only correction asked for no rule, so there is no missing rule to explain.
    if (!c.vocabularyOnly) {
        added.ruleRefusal = refusal;
        added.triggerIsOwnTerm = ownTerm;
    }
    // A taught spelling alone posts nothing, since it goes to its own file and not into the
    // dictionary store.
    if (added.word || added.rule || added.promoted) postChange(env.notificationCenter);
    return added;
}

void LearnedTermWrites::remove(const TermCorrection& c, const LearnedTermPrompt::Added& added, const Environment& env) {
    DictionaryStore& store = *env.store;
    if (added.word) {
        // Reads the store afresh, because it may have changed between the write and the undo.
        for (const auto& w : words(store))
            if (w.word == c.corrected) (void)store.remove(w);
    } else if (added.promoted) {
        const std::string lower = text::toLower(c.corrected);
        for (auto w : words(store)) {
            if (text::toLower(w.word) == lower && w.isAlwaysInjected) {
                w.isAlwaysInjected = false;
                (void)store.update(w);
            }
        }
    }
    if (added.heardAs && env.taughtSpellingsURL)
        TaughtSpellings::remove(c.original, c.corrected, *env.taughtSpellingsURL);
    if (added.rule) {
        const std::string trigger = ScriptBoundaryWhitespace::spaced(c.original);
        for (const auto& r : rules(store))
            if (r.originalText == trigger && r.replacementText == c.corrected) (void)store.remove(r);
        // Posted once for the whole undo, covering a word or pin change made above; the return
        // keeps the last line from posting again.
        postChange(env.notificationCenter);
        return;
    }
    if (added.word || added.promoted) postChange(env.notificationCenter);
}

LearnedTermHarvestCoordinator::LearnedTermHarvestCoordinator(std::shared_ptr<dictionary::DictionaryWriteGate> gate,
                                                             LearnedTermAnnouncer announcer, MakeContext modelContext,
                                                             std::function<bool(const std::string&)> isOrdinaryWord,
                                                             CorrectionEvidence correctionEvidence, Reach reach)
    : reach_(std::move(reach)),
      gate_(std::move(gate)),
      announcer_(std::move(announcer)),
      makeContext_(std::move(modelContext)),
      isOrdinaryWord_(std::move(isOrdinaryWord)),
      correctionEvidence_(std::move(correctionEvidence)) {
    // Empty functions are filled in once here, so the other methods can call them without a check.
    // The default for taught spellings yields no path, which makes add and remove skip that file.
    if (!reach_.deliveryLog)
        reach_.deliveryLog = [](const std::string& line) { runtime::DeliveryLog::logDelivery(line); };
    if (!reach_.taughtSpellingsURL)
        reach_.taughtSpellingsURL = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
    if (!reach_.now) reach_.now = [] { return std::chrono::system_clock::now(); };
}

// Keeps the first of equal corrections and the order of the rest; [A, B, B, C] becomes [A, B, C].
std::vector<TermCorrection> LearnedTermHarvestCoordinator::deduplicated(
    const std::vector<TermCorrection>& corrections) {
    std::vector<TermCorrection> kept;
    for (const auto& c : corrections)
        if (std::find(kept.begin(), kept.end(), c) == kept.end()) kept.push_back(c);
    return kept;
}

void LearnedTermHarvestCoordinator::harvest(const std::vector<TermCorrection>& corrections) {
    if (corrections.empty()) return;
    // The kept corrections go first, so older ones are written before newer ones and a repeat does
    // not move them back.
    std::vector<TermCorrection> batch = pending_;
    batch.insert(batch.end(), corrections.begin(), corrections.end());
    commit(deduplicated(batch), true);
}

std::size_t LearnedTermHarvestCoordinator::keepAcrossRuns(std::filesystem::path file) {
    // The file has to be read before keptFile_ is set, because from then on setPending may
    // overwrite it.
    auto earlier = KeptCorrectionsFile::read(file);
    const std::size_t count = earlier.size();
    keptFile_ = std::move(file);
    earlier.insert(earlier.end(), pending_.begin(), pending_.end());
    // Cleared so that setPending sees a difference. With an empty file and one correction in
    // memory, the merged list would otherwise equal pending_ and would not be saved.
    pending_.clear();
    setPending(deduplicated(earlier));
    return count;
}

void LearnedTermHarvestCoordinator::setPending(std::vector<TermCorrection> corrections) {
    // The comparison needs the old pending_, so it comes before the move, and it spares a file
    // write when a blocked retry keeps the same batch. If saving fails, the batch is still kept in
    // memory.
    if (keptFile_ && corrections != pending_ && !KeptCorrectionsFile::write(*keptFile_, corrections))
        reach_.deliveryLog("learning: the kept corrections could not be saved in " + keptFile_->string());
    pending_ = std::move(corrections);
}

void LearnedTermHarvestCoordinator::retryPending() {
    // Silent when blocked again, since the user was already told when the batch was first kept.
    if (!pending_.empty()) commit(pending_, false);
}

void LearnedTermHarvestCoordinator::announce(DeferralReason reason, const std::vector<TermCorrection>& corrections) {
    if (announcer_.announce)
        announcer_.announce(LearnedTermDeferral::title(reason, corrections), text::tx("Got it"), [] {});
}

// By value: the kept batch itself is retried, and keeping or clearing it must not change this copy.
void LearnedTermHarvestCoordinator::commit(std::vector<TermCorrection> corrections, bool announceIfBlocked) {
    if (corrections.empty()) {
        setPending({});
        return;
    }
    const auto keep = [&](DeferralReason reason) {
        setPending(corrections);
        if (!announceIfBlocked) return;
        reach_.deliveryLog("learning: kept for later -- " + LearnedTermDeferral::title(reason, corrections));
        announce(reason, corrections);
    };
    // The checks run from the outside in: no backup is made while another copy holds the store,
    // and the store is not opened before the backup succeeded.
    if (gate_->isMainAppRunning()) return keep(DeferralReason::mainAppRunning);
    if (!gate_->backupBeforeWrite()) return keep(DeferralReason::backupFailed);
    auto store = makeContext_ ? makeContext_() : nullptr;
    if (!store) return keep(DeferralReason::storeUnavailable);
    // From here on the batch is no longer pending; offer works on this function's own copy.
    setPending({});
    offer(corrections, std::move(store));
}

void LearnedTermHarvestCoordinator::offer(const std::vector<TermCorrection>& corrections,
                                          std::shared_ptr<DictionaryStore> store) {
    // One environment serves the whole batch, so its entries share one time. The values are
    // positional and must follow the order of the fields in Environment.
    LearnedTermWrites::Environment env{
        store.get(), isOrdinaryWord_, correctionEvidence_, reach_.notificationCenter, reach_.taughtSpellingsURL(),
        reach_.now()};
    std::vector<LearnedTermPrompt::Receipt> receipts;
    // Each add reads the store again, so a later correction sees what an earlier one in the batch
    // wrote.
    for (const auto& c : corrections) receipts.push_back({c, LearnedTermWrites::add(c, env)});
    for (const auto& r : receipts)
        if (r.added.ruleRefused || r.added.ruleRefusal) promptLog().info("rule half refused, no banner (ticket 336)");
    for (const auto& r : receipts)
        if (auto line = LearnedTermPrompt::ruleOutcomeLine(r.c, r.added)) reach_.deliveryLog(*line);
    const std::string title = LearnedTermPrompt::title(receipts);
    // No title means nothing to announce, and then no Undo is offered either.
    if (title.empty() || !announcer_.announce) return;
    // The action holds its own receipts and a share of the store, which stays open as long as the
    // banner's action exists. The coordinator is held by a bare pointer and must outlive it.
    announcer_.announce(title, text::tx("Undo"), [this, receipts, store] { undo(receipts, store); });
}

void LearnedTermHarvestCoordinator::undo(const std::vector<LearnedTermPrompt::Receipt>& receipts,
                                         const std::shared_ptr<DictionaryStore>& store) {
    // Undo changes the store like any other write: not while another copy holds it, and never
    // without a verified backup first.
    // The Undo banner is gone by now: a refusal is told in a banner of its own.
    const auto refused = [this](const std::string& sentence) {
        if (announcer_.announce) announcer_.announce(sentence, text::tx("Got it"), [] {});
    };
    // The gate and the backup are asked again, because the banner may be answered long after the
    // write.
    if (gate_->isMainAppRunning()) {
        reach_.deliveryLog("learning: undo refused -- another copy of Orvel holds the dictionary");
        refused(text::tx("The undo did not happen: another copy of Orvel holds the dictionary."));
        return;
    }
    if (auto backup = gate_->backupBeforeWrite(); !backup) {
        reach_.deliveryLog("learning: undo refused -- the backup failed: " + backup.error().text());
        refused(text::tx("The undo did not happen: the dictionary could not be backed up first."));
        return;
    }
    LearnedTermWrites::Environment env{
        store.get(), isOrdinaryWord_, correctionEvidence_, reach_.notificationCenter, reach_.taughtSpellingsURL(),
        reach_.now()};
    for (const auto& r : receipts) LearnedTermWrites::remove(r.c, r.added, env);
    // Counts receipts, not store entries; one receipt can cover a word, a rule and a taught
    // spelling.
    reach_.deliveryLog("learning: undo removed " + std::to_string(receipts.size()) + " learned correction(s)");
}

}  // namespace orvel::learning
