// The learned-words section of Home: totals, the kinds of the learned words as a donut with its
// legend, new words per month as bars, the Chinese-mix share and the most-used words as chips.
// Every chart highlights the part under the pointer and dims the rest.
#pragma once

#include <QColor>
#include <QLayout>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/mainwindow/learned_stats.h"

namespace orvel::mainwindow {

struct LearnedPalette {
    static QString name(LearnedWordKind kind);
    static QString help(LearnedWordKind kind);
    // The light or dark value, chosen each time it is drawn.
    static QColor color(LearnedWordKind kind, bool dark);
};

// Wraps its items into rows, leading and top aligned, each at its own size.
class LearnedFlowLayoutView final : public QLayout {
public:
    explicit LearnedFlowLayoutView(QWidget* parent, int spacing);
    ~LearnedFlowLayoutView() override;
    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QLayoutItem*> items_;
    int gap_;
};

class HomeLearnedSection final : public QWidget {
public:
    HomeLearnedSection(const LearnedStats& stats, std::function<void()> openDictionary, QWidget* parent);
    std::optional<LearnedWordKind> hovered() const { return hovered_; }
    void setHovered(std::optional<LearnedWordKind> kind);

private:
    LearnedStats stats_;
    std::optional<LearnedWordKind> hovered_;
    std::vector<std::function<void()>> hoverWatchers_;
};

}  // namespace orvel::mainwindow
