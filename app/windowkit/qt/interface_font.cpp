#include "app/windowkit/qt/interface_font.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace orvel::windowkit {

std::optional<QString> hanFamilyFor(const std::string& language) {
    if (language == "zh-Hans") return QString("Noto Sans CJK SC");
    if (language == "zh-Hant") return QString("Noto Sans CJK TC");
    if (language == "ja") return QString("Noto Sans CJK JP");
    if (language == "ko") return QString("Noto Sans CJK KR");
    return std::nullopt;
}

void useInterfaceLanguageFont(const std::optional<std::string>& language) {
    const auto family = language ? hanFamilyFor(*language) : std::nullopt;
    if (!family || !QFontDatabase::hasFamily(*family)) return;
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty()) families.push_back(font.family());
    families.removeAll(*family);
    // Latin stays in the desktop's own face and Han, kana and hangul come from the language's family,
    // unless the desktop's face is itself another language's CJK face.
    families.insert(families.front().contains("CJK") ? 0 : 1, *family);
    font.setFamilies(families);
    QApplication::setFont(font);
}

}  // namespace orvel::windowkit
