// The open-source notices on screen: the bundle's notices file as read-only, selectable
// monospaced text, built once and never reloaded.
#pragma once

#include <QPlainTextEdit>

#include <filesystem>

namespace orvel::settings {

class ThirdPartyNoticesText final : public QPlainTextEdit {
public:
    ThirdPartyNoticesText(const std::filesystem::path& url, double horizontalInset, QWidget* parent = nullptr);
};

}  // namespace orvel::settings
