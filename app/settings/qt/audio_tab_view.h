// The Audio tab drawn over its model: the cue sounds with preview buttons, the microphone picker that
// follows the device manager, the better-microphone hint, the mute switch, and the recordings'
// retention with its question before anything is deleted.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "app/settings/qt/settings_blocks.h"
#include "app/settings/tabs/audio_tab_model.h"

class QComboBox;
class QLabel;
class QPushButton;
class QAbstractButton;

namespace orvel::settings {

class AudioTabView final : public QWidget {
public:
    AudioTabView(std::unique_ptr<AudioTabModel> model, std::shared_ptr<audio::AudioDeviceManager> devices,
                 QWidget* parent = nullptr);
    ~AudioTabView() override;

    AudioTabModel& model() { return *model_; }
    // The retention question while it is open.
    QMessageBox* retentionQuestion() const { return question_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    SettingsPage* page_ = nullptr;
    void refreshMicrophones();
    void refreshHint();
    void refreshRecordings();
    void askAboutRetention();

    std::unique_ptr<AudioTabModel> model_;
    std::shared_ptr<audio::AudioDeviceManager> devices_;
    std::uint64_t devicesObserver_ = 0;
    bool refreshQueued_ = false;
    QComboBox* microphone_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QWidget* hint_ = nullptr;
    QAbstractButton* useCandidate_ = nullptr;
    QComboBox* retention_ = nullptr;
    QLabel* usage_ = nullptr;
    QPointer<QMessageBox> question_;
};

}  // namespace orvel::settings
