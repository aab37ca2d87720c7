// The setup guide's window: one page per step of the flow, rebuilt when what it shows changes.
// A first run cannot be closed except by finishing it; a replay closes like any window.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "app/onboarding/onboarding_flow.h"
#include "app/runtime/settings_store.h"

class QBoxLayout;
class QVBoxLayout;
class QTimer;

namespace orvel::onboarding {

class OnboardingWindow final : public QWidget {
public:
    // `onFinished` is called once the flow is complete or dismissed for a quit, so the owner can drop
    // the window.
    OnboardingWindow(std::shared_ptr<OnboardingFlow> flow, runtime::SettingsStore& settings, QWidget* parent = nullptr,
                     std::function<void()> onFinished = {});
    ~OnboardingWindow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    // A sheet stays in front of its window: activating the window brings the guide back up.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    std::string signature() const;
    void build();
    void addTitle(const QString& title);
    void addText(const QString& text, const char* name = nullptr);
    // `row`: beside the buttons already in it, else on a line of its own.
    void addButton(const QString& title, const char* name, std::function<void()> action, bool primary = true,
                   QBoxLayout* row = nullptr);
    void addDone(const QString& text);

    std::shared_ptr<OnboardingFlow> flow_;
    const std::function<void()> onFinished_;
    runtime::SettingsStore& settings_;
    QVBoxLayout* page_ = nullptr;
    QWidget* content_ = nullptr;
    QTimer* meterTimer_ = nullptr;
    std::string shown_;
};

}  // namespace orvel::onboarding
