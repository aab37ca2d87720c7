// The History page: a search field and the audio import control over the filed dictations, newest
// first. The list builds row widgets only for the rows on screen, so it stays smooth with every row
// of a large history loaded; the model pages rows in as the user nears the end.
#pragma once

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/dictation/audio_import_flow.h"
#include "app/history/history_view_model.h"
#include "app/windowkit/qt/focus_through_busy.h"

namespace orvel::mainwindow {

struct HistoryPageHooks {
    // Asks the user for one audio or video file; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget*)> pickFile;
    // Replaces the clipboard's text; none: the application clipboard.
    std::function<void(const QString&)> writeClipboard;
};

// A status line that belongs to one row (or the import control): a result or a failure.
struct HistoryNote {
    QString text;
    bool isError = false;
};

class HistoryListView;

// The import control at the right end of the header.
class ImportAudioControl final : public QWidget {
public:
    ImportAudioControl(std::shared_ptr<dictation::AudioImportFlow> importer, HistoryPageHooks hooks,
                       std::function<void()> onImported, QWidget* parent);
    void refresh();
    void pick();
    // "Transcribing…" or "Polishing…".
    static QString stageLabel(dictation::AudioImportFlow::Stage stage);
    const std::optional<HistoryNote>& note() const { return note_; }

private:
    std::shared_ptr<dictation::AudioImportFlow> importer_;
    HistoryPageHooks hooks_;
    std::function<void()> onImported_;
    std::optional<HistoryNote> note_;
    QLabel* status_ = nullptr;
    QPushButton* button_ = nullptr;
    QWidget* spinner_ = nullptr;
    windowkit::FocusThroughBusy buttonFocus_;
};

class HistoryPageView final : public QWidget {
public:
    // `importer` none: no import and no retranscription.
    HistoryPageView(std::shared_ptr<history::HistoryViewModel> model,
                    std::shared_ptr<dictation::AudioImportFlow> importer, HistoryPageHooks hooks,
                    QWidget* parent = nullptr);
    ~HistoryPageView() override;

    history::HistoryViewModel& model() { return *model_; }
    HistoryListView* list() const { return list_; }
    // Retranscription from a row; the outcome lands as the row's note.
    void retranscribe(const history::HistoryEntry& entry);
    const std::map<std::int64_t, HistoryNote>& rowNotes() const { return rowNotes_; }
    dictation::AudioImportFlow* importer() const { return importer_.get(); }
    const HistoryPageHooks& hooks() const { return hooks_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    void stageChanged();

    std::shared_ptr<history::HistoryViewModel> model_;
    std::shared_ptr<dictation::AudioImportFlow> importer_;
    HistoryPageHooks hooks_;
    std::function<void(dictation::AudioImportFlow::Stage)> previousStageObserver_;
    std::map<std::int64_t, HistoryNote> rowNotes_;
    std::optional<std::uint64_t> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QLineEdit* search_ = nullptr;
    ImportAudioControl* importControl_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDetail_ = nullptr;
    HistoryListView* list_ = nullptr;
};

// The rows, drawn inside a rounded container; only the rows on screen have widgets.
// The list is one Tab stop: the focus rests on its current row, which Up, Down, Page Up, Page Down,
// Home and End move; Ctrl+C copies the current row, and Tab goes on to its Copy and Retranscribe
// buttons before leaving the list.
class HistoryListView final : public QAbstractScrollArea {
public:
    explicit HistoryListView(HistoryPageView& page, QWidget* parent);
    // The model's entries changed: heights are measured for rows not seen before.
    void entriesChanged();
    void notesChanged() { relayout(true); }
    int rowWidgetCount() const { return static_cast<int>(rows_.size()); }
    int contentHeight() const { return tops_.empty() ? 0 : tops_.back(); }
    // The entry of the row the keyboard is on, and that row's widget while it is on screen.
    std::optional<std::int64_t> currentEntry() const { return current_; }
    QWidget* rowWidget(std::int64_t id) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A key that moves the current row or copies it; false for any other.
    bool actOnKey(QKeyEvent* event);
    // Makes row `index` current, scrolls it into view and gives it the focus.
    void makeCurrent(std::size_t index);
    std::optional<std::size_t> currentIndex() const;
    // The current row's Tab stops in order: the row, its Copy button, its Retranscribe button.
    std::vector<QWidget*> stops() const;
    // The control the focus goes to when Tab (`next`) or Shift+Tab leaves the list.
    QWidget* outside(bool next) const;
    // A row about to be hidden that holds the focus leaves it on the list meanwhile; the row made
    // again for the current entry takes it back at the same stop.
    void park(QWidget* row);
    void unpark();
    struct Measures {
        int valueWidth = 40, charsPerLine = 1, lineSpacing = 0, caption = 0, dateLine = 0;
    };
    void readMeasures();
    int rowHeight(const history::HistoryEntry& entry) const;
    // What a row's height depends on besides its wrapped texts, kept compact so that estimating
    // every loaded row at a new width reads one small array.
    struct RowShape {
        int plainUnits = 0, enhancedUnits = 0;
        bool hasText = false, hasEnhanced = false;
    };
    // A row's height given how tall its wrapped texts are (`wrapped(isEnhanced)`).
    template <typename Wrapped>
    int rowHeightAround(const Wrapped& wrapped, const RowShape& shape, bool hasNote) const;
    int estimatedHeight(const RowShape& shape, bool hasNote) const;
    // `rebuild`: the tops are computed again; `remakeRows`: the row widgets too.
    void relayout(bool rebuild, bool remakeRows = true);
    QWidget* makeRow(const history::HistoryEntry& entry);

    HistoryPageView& page_;
    int measuredWidth_ = -1;
    Measures measures_;
    std::unordered_map<std::int64_t, int> heights_;  // measured rows by entry id, at `measuredWidth_`
    std::vector<RowShape> shapes_;                   // per entry
    std::vector<int> tops_;                          // tops_[i] = top of row i; last = total height
    std::map<std::int64_t, QWidget*> rows_;
    std::optional<std::int64_t> hovered_;
    std::optional<std::int64_t> current_;
    // The stop of the current row that held the focus while its widgets are made again, by its
    // name: the row ("history.row"), its Retranscribe or its Copy.
    std::optional<QString> parkedStop_;
    bool parking_ = false;
};

}  // namespace orvel::mainwindow
