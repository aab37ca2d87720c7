// The model behind the hand of cards on the Home page: which cards are dealt (from the number of
// words dictated so far and the card memory), which one is turned over, and the actions of the card
// backs (put a milestone away, submit survey answers, send a bug report). Confined to the main
// executor; results of the sender arrive there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/homecards/feedback_records.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::homecards {

struct HomeCardKind {
    enum class Case { milestone, questions, bugReport };
    Case kase = Case::bugReport;
    int value = 0;  // milestone: words; questions: round

    static HomeCardKind milestone(int words) { return {Case::milestone, words}; }
    static HomeCardKind questions(int round) { return {Case::questions, round}; }
    static HomeCardKind bugReport() { return {Case::bugReport, 0}; }
    bool operator==(const HomeCardKind&) const = default;
    auto operator<=>(const HomeCardKind&) const = default;
    std::string identifier() const;  // stable view identifier
};

struct HomeCard {
    HomeCardKind kind;
    bool operator==(const HomeCard&) const = default;
};

struct HomeCardFacts {
    std::int64_t spokenWords = 0;
    bool operator==(const HomeCardFacts&) const = default;
};

struct HomeCardMemory {
    std::int64_t putAwayMilestone = 0;
    std::set<int> answeredRounds;
    bool operator==(const HomeCardMemory&) const = default;
};

class HomeCardMemoryStore {
public:
    static constexpr const char* kPutAwayMilestoneKey = "homeCards.putAwayMilestone";
    static constexpr const char* kAnsweredRoundsKey = "homeCards.answeredRounds";
    explicit HomeCardMemoryStore(runtime::SettingsStore& defaults) : defaults_(&defaults) {}
    HomeCardMemory read() const;
    void write(const HomeCardMemory& memory) const;

private:
    runtime::SettingsStore* defaults_;
};

struct HomeCardQuestion {
    struct Option {
        std::string id;
        std::string text;
        bool operator==(const Option&) const = default;
    };
    std::string id;
    std::string text;
    std::vector<Option> options;
    bool operator==(const HomeCardQuestion&) const = default;
};

struct HomeCardQuestionRound {
    int round = 0;
    std::vector<HomeCardQuestion> questions;
    bool operator==(const HomeCardQuestionRound&) const = default;
};

struct HomeCardQuestionBank {
    static std::optional<HomeCardQuestionRound> round(int n);
};

struct HomeCardRules {
    static constexpr std::int64_t milestones[] = {10000, 100000};
    static std::vector<HomeCard> hand(const HomeCardFacts& facts, const HomeCardMemory& memory,
                                      std::optional<int> questionRound);
};

// The sender. Completions run on the main executor; none means the service took it. Errors that
// are not service failures arrive as `failed`.
class HomeCardTasks {
public:
    virtual ~HomeCardTasks() = default;
    virtual void submitAnswers(int round, std::vector<QuestionAnswer> answers,
                               std::function<void(std::optional<AnswersRefusal>)> done) = 0;
    virtual void sendBugReport(BugReport report, std::function<void(std::optional<BugReportRefusal>)> done) = 0;
    // False when this build names no feedback service: the cards then offer to copy instead.
    virtual bool canSend() const { return true; }
};

// Delivers the current facts at once on subscription, then each new value, on the main executor.
// Dropping the returned handle ends the subscription.
class HomeCardFactsSource {
public:
    virtual ~HomeCardFactsSource() = default;
    virtual std::shared_ptr<void> subscribe(std::function<void(HomeCardFacts)> receiver) = 0;
};

// What the user typed into the bug report and has neither sent nor discarded: a sheet closed by
// Escape or a click beside it opens again holding it. Kept in memory only.
struct BugReportDraft {
    std::string description;
    std::string email;
    bool empty() const { return description.empty() && email.empty(); }
    bool operator==(const BugReportDraft&) const = default;
};

class HomeCardDeck {
public:
    using Observer = std::function<void()>;
    using GatherDiagnostics = std::function<void(std::function<void(Bytes)>)>;

    // `gather` none: the redacted diagnostics report for a bug report, made on the calling thread.
    explicit HomeCardDeck(
        runtime::SettingsStore& defaults,
        std::function<std::optional<int>()> questionRound = [] { return std::optional<int>(1); },
        GatherDiagnostics gather = {});

    const std::vector<HomeCard>& hand() const { return hand_; }
    const std::optional<HomeCard>& opened() const { return opened_; }
    void setOpened(std::optional<HomeCard> card);
    std::optional<double> savedTypingTime() const { return savedTypingTime_; }
    void setSavedTypingTime(std::optional<double> seconds);
    const HomeCardMemory& memory() const { return memory_; }

    // Runs on every assignment of hand, opened or savedTypingTime (even of an equal value).
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);

    // A gatherer that makes the report with `run` (a worker: reading the logs takes a while) and
    // answers on `main`.
    static GatherDiagnostics gatherOffMain(std::function<void(std::function<void()>)> run,
                                           std::shared_ptr<runtime::Executor> main,
                                           std::function<std::string()> make = {});

    void follow(std::weak_ptr<HomeCardTasks> tasks, HomeCardFactsSource& source);
    void putAway(const HomeCard& card);
    void submit(int round, std::vector<QuestionAnswer> answers,
                std::function<void(std::optional<AnswersRefusal>)> done);
    void send(BugReport report, bool attachDiagnostics, std::function<void(std::optional<BugReportRefusal>)> done);
    // The typed report kept while its sheet is closed; emptied once a report is sent or the user
    // discards it.
    const BugReportDraft& bugReportDraft() const { return *bugReportDraft_; }
    void keepBugReportDraft(BugReportDraft draft) { *bugReportDraft_ = std::move(draft); }
    void discardBugReportDraft() { *bugReportDraft_ = {}; }
    // Whether a feedback service is there to send to.
    bool canSend() const;
    // What the copy offered instead of sending holds: the description and the reply address.
    static std::string reportText(const BugReport& report);

private:
    void deal();
    void publish();

    std::vector<HomeCard> hand_;
    std::optional<HomeCard> opened_;
    std::optional<double> savedTypingTime_;
    // Shared with the sends under way, which may answer after the deck is gone.
    std::shared_ptr<BugReportDraft> bugReportDraft_ = std::make_shared<BugReportDraft>();
    std::weak_ptr<HomeCardTasks> tasks_;
    const GatherDiagnostics gatherDiagnostics_;
    HomeCardMemoryStore memoryStore_;
    std::function<std::optional<int>()> questionRound_;
    HomeCardMemory memory_;
    std::optional<HomeCardFacts> facts_;
    std::shared_ptr<void> watch_;
    std::vector<std::pair<std::uint64_t, Observer>> observers_;
    std::uint64_t nextToken_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvel::homecards
