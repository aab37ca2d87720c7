// The Text tab drawn over its model: the input-mode switches with the streamed input's options, the
// polish notice, the short-dictation skip and the applications polish leaves alone.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "app/settings/tabs/settings_text_tab_model.h"
#include "app/runtime/executor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QPushButton;
class QVBoxLayout;

namespace orvel::windowkit {
class InfoPopoverGroup;
}

namespace orvel::settings {

struct SettingsTextTabHooks {
    runtime::Executor* main = nullptr;
    // Asks the engine whether it has a polish backend, off the main thread; the answer arrives on the
    // main thread. None: no notice.
    std::function<void(std::function<void(bool configured)>)> askPolishBackend;
};

class SettingsTextTabView final : public QWidget {
public:
    SettingsTextTabView(std::unique_ptr<SettingsTextTabModel> model, SettingsTextTabHooks hooks,
                        QWidget* parent = nullptr);
    ~SettingsTextTabView() override;

    SettingsTextTabModel& model() { return *model_; }

private:
    void sync();
    void rebuildExclusions();

    std::unique_ptr<SettingsTextTabModel> model_;
    SettingsTextTabHooks hooks_;
    windowkit::InfoPopoverGroup* help_ = nullptr;
    QCheckBox* wholeSwitch_ = nullptr;
    QCheckBox* streamingSwitch_ = nullptr;
    QWidget* options_ = nullptr;
    QLabel* notice_ = nullptr;
    QCheckBox* shortSwitch_ = nullptr;
    QWidget* thresholdRow_ = nullptr;
    QSpinBox* threshold_ = nullptr;
    QVBoxLayout* exclusions_ = nullptr;
    QPushButton* addApp_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvel::settings
