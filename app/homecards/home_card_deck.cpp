/*
 * Decides which cards the Home page deals and carries out what the card backs ask for. Facts from
 * the subscribed source reach deal(), which runs the rules over them, the remembered answers and
 * the current question round, and publishes when the hand comes out different. Putting a milestone
 * away and a successful submission follow one path: change memory_, write it to the settings, deal
 * again. Sending goes through a weakly held task object, so a sender that has gone away turns into
 * a refusal. Callbacks that touch the deck later check alive_ first, because they can arrive after
 * it is destroyed.
 */
#include "app/homecards/home_card_deck.h"

#include <algorithm>

#include "app/runtime/clock.h"
#include "app/feedback/diagnostic_export.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::homecards {

// Gives each kind a distinct string, such as "milestone-10000" or "questions-1"; the hand view
// keys its raise animations and object names on it, so two kinds in one hand must not share one.
std::string HomeCardKind::identifier() const {
    switch (kase) {
        case Case::milestone: return "milestone-" + std::to_string(value);
        case Case::questions: return "questions-" + std::to_string(value);
        case Case::bugReport: return "bugReport";
    }
    return {};
}

// Missing settings leave the defaults. The milestone is read before the list, so a malformed list
// costs only the answered rounds and the put-away milestone survives.
HomeCardMemory HomeCardMemoryStore::read() const {
    HomeCardMemory memory;
    memory.putAwayMilestone = preferences::SettingsKeys::integerValue(*defaults_, kPutAwayMilestoneKey);
    const auto stored = defaults_->object(kAnsweredRoundsKey);
    if (!stored) return memory;
    const runtime::SettingsArray* array = stored->asArray();
    if (!array) return memory;
    // Collected apart from memory, so that an early return leaves answeredRounds empty instead of
    // half filled.
    std::set<int> rounds;
    for (const runtime::SettingsValue& element : *array) {
        const auto* number = std::get_if<std::int64_t>(&element.value);
        if (!number) return memory;  // one foreign element spoils the whole list
        rounds.insert(static_cast<int>(*number));
    }
    memory.answeredRounds = std::move(rounds);
    return memory;
}

// Writes both keys each time, in the shape read() expects: a number, and an array of round
// numbers.
void HomeCardMemoryStore::write(const HomeCardMemory& memory) const {
    defaults_->set(kPutAwayMilestoneKey, runtime::SettingsValue(memory.putAwayMilestone));
    runtime::SettingsArray rounds;
    for (int round : memory.answeredRounds) rounds.emplace_back(round);  // std::set keeps them ascending
    defaults_->set(kAnsweredRoundsKey, runtime::SettingsValue(std::move(rounds)));
}

// Only round 1 has questions; another number gives nullopt. The ids are fixed strings while the
// wording passes through text::tx on each call, so the ids must stay as they are when a text is
// reworded.
std::optional<HomeCardQuestionRound> HomeCardQuestionBank::round(int n) {
    if (n != 1) return std::nullopt;
    return HomeCardQuestionRound{1,
                                 {
                                     {"source",
                                      text::tx("Where did you hear about Orvel?"),
                                      {{"friends_family", text::tx("Friends or family")},
                                       {"colleagues", text::tx("Colleagues")},
                                       {"search", text::tx("Web search")},
                                       {"article_podcast", text::tx("Article or podcast")},
                                       {"social_media", text::tx("Social media")},
                                       {"other", text::tx("Other")}}},
                                     {"reason",
                                      text::tx("Why did you choose Orvel?"),
                                      {{"stays_on_mac", text::tx("Stays on this computer")},
                                       {"free", text::tx("Free of charge")},
                                       {"accuracy", text::tx("Accuracy")},
                                       {"languages", text::tx("Several languages")},
                                       {"other", text::tx("Something else")}}},
                                     {"field",
                                      text::tx("What field do you work in?"),
                                      {{"law_tax", text::tx("Law & tax")},
                                       {"medicine_care", text::tx("Medicine & care")},
                                       {"public_service", text::tx("Public service")},
                                       {"it_tech", text::tx("IT & technology")},
                                       {"studies", text::tx("Studies")},
                                       {"other", text::tx("Something else")}}},
                                 }};
}

// Builds the hand in display order: milestone, questions, bug report. With 120000 words and 10000
// put away, the highest milestone reached is 100000, so its card is dealt first; with 100000 put
// away, neither milestone shows.
std::vector<HomeCard> HomeCardRules::hand(const HomeCardFacts& facts, const HomeCardMemory& memory,
                                          std::optional<int> questionRound) {
    const std::int64_t w = facts.spokenWords;
    std::vector<HomeCard> cards;
    std::optional<std::int64_t> reached;
    // The milestones ascend, so the last match is the highest one reached. A list out of order
    // would break this and the check of milestones[0] below.
    for (std::int64_t m : milestones)
        if (m <= w) reached = m;
    if (reached && memory.putAwayMilestone < *reached)
        cards.push_back({HomeCardKind::milestone(static_cast<int>(*reached))});
    // Below the first milestone nothing is dealt, not even the bug report: 9999 words give an
    // empty hand, 10000 the first cards.
    if (w < milestones[0]) return {};
    if (questionRound && !memory.answeredRounds.contains(*questionRound))
        cards.push_back({HomeCardKind::questions(*questionRound)});
    cards.push_back({HomeCardKind::bugReport()});
    if (cards.size() > 4) cards.resize(4);
    return cards;
}

// memory_ is read through memoryStore_, so the store has to stay declared before it in the class:
// members are initialised in declaration order.
HomeCardDeck::HomeCardDeck(runtime::SettingsStore& defaults, std::function<std::optional<int>()> questionRound,
                           GatherDiagnostics gather)
    : gatherDiagnostics_(gather ? std::move(gather) : GatherDiagnostics([](std::function<void(Bytes)> done) {
          const std::string text = feedback::DiagnosticExport::forBugReport(std::chrono::system_clock::now());
          done(Bytes(text.begin(), text.end()));
      })),
      memoryStore_(defaults),
      questionRound_(std::move(questionRound)),
      memory_(memoryStore_.read()) {}

// The returned gatherer can be called repeatedly, so each job takes its own copies of main and
// make and shares nothing with the deck. Only the building of the report runs through run; the
// bytes and the callback travel back in a post to main.
HomeCardDeck::GatherDiagnostics HomeCardDeck::gatherOffMain(std::function<void(std::function<void()>)> run,
                                                            std::shared_ptr<runtime::Executor> main,
                                                            std::function<std::string()> make) {
    if (!make) make = [] { return feedback::DiagnosticExport::forBugReport(std::chrono::system_clock::now()); };
    return [run = std::move(run), main = std::move(main), make = std::move(make)](std::function<void(Bytes)> done) {
        run([main, make, done = std::move(done)]() mutable {
            const std::string text = make();
            main->post([done = std::move(done), bytes = Bytes(text.begin(), text.end())]() mutable {
                done(std::move(bytes));
            });
        });
    };
}

// Tokens start at 1 and count up, so 0 is free to mean no observer. Adding does not call the
// observer; whoever needs the present state reads it.
std::uint64_t HomeCardDeck::addObserver(Observer observer) {
    observers_.emplace_back(nextToken_, std::move(observer));
    return nextToken_++;
}

void HomeCardDeck::removeObserver(std::uint64_t token) {
    std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void HomeCardDeck::publish() {
    // Iterates over a copy, because an observer may add or remove observers while it runs, which
    // would invalidate an iterator into the member.
    const auto observers = observers_;
    for (const auto& entry : observers) entry.second();
}

void HomeCardDeck::setOpened(std::optional<HomeCard> card) {
    opened_ = std::move(card);
    publish();
}

void HomeCardDeck::setSavedTypingTime(std::optional<double> seconds) {
    savedTypingTime_ = seconds;
    publish();
}

void HomeCardDeck::follow(std::weak_ptr<HomeCardTasks> tasks, HomeCardFactsSource& source) {
    tasks_ = std::move(tasks);
    // Ends the old subscription before the new one starts, so two sources never feed facts_ at
    // once. The tasks are already set by then, as the source may deliver during subscribe().
    watch_.reset();
    std::weak_ptr<bool> alive = alive_;
    watch_ = source.subscribe([this, alive](HomeCardFacts facts) {
        if (alive.expired()) return;
        facts_ = facts;
        deal();
    });
}

void HomeCardDeck::deal() {
    // Reached when a card is put away or answers are accepted before the first facts have arrived.
    if (!facts_) {
        hand_.clear();
        publish();
        return;
    }
    auto dealt = HomeCardRules::hand(*facts_, memory_, questionRound_ ? questionRound_() : std::nullopt);
    // An unchanged hand is not announced, so a word count rising from 12000 to 12050 causes no
    // redraw.
    if (dealt == hand_) return;
    hand_ = std::move(dealt);
    publish();
}

void HomeCardDeck::putAway(const HomeCard& card) {
    if (card.kind.kase != HomeCardKind::Case::milestone) return;
    // Copied out first: card may refer into hand_, which deal() replaces, or to opened_, which is
    // cleared last.
    const int m = card.kind.value;
    // Keeps the maximum, so putting 10000 away after 100000 cannot bring the larger card back.
    memory_.putAwayMilestone = std::max<std::int64_t>(memory_.putAwayMilestone, m);
    memoryStore_.write(memory_);
    deal();
    // Turns the card back only if it is the one put away; another opened card stays open.
    if (opened_ && opened_->kind == HomeCardKind::milestone(m)) setOpened(std::nullopt);
}

void HomeCardDeck::submit(int round, std::vector<QuestionAnswer> answers,
                          std::function<void(std::optional<AnswersRefusal>)> done) {
    const auto tasks = tasks_.lock();
    if (!tasks) {
        done(AnswersRefusal::failed);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    tasks->submitAnswers(round, std::move(answers),
                         [this, alive, round, done = std::move(done)](std::optional<AnswersRefusal> refusal) {
                             // A round the service already holds counts as answered too, otherwise
                             // its card would be dealt again and refused again. Other refusals
                             // leave the card in the hand for another try.
                             if (!alive.expired() && (!refusal || *refusal == AnswersRefusal::alreadyAnswered)) {
                                 memory_.answeredRounds.insert(round);
                                 memoryStore_.write(memory_);
                                 deal();
                             }
                             // Called even when the deck is gone, and after deal(), so the caller
                             // finds the new hand in place.
                             done(refusal);
                         });
}

void HomeCardDeck::send(BugReport report, bool attachDiagnostics,
                        std::function<void(std::optional<BugReportRefusal>)> done) {
    // A report that reached the service leaves no draft behind (unless the user has typed on since);
    // a refused one keeps it.
    done = [weakDraft = std::weak_ptr<BugReportDraft>(bugReportDraft_),
            sent = BugReportDraft{report.description, report.email},
            done = std::move(done)](std::optional<BugReportRefusal> refusal) {
        if (const auto draft = weakDraft.lock(); draft && !refusal && *draft == sent) *draft = {};
        done(refusal);
    };
    // The wrapped done is in place before this point, so each way out below passes through the
    // draft handling; a missing sender is a refusal and keeps the draft.
    const auto tasks = tasks_.lock();
    if (!tasks) {
        done(BugReportRefusal::failed);
        return;
    }
    if (!attachDiagnostics) {
        tasks->sendBugReport(std::move(report), std::move(done));
        return;
    }
    // Gathering may finish much later, so the job holds the sender weakly and locks it again when
    // the bytes arrive. It captures no deck, which may be gone by then.
    std::weak_ptr<HomeCardTasks> weakTasks = tasks_;
    gatherDiagnostics_([weakTasks, report = std::move(report), done = std::move(done)](Bytes diagnostics) mutable {
        const auto tasks = weakTasks.lock();
        if (!tasks) {
            done(BugReportRefusal::failed);
            return;
        }
        report.diagnostics = std::move(diagnostics);
        tasks->sendBugReport(std::move(report), std::move(done));
    });
}

// False as well while no sender is followed or once it has been destroyed.
bool HomeCardDeck::canSend() const {
    const auto tasks = tasks_.lock();
    return tasks && tasks->canSend();
}

// The description "Crash" with an email that trims to nothing gives the heading, a blank line and
// "Crash"; the reply line appears only when something is left after trimming.
std::string HomeCardDeck::reportText(const BugReport& report) {
    std::string text = "Orvel bug report\n\n" + report.description + "\n";
    if (!trimmed(report.email).empty()) text += "\nReply to: " + trimmed(report.email) + "\n";
    return text;
}

}  // namespace orvel::homecards
