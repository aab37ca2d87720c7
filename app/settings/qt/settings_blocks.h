// The blocks every settings tab is built from, so the tabs look alike: the scrolling page, the
// titled section (icon, heading, optional help button, rows, optional caption), the label with a help
// button, and the help button itself. They hold no state and touch no setting.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>
#include <string>

namespace orvel::windowkit {
class InfoPopoverButton;
class InfoPopoverGroup;
}  // namespace orvel::windowkit

namespace orvel::settings {

struct SettingsBlockMetrics {
    static constexpr int pageSectionSpacing = 24;
    static constexpr int pageHorizontalPadding = 20;
    static constexpr int pageVerticalPadding = 18;
    static constexpr int sectionSpacing = 10;
    static constexpr int headingSpacing = 7;
    static constexpr int iconColumnWidth = 16;
    static constexpr double iconPointSize = 12;
    static constexpr double titlePointSize = 13;
    static constexpr int infoButtonPull = 5;
    static constexpr int rowSpacing = 12;
    static constexpr double dividerOpacity = 0.08;
    static constexpr int infoLabelSpacing = 2;
};

// The scrolling page of a tab: its sections, top to bottom, 24 points apart.
class SettingsPage final : public QScrollArea {
public:
    explicit SettingsPage(QWidget* parent = nullptr);
    void addSection(QWidget* section);
    QVBoxLayout* contentLayout() const { return content_; }

private:
    QVBoxLayout* content_ = nullptr;
};

// A help button's explanation and the key it is known by: its popover's identity and, as
// "help.<key>", its object name, the same in every interface language (the title is translated).
struct SettingsHelp {
    std::string key;
    QString text;
};

// A titled group of rows. The help button shows only when both the help and the tab's popover
// group are given; the caption only when a note is.
class SettingsSection final : public QWidget {
public:
    SettingsSection(const QString& icon, const QString& title, std::optional<QString> note = std::nullopt,
                    std::optional<SettingsHelp> info = std::nullopt, windowkit::InfoPopoverGroup* infoGroup = nullptr,
                    QWidget* parent = nullptr);

    // A row: every check box in it is drawn as a switch unless it has a style of its own.
    void addRow(QWidget* row);
    void addRow(QLayout* row);
    // A labelled row: the label at the leading edge, the control at the trailing edge. The control
    // takes the label as its accessible name when it has none.
    QWidget* addLabelledRow(const QString& label, QWidget* control);
    QWidget* addLabelledRow(QWidget* label, QWidget* control, const QString& accessibleName = {});
    // A row whose label recurs in another section ("Key to press twice"): a screen reader hears the
    // label with this section's title, so the two controls are told apart.
    QWidget* addLabelledRowInSection(const QString& label, QWidget* control);

    QString title() const { return title_; }
    windowkit::InfoPopoverButton* infoButton() const { return infoButton_; }
    QLabel* noteLabel() const { return note_; }

private:
    void styleControls(QWidget* row);

    QString title_;
    QVBoxLayout* rows_ = nullptr;
    QLabel* note_ = nullptr;
    windowkit::InfoPopoverButton* infoButton_ = nullptr;
};

// The help button, titled like the row it explains: its popover's identity is the help's key, so
// two buttons with one key under one group are the same popover.
windowkit::InfoPopoverButton* makeSettingsInfoButton(const QString& title, const SettingsHelp& info,
                                                     windowkit::InfoPopoverGroup& group, QWidget* parent = nullptr);

// A row label followed by its help button.
class SettingsInfoLabel final : public QWidget {
public:
    SettingsInfoLabel(const QString& title, const SettingsHelp& info, windowkit::InfoPopoverGroup& group,
                      QWidget* parent = nullptr);
};

// A row of a label and its control: the label at the leading edge and the control at the trailing
// edge while both fit on one line whole; otherwise the control goes under its label, so a long choice
// in a long language shows whole rather than cut.
class SettingsRowLayout final : public QLayout {
public:
    static constexpr int kSideBySideGap = 12;
    static constexpr int kStackedGap = 4;

    SettingsRowLayout(QWidget* label, QWidget* control, QWidget* parent = nullptr);
    ~SettingsRowLayout() override;

    // Whether the control goes under its label at this width.
    bool stacksAt(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QLayoutItem* label() const { return items_.size() > 0 ? items_[0] : nullptr; }
    QLayoutItem* control() const { return items_.size() > 1 ? items_[1] : nullptr; }

    QList<QLayoutItem*> items_;
};

// A caption line: small, secondary, wrapping over as many lines as it needs.
QLabel* settingsCaption(const QString& text, QWidget* parent = nullptr);

// Draws check boxes as switches (the look every toggle of a section gets).
void styleAsSwitch(QCheckBox* box);

}  // namespace orvel::settings
