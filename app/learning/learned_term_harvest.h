// Writing learned corrections into the dictionary: the coordinator refuses to write while another
// copy of the application holds the store, makes a verified backup before every write, and either
// writes a batch (vocabulary word, rewrite rule, pin, taught spelling) or keeps it in memory with a
// banner saying why. The banner after a write offers Undo, which takes back exactly what was written
// and passes the same gate and backup first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/learning/learned_term_prompt.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"

namespace orvel::learning {

// The user's switch for learned-term banners; absent or not a boolean means on.
struct LearningNotificationsPreference {
    static constexpr const char* kKey = preferences::SettingsKeys::kLearningNotificationsEnabled;
    static bool enabled(const runtime::SettingsStore& defaults);
};

// The one way learning shows a banner: a title, the action's label and the action.
struct LearnedTermAnnouncer {
    std::function<void(const std::string& title, const std::string& undoLabel, std::function<void()> undo)> announce;

    // Shows through `show` while the preference in `defaults` (which outlives the announcer) is on,
    // read at every call; otherwise drops the
    // banner with one delivery-log line. The learned term stays written either way.
    static LearnedTermAnnouncer gated(
        const runtime::SettingsStore* defaults,
        std::function<void(const std::string&, const std::string&, std::function<void()>)> show,
        std::function<void(const std::string&)> deliveryLog);
};

using CorrectionEvidence =
    std::function<std::pair<std::int64_t, std::int64_t>(const std::string& original, const std::string& corrected)>;

struct LearnedTermWrites {
    static constexpr int kMaxPinnedWords = 12;
    static constexpr std::int64_t kOverrideMinimumCorrections = 3;

    struct Environment {
        dictionary::DictionaryStore* store = nullptr;
        std::function<bool(const std::string&)> isOrdinaryWord;
        CorrectionEvidence correctionEvidence;
        runtime::NotificationCenter* notificationCenter = nullptr;
        std::optional<std::filesystem::path> taughtSpellingsURL;
        runtime::WallTime now{};
    };

    // Writes one correction; what it did.
    static LearnedTermPrompt::Added add(const TermCorrection& c, const Environment& env);
    // Takes back one write.
    static void remove(const TermCorrection& c, const LearnedTermPrompt::Added& added, const Environment& env);
};

class LearnedTermHarvestCoordinator {
public:
    using MakeContext = std::function<std::shared_ptr<dictionary::DictionaryStore>()>;

    // What the coordinator reaches beyond its store; each function left empty is the system one (the
    // process's delivery log, the clock), but the taught-spellings file is only the one handed in: none
    // left empty. The dictionary's changes are told
    // on `notificationCenter` (the application's, which outlives the coordinator); none: nowhere.
    struct Reach {
        std::function<void(const std::string&)> deliveryLog;
        std::function<std::optional<std::filesystem::path>()> taughtSpellingsURL;
        runtime::NotificationCenter* notificationCenter = nullptr;
        std::function<runtime::WallTime()> now;
    };

    LearnedTermHarvestCoordinator(std::shared_ptr<dictionary::DictionaryWriteGate> gate, LearnedTermAnnouncer announcer,
                                  MakeContext modelContext, std::function<bool(const std::string&)> isOrdinaryWord,
                                  CorrectionEvidence correctionEvidence, Reach reach);
    LearnedTermHarvestCoordinator(std::shared_ptr<dictionary::DictionaryWriteGate> gate, LearnedTermAnnouncer announcer,
                                  MakeContext modelContext, std::function<bool(const std::string&)> isOrdinaryWord,
                                  CorrectionEvidence correctionEvidence)
        : LearnedTermHarvestCoordinator(std::move(gate), std::move(announcer), std::move(modelContext),
                                        std::move(isOrdinaryWord), std::move(correctionEvidence), Reach{}) {}

    void harvest(const std::vector<TermCorrection>& corrections);
    // Writes the kept batch, without a deferral banner; nothing when none is kept.
    void retryPending();
    const std::vector<TermCorrection>& pending() const { return pending_; }
    // From now on the kept batch is kept in `file` too, so that it outlasts a quit; what an earlier
    // run left there is kept again now (in front of anything kept already). Answers how many
    // corrections came from the file.
    std::size_t keepAcrossRuns(std::filesystem::path file);

    static std::vector<TermCorrection> deduplicated(const std::vector<TermCorrection>& corrections);

private:
    void commit(std::vector<TermCorrection> corrections, bool announceIfBlocked);
    void setPending(std::vector<TermCorrection> corrections);
    void announce(DeferralReason reason, const std::vector<TermCorrection>& corrections);
    void offer(const std::vector<TermCorrection>& corrections, std::shared_ptr<dictionary::DictionaryStore> store);
    void undo(const std::vector<LearnedTermPrompt::Receipt>& receipts,
              const std::shared_ptr<dictionary::DictionaryStore>& store);

    Reach reach_;
    std::shared_ptr<dictionary::DictionaryWriteGate> gate_;
    LearnedTermAnnouncer announcer_;
    MakeContext makeContext_;
    std::function<bool(const std::string&)> isOrdinaryWord_;
    CorrectionEvidence correctionEvidence_;
    std::vector<TermCorrection> pending_;
    std::optional<std::filesystem::path> keptFile_;
};

}  // namespace orvel::learning
