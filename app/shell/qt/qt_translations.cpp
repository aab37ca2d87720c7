/*
 * Finds Qt's qtbase catalog for one interface language and hands it to the application, looking in
 * the bundle under the interface's own language name and then in Qt's folder under Qt's name:
 * "zh-Hans" is tried as qtbase_zh-Hans, then as qtbase_zh_CN.
 */
#include "app/shell/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orvel::shell {

namespace {

// Qt names the languages by region where ours name a script or none.
QString qtLanguage(const std::string& language) {
    if (language == "zh-Hans") return "zh_CN";
    if (language == "zh-Hant") return "zh_TW";
    if (language == "pt") return "pt_BR";
    return QString::fromStdString(language);
}

}  // namespace

bool installQtTranslations(const std::string& language, const std::filesystem::path& bundle) {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // Parented to the application because installTranslator takes no ownership and the catalog
    // must outlive this call.
    auto* translator = new QTranslator(app);
    const QString bundled = QString::fromStdString((bundle / "Contents" / "Resources" / "qt-translations").string());
    if (translator->load("qtbase_" + QString::fromStdString(language), bundled) ||
        translator->load("qtbase_" + qtLanguage(language), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return QCoreApplication::installTranslator(translator);
    }
    delete translator;
    return false;
}

}  // namespace orvel::shell
