// The Shortcuts tab drawn over its model, and the one-line permission status row it shows while the
// desktop's accessibility is off (read again every second while the tab is shown).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/settings/qt/settings_blocks.h"
#include "app/settings/tabs/shortcuts_tab_model.h"
#include "app/runtime/executor.h"

class QComboBox;
class QCheckBox;
class QTimer;

namespace orvel::windowkit {
class InfoPopoverGroup;
}

namespace orvel::settings {

// Icon, text and, while the permission is missing, the button that leads to the fix.
class SettingsPermissionRowView final : public QWidget {
public:
    explicit SettingsPermissionRowView(SettingsPermissionRow row, QWidget* parent = nullptr);
};

class ShortcutsTabView final : public QWidget {
public:
    ShortcutsTabView(std::unique_ptr<ShortcutsTabModel> model, runtime::Executor& main, QWidget* parent = nullptr);
    ~ShortcutsTabView() override;

    ShortcutsTabModel& model() { return *model_; }
    // One tick of the accessibility poll (the timer's, or a test's).
    void pollTrust();

private:
    SettingsPage* page_ = nullptr;
    void refresh();
    void placeAccessibilityRow();

    std::unique_ptr<ShortcutsTabModel> model_;
    windowkit::InfoPopoverGroup* helpPopovers_ = nullptr;
    QPointer<QWidget> accessibilityRow_;
    QLabel* recordingKeyNote_ = nullptr;
    QLabel* desktopKeyLine_ = nullptr;
    QLabel* feedbackConflict_ = nullptr;
    QLabel* pasteLastConflict_ = nullptr;
    QLabel* retryConflict_ = nullptr;
    QTimer* trustPoll_ = nullptr;
};

// A caption in orange under a section's rows.
QLabel* settingsConflictLine(QWidget* parent = nullptr);

}  // namespace orvel::settings
