// The General tab drawn over its model: startup, updates, diagnostics with the setup guide,
// feedback, screen reading, the settings backup with its inline confirmation, and the legal links.
// Its three alerts show while the model holds their texts; OK clears them.
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/settings/tabs/settings_general_tab_model.h"
#include "app/runtime/executor.h"
#include "app/windowkit/qt/focus_through_busy.h"

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace orvel::windowkit {
class InfoPopoverGroup;
}

namespace orvel::settings {

struct SettingsGeneralTabHooks {
    runtime::Executor* main = nullptr;
    QString privacyURL;
    std::function<void(const QString& url)> openURL;
    // Present only when the notices file is there.
    std::function<void()> showNotices;
    // The host of the update feed, named in the Updates note; none names the feed in words.
    QString updateDomain;
};

class SettingsGeneralTabView final : public QWidget {
public:
    SettingsGeneralTabView(std::shared_ptr<SettingsGeneralTabModel> model, SettingsGeneralTabHooks hooks,
                           QWidget* parent = nullptr);
    ~SettingsGeneralTabView() override;

    SettingsGeneralTabModel& model() { return *model_; }

    // The save and open panels of the backup, as the model asks for them.
    static std::optional<std::filesystem::path> chooseExportFile(QWidget* parent, const std::string& proposedName);
    static std::optional<std::filesystem::path> chooseImportFile(QWidget* parent);

private:
    void sync();
    void showAlert(QPointer<QMessageBox>& shown, const QString& title, const std::optional<std::string>& text,
                   std::function<void()> dismiss);

    std::shared_ptr<SettingsGeneralTabModel> model_;
    SettingsGeneralTabHooks hooks_;
    windowkit::InfoPopoverGroup* help_ = nullptr;
    QCheckBox* login_ = nullptr;
    QCheckBox* taskbar_ = nullptr;
    QCheckBox* automatic_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* checkNow_ = nullptr;
    QPushButton* showInFiles_ = nullptr;
    QPushButton* exportDiagnostics_ = nullptr;
    QCheckBox* screenContext_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* confirmRow_ = nullptr;
    QPointer<QMessageBox> diagnosticsAlert_, backupAlert_, restoredAlert_;
    // The buttons a check or an export disables while it runs keep the keyboard's focus.
    windowkit::FocusThroughBusy checkNowFocus_, exportFocus_;
};

}  // namespace orvel::settings
