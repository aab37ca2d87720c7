// The Settings card as far as the main window provides it: the privacy link and the open-source
// notices (shown in the card, read-only and selectable). The settings tabs plug in later.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace orvel::mainwindow {

// The notices file as read-only, selectable monospaced text; built once, never reloaded.
class ThirdPartyNoticesText final : public QPlainTextEdit {
public:
    ThirdPartyNoticesText(const std::filesystem::path& url, double horizontalInset, QWidget* parent = nullptr);
};

struct SettingsCardHooks {
    std::function<void()> close;
    std::function<void(const QString& url)> openURL;
    std::optional<std::filesystem::path> noticesURL;
    QString privacyURL;
    // The "Read the front window for context" switch (screen reading's consent); hidden when unset.
    std::function<bool()> screenContextConsent;
    std::function<void(bool)> setScreenContextConsent;
    // "Setup Guide": runs the setup guide again; hidden when unset.
    std::function<void()> replaySetupGuide;
};

class SettingsCardView final : public QWidget {
public:
    SettingsCardView(SettingsCardHooks hooks, QWidget* parent = nullptr);
    void showNotices();

private:
    SettingsCardHooks hooks_;
    QWidget* general_ = nullptr;
    QWidget* notices_ = nullptr;
};

}  // namespace orvel::mainwindow
