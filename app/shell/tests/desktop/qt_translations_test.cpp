// Qt's own texts in the interface language: the translation the bundle carries is found and names
// the keys as the language does.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeySequence>

#include "app/shell/qt/qt_translations.h"
#include "orvel_build_paths.h"

namespace orvel::shell {
namespace {

TEST(QtTranslationsTest, TheBundlesQtTranslationNamesTheKeysInTheInterfaceLanguage) {
    int argc = 1;
    char name[] = "translations";
    char* argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const QKeySequence quit(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), "Ctrl+Q") << "English before any translation";
    ASSERT_TRUE(installQtTranslations("de", ORVEL_SHELL_BUNDLE)) << "the bundle's qt-translations/qtbase_de.qm";
    EXPECT_EQ(quit.toString(QKeySequence::NativeText), "Strg+Q");
    EXPECT_FALSE(installQtTranslations("xx", ORVEL_SHELL_BUNDLE));
}

}  // namespace
}  // namespace orvel::shell
