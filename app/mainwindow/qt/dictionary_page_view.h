// The Dictionary page: the vocabulary words as chips (pin, delete with Undo) and the rewrite rules as
// rows (switch, delete), only those on screen made, filtered by a segment and a search, with cards
// for a new word or rule. Every change goes through the page model, which gates, backs up and rolls
// back; the page turns its outcomes into alerts, the Undo banner, a highlight or a change of segment.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "app/dictionary/dictionary_page_session.h"
#include "app/termbanner/learned_term_banner_state.h"
#include "app/termbanner/qt/learned_term_banner_view.h"

namespace orvel::windowkit {
class ShellModalHost;
}  // namespace orvel::windowkit

namespace orvel::mainwindow {

class MainWindowView;
class OnScreenList;

struct DictionaryPageHooks {
    windowkit::ShellModalHost* modals = nullptr;
    // The model's own test of an everyday word (refused as a rule trigger).
    std::function<bool(const std::string&)> isOrdinaryWord;
};

class DictionaryPageView final : public QWidget {
public:
    enum class Filter { all, pinned, rules };
    struct PageAlert {
        QString title;
        QString message;
        std::function<void()> retry;  // present: "Retry" and "Cancel"; else "OK"
    };

    DictionaryPageView(std::shared_ptr<dictionary::DictionaryPageSession> session, runtime::Executor& main,
                       DictionaryPageHooks hooks, QWidget* parent = nullptr);
    ~DictionaryPageView() override;

    Filter filter() const { return filter_; }
    void setFilter(Filter filter);
    void presentAddWord(const QString& prefill);
    void presentAddRule();
    termbanner::ShellLearnedTermBannerState& banner() { return *banner_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    void rebuildContent();
    void rebuildWords();
    void rebuildRules();
    QWidget* makeRuleRow(const dictionary::WordReplacement& rule, QWidget* parent);
    // Puts `content` (holding `list`) in `area`, scrolled where the list it replaces was.
    void showList(QScrollArea* area, QWidget* content, OnScreenList* list);
    OnScreenList* shownList() const;
    // The control of that name in the shown list's entry at `index`, made when it was not.
    QWidget* shownControl(const QString& control, std::size_t index);
    // New Word, the made entries in list order, then the banner's controls.
    void chainTabs();
    void placeBanner();
    void showAlert(PageAlert alert);
    PageAlert mainAppRunningAlert(std::function<void()> retry);
    void togglePin(std::int64_t wordID);
    void deleteWord(std::int64_t wordID);
    void deleteRule(std::int64_t ruleID);
    // Where in the shown list the delete control named `control` ("chip.delete", "rule.delete")
    // that holds the focus stands; none when the focus stood elsewhere.
    std::optional<std::size_t> focusedDeleteControl(const char* control) const;
    // After the delete the focus goes to the next one (the previous when the last went; New Word or
    // New Rule when none is left), so a keyboard user does not start again from the window.
    void focusAfterDelete(const char* control, std::optional<std::size_t> stood);
    void setRuleEnabled(std::int64_t ruleID, bool enabled);
    void finishAdd(const std::string& text, const dictionary::DictionaryPageModel::AddOutcome& outcome);
    void finishAddRule(const dictionary::DictionaryPageModel::RuleAddOutcome& outcome);
    void highlight(const std::string& text);
    void openSearch();
    void closeSearchIfIdle();
    dictionary::DictionaryPageModel* model() { return session_->model(); }

    std::shared_ptr<dictionary::DictionaryPageSession> session_;
    runtime::Executor& main_;
    DictionaryPageHooks hooks_;
    std::shared_ptr<termbanner::ShellLearnedTermBannerState> banner_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Filter filter_ = Filter::all;
    std::optional<std::string> recentlyAddedWord_;
    QPushButton* segments_[3] = {nullptr, nullptr, nullptr};
    QAbstractButton* searchButton_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QScrollArea* wordsArea_ = nullptr;
    QScrollArea* rulesArea_ = nullptr;
    OnScreenList* wordsList_ = nullptr;
    OnScreenList* rulesList_ = nullptr;
    // The ids of the shown list's words or rules, in its order.
    std::vector<std::int64_t> shownItems_;
    termbanner::ShellLearnedTermBannerView* bannerView_ = nullptr;
};

}  // namespace orvel::mainwindow
