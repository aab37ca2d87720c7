// The settings sheet: the sidebar of five groups, the header (Back while the notices page shows,
// the title, Close) and the selected group's tab. Each tab comes from a maker the composition hands
// in and is made afresh whenever its group is selected; the window itself stores nothing.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/settings/settings_window_state.h"

class QHBoxLayout;
namespace orvel::runtime {
class SettingsStore;
}
class QLabel;
class QVBoxLayout;

namespace orvel::settings {

// What a tab may do outside itself.
struct SettingsTabContext {
    std::function<void()> onClose;
    // Closes the sheet and shows the learned words on the Home page.
    std::function<void()> onShowLearned;
    // Shows the open-source notices page over the tab; the tab stays alive underneath.
    std::function<void()> onShowNotices;
};

using SettingsTabMaker = std::function<QWidget*(const SettingsTabContext&)>;

// One maker per group; a group without one shows an empty page.
struct SettingsTabMakers {
    SettingsTabMaker personalization, shortcuts, audio, text, general;
    const SettingsTabMaker& of(SettingsGroup group) const;
};

struct SettingsViewPieces {
    std::function<void()> onClose;
    std::function<void()> onShowLearned;
    // The notices file; none: the notices page shows nothing below its header.
    std::optional<std::filesystem::path> noticesURL;
    SettingsTabMakers tabs;
    // The store the tabs write; a change it could not write is told once, above the tab. None: never.
    runtime::SettingsStore* defaults = nullptr;
};

class SettingsView final : public QWidget {
public:
    static constexpr int kSidebarWidth = 202;

    explicit SettingsView(SettingsViewPieces pieces, QWidget* parent = nullptr);
    ~SettingsView() override;
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    const SettingsWindowState& state() const { return state_; }
    QWidget* currentTab() const { return tab_; }
    QWidget* noticesPage() const { return notices_; }
    void select(SettingsGroup group);
    void showNotices();
    void back();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeTab();
    void sync();
    void tellNotSaved(const QString& why);

    SettingsViewPieces pieces_;
    SettingsWindowState state_;
    std::array<QWidget*, kSettingsGroups.size()> rows_{};
    QHBoxLayout* header_ = nullptr;
    QWidget* backButton_ = nullptr;
    QLabel* title_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QVBoxLayout* body_ = nullptr;
    std::optional<std::uint64_t> failureToken_;
    bool toldNotSaved_ = false;
    QPointer<QWidget> tab_;
    QPointer<QWidget> notices_;
    // The tab's control that opened the notices page: Back gives the focus back to it.
    QPointer<QWidget> noticesOpener_;
};

}  // namespace orvel::settings
