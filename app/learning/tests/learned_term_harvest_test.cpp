// Learned corrections written into a real dictionary store file: words, rules, pins, the ordinary-word
// override, own terms, a rule already there, Undo behind the write gate, and batches kept while the
// store is held by another copy of the application.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/learning/learned_term_harvest.h"
#include "app/learning/tests/temp_dir.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"

namespace orvel::learning {
namespace {

using dictionary::DictionaryStore;
using dictionary::DictionaryStoreBackup;
using dictionary::TriggerSanity;
using dictionary::VocabularyWord;
using dictionary::WordReplacement;

// The live gate's backup on a real file, with switches for the two refusals.
struct SwitchGate final : dictionary::DictionaryWriteGate {
    explicit SwitchGate(std::filesystem::path store) : live(std::move(store)) {}
    bool isMainAppRunning() const override { return heldElsewhere; }
    dictionary::BackupResult backupBeforeWrite() override {
        ++backups;
        if (backupBreaks) return dictionary::BackupError::folderUnavailable("broken");
        return live.backupBeforeWrite();
    }
    dictionary::LiveDictionaryWriteGate live;
    bool heldElsewhere = false;
    bool backupBreaks = false;
    int backups = 0;
};

struct Banner {
    std::string title;
    std::string label;
    std::function<void()> action;
};

struct Writer {
    TempDir dir;
    std::filesystem::path storeURL = dir.path() / "dictionary.store";
    std::shared_ptr<SwitchGate> gate = std::make_shared<SwitchGate>(storeURL);
    std::unique_ptr<DictionaryStore> store = std::move(DictionaryStore::open(storeURL).value());
    std::vector<Banner> banners;
    std::vector<std::string> lines;
    std::pair<std::int64_t, std::int64_t> evidence{0, 0};
    std::set<std::string> ordinary{"quick", "the"};
    runtime::NotificationCenter center;
    int changes = 0;
    LearnedTermHarvestCoordinator coordinator{
        gate,
        LearnedTermAnnouncer{[this](const std::string& t, const std::string& l, std::function<void()> a) {
            banners.push_back({t, l, std::move(a)});
        }},
        [this]() -> std::shared_ptr<DictionaryStore> {
            auto opened = DictionaryStore::open(storeURL);
            if (!opened) return nullptr;
            return std::shared_ptr<DictionaryStore>(std::move(opened.value()));
        },
        [this](const std::string& w) { return ordinary.count(w) > 0; },
        [this](const std::string&, const std::string&) { return evidence; },
        {[this](const std::string& l) { lines.push_back(l); },
         [] { return std::optional<std::filesystem::path>{}; },
         &center,
         {}}};

    Writer() {
        center.addObserver(runtime::notifications::kDictionaryStoreDidChange,
                           [this](const auto&, const auto&) { ++changes; });
    }
    void word(const std::string& w, bool pinned = false) {
        VocabularyWord v(w, std::chrono::system_clock::now(), pinned);
        ASSERT_TRUE(store->insert(v));
    }
    void rule(const std::string& from, const std::string& to) {
        WordReplacement r(from, to, std::chrono::system_clock::now());
        ASSERT_TRUE(store->insert(r));
    }
    std::vector<std::string> words() const {
        std::vector<std::string> out;
        const auto fetched = store->fetchWords();
        for (const auto& w : fetched.value()) out.push_back(w.word + (w.isAlwaysInjected ? "*" : ""));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> rules() const {
        std::vector<std::string> out;
        const auto fetched = store->fetchRules();
        for (const auto& r : fetched.value()) out.push_back(r.originalText + "=" + r.replacementText);
        std::sort(out.begin(), out.end());
        return out;
    }
    LearnedTermPrompt::Added add(const TermCorrection& c) {
        LearnedTermWrites::Environment env{store.get(),
                                           [this](const std::string& w) { return ordinary.count(w) > 0; },
                                           [this](const std::string&, const std::string&) { return evidence; },
                                           &center,
                                           std::nullopt,
                                           std::chrono::system_clock::now()};
        return LearnedTermWrites::add(c, env);
    }
};

TermCorrection pair(const std::string& original, const std::string& corrected) { return {original, corrected}; }

TEST(LearnedTermHarvest, WritesTheWordAndRuleBehindAVerifiedBackupAndUndoesExactly) {
    Writer w;
    w.word("Existing");
    w.rule("teh", "the");
    const auto wordsBefore = w.words();
    const auto rulesBefore = w.rules();
    w.coordinator.harvest({pair("quick brown", "Quickbrown")});

    EXPECT_EQ(w.rules(), (std::vector<std::string>{"quick brown=Quickbrown", "teh=the"}));
    EXPECT_EQ(w.words(), (std::vector<std::string>{"Existing", "Quickbrown"}));
    const auto backups = DictionaryStoreBackup::automaticBackups(w.storeURL);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_FALSE(DictionaryStoreBackup::verifyReadable(backups[0]));
    ASSERT_EQ(w.banners.size(), 1u);
    EXPECT_EQ(w.banners[0].title, "Added to the dictionary: quick brown → Quickbrown");
    EXPECT_EQ(w.banners[0].label, "Undo");
    EXPECT_GT(w.changes, 0);

    w.banners[0].action();
    EXPECT_EQ(w.words(), wordsBefore);
    EXPECT_EQ(w.rules(), rulesBefore);
    EXPECT_EQ(DictionaryStoreBackup::automaticBackups(w.storeURL).size(), 2u) << "Undo backs the store up first";
}

// Read in German: the banner's button and the refusals speak the interface language.
TEST(LearnedTermHarvest, UndoIsRefusedWhileAnotherCopyHoldsTheStoreOrTheBackupFails) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the build's German catalog";
    for (bool heldElsewhere : {true, false}) {
        SCOPED_TRACE(heldElsewhere ? "held elsewhere" : "backup fails");
        Writer w;
        w.coordinator.harvest({pair("quick brown", "Quickbrown")});
        ASSERT_EQ(w.banners.size(), 1u);
        EXPECT_EQ(w.banners[0].label, "R\u00fcckg\u00e4ngig");
        w.gate->heldElsewhere = heldElsewhere;
        w.gate->backupBreaks = !heldElsewhere;
        w.banners[0].action();
        EXPECT_EQ(w.rules(), (std::vector<std::string>{"quick brown=Quickbrown"}));
        EXPECT_EQ(w.words(), (std::vector<std::string>{"Quickbrown"}));
        ASSERT_FALSE(w.lines.empty());
        EXPECT_EQ(w.lines.back().rfind("learning: undo refused -- ", 0), 0u) << w.lines.back();
        ASSERT_EQ(w.banners.size(), 2u) << "the user is told the Undo did not happen";
        const std::string& refusal = w.banners[1].title;
        EXPECT_EQ(refusal.rfind("R\u00fcckg\u00e4ngigmachen nicht m\u00f6glich: ", 0), 0u) << refusal;
        for (const char* english : {"another", "backed", "dictionary", "undo"})
            EXPECT_EQ(refusal.find(english), std::string::npos) << refusal;
        EXPECT_EQ(w.banners[1].label, "Verstanden");
    }
}

TEST(LearnedTermHarvest, UndoOfAHanLatinCorrectionRemovesTheRuleUnderItsSpacedTrigger) {
    Writer w;
    w.coordinator.harvest({pair("用react写", "用 React 写")});
    EXPECT_EQ(w.rules(), (std::vector<std::string>{"用 react 写=用 React 写"}));
    ASSERT_EQ(w.banners.size(), 1u);
    w.banners[0].action();
    EXPECT_TRUE(w.rules().empty());
    EXPECT_TRUE(w.words().empty());
}

TEST(LearnedTermHarvest, PinsAnExistingWordUpToTwelvePinnedWords) {
    for (int pinnedBefore : {11, 12}) {
        SCOPED_TRACE(pinnedBefore);
        Writer w;
        for (int i = 0; i < pinnedBefore; ++i) w.word("Pinned" + std::to_string(i), true);
        w.word("Kubernetes");
        const auto added = w.add(pair("cooper netties", "kubernetes"));
        EXPECT_FALSE(added.word) << "the differently cased word is already there";
        EXPECT_TRUE(added.rule);
        EXPECT_EQ(added.promoted, pinnedBefore == 11);
        EXPECT_EQ(added.pinRejected, pinnedBefore == 12);
        const auto all = w.words();
        EXPECT_EQ(std::count(all.begin(), all.end(), "Kubernetes*"), pinnedBefore == 11 ? 1 : 0);
    }
}

TEST(LearnedTermHarvest, AnOrdinaryWordTriggerNeedsThreeAcceptancesAndTwoThirdsOfItsDictations) {
    struct Case {
        std::int64_t corrections, dictations;
        bool written;
    };
    for (const Case c : {Case{2, 0, false}, Case{3, 4, true}, Case{3, 5, false}, Case{6, 9, true}}) {
        SCOPED_TRACE(std::to_string(c.corrections) + "/" + std::to_string(c.dictations));
        Writer w;
        w.evidence = {c.corrections, c.dictations};
        const auto added = w.add(pair("quick", "Quik"));
        EXPECT_EQ(added.rule, c.written);
        EXPECT_EQ(added.ordinaryWordOverridden, c.written);
        EXPECT_EQ(added.ruleRefusal.has_value(), !c.written);
        EXPECT_TRUE(added.word) << "the word is written either way";
        const auto line = LearnedTermPrompt::ruleOutcomeLine(pair("quick", "Quik"), added);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, c.written
                             ? "learning: rule written on repetition 'quick' -> 'Quik' (ordinary word, corrected "
                               "often enough)"
                             : "learning: accepted, no rule written 'quick' -> 'Quik' (trigger is an ordinary word)");
    }
    Writer w;  // a correction that admits an ordinary trigger skips the word test
    TermCorrection admitted = pair("quick", "Quik");
    admitted.admitsOrdinaryTrigger = true;
    EXPECT_TRUE(w.add(admitted).rule);
}

TEST(LearnedTermHarvest, OwnTermsAndRulesAlreadyThereAreNotReportedAsWritten) {
    {
        SCOPED_TRACE("trigger is one of the user's terms");
        Writer w;
        w.word("Zed");
        const auto added = w.add(pair("zed", "Zedd"));
        EXPECT_TRUE(added.triggerIsOwnTerm);
        EXPECT_FALSE(added.rule);
        EXPECT_TRUE(added.word);
        EXPECT_TRUE(w.rules().empty());
    }
    {
        SCOPED_TRACE("identical rule stored");
        Writer w;
        w.rule("quick brown", "Quickbrown");
        const auto added = w.add(pair("quick brown", "Quickbrown"));
        EXPECT_FALSE(added.rule);
        EXPECT_FALSE(added.ruleRefused);
        EXPECT_EQ(w.rules(), (std::vector<std::string>{"quick brown=Quickbrown"}));
    }
    {
        SCOPED_TRACE("vocabulary only");
        Writer w;
        TermCorrection c = pair("quick", "Quik");
        c.vocabularyOnly = true;
        const auto added = w.add(c);
        EXPECT_FALSE(added.rule);
        EXPECT_FALSE(added.ruleRefusal) << "a refusal is dropped for a vocabulary-only correction";
        EXPECT_TRUE(added.word);
    }
}

TEST(LearnedTermHarvest, KeepsABatchWhileBlockedAndWritesItOnRetry) {
    Writer w;
    w.gate->heldElsewhere = true;
    w.coordinator.harvest({pair("quick brown", "Quickbrown")});
    EXPECT_TRUE(w.rules().empty());
    EXPECT_EQ(w.gate->backups, 0);
    ASSERT_EQ(w.banners.size(), 1u);
    EXPECT_EQ(w.banners[0].title, "Correction found — will be written once Orvel quits: quick brown → Quickbrown");
    EXPECT_EQ(w.banners[0].label, "Got it");

    w.coordinator.retryPending();  // still held: silent
    EXPECT_EQ(w.banners.size(), 1u);
    EXPECT_EQ(w.coordinator.pending().size(), 1u);

    // A second harvest puts the kept batch first, without duplicates, and announces again.
    w.coordinator.harvest({pair("quick brown", "Quickbrown"), pair("cooper netties", "Kubernetes")});
    EXPECT_EQ(w.coordinator.pending().size(), 2u);
    EXPECT_EQ(w.banners.size(), 2u);

    w.gate->heldElsewhere = false;
    w.coordinator.retryPending();
    EXPECT_TRUE(w.coordinator.pending().empty());
    EXPECT_EQ(w.rules(), (std::vector<std::string>{"cooper netties=Kubernetes", "quick brown=Quickbrown"}));
    ASSERT_EQ(w.banners.size(), 3u);
    EXPECT_EQ(w.banners[2].label, "Undo");
}

TEST(LearnedTermHarvest, AFailedBackupOrUnopenableStoreKeepsTheBatch) {
    Writer w;
    w.gate->backupBreaks = true;
    w.coordinator.harvest({pair("quick brown", "Quickbrown")});
    EXPECT_TRUE(w.rules().empty());
    ASSERT_EQ(w.banners.size(), 1u);
    EXPECT_EQ(w.banners[0].title.rfind("Correction found, but the backup failed — try again later: ", 0), 0u);
    EXPECT_EQ(w.coordinator.pending().size(), 1u);
}

TEST(LearningNotificationsPreference, OnUnlessStoredFalse) {
    runtime::InMemorySettingsStore defaults;
    std::vector<std::string> shown, lines;
    bool undone = false;
    auto announcer = LearnedTermAnnouncer::gated(
        &defaults, [&](const std::string& t, const std::string&, std::function<void()>) { shown.push_back(t); },
        [&](const std::string& l) { lines.push_back(l); });
    announcer.announce("absent", "Undo", [&] { undone = true; });
    defaults.set(LearningNotificationsPreference::kKey, runtime::SettingsValue(std::string("no")));
    announcer.announce("not a boolean", "Undo", [&] { undone = true; });
    defaults.set(LearningNotificationsPreference::kKey, runtime::SettingsValue(false));
    announcer.announce("off", "Undo", [&] { undone = true; });
    EXPECT_EQ(shown, (std::vector<std::string>{"absent", "not a boolean"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"banner suppressed (learning notifications off)"}));
    EXPECT_FALSE(undone);
}

}  // namespace
}  // namespace orvel::learning
