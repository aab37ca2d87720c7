// The interface language's Han forms, on Qt's offscreen platform with the machine's fonts: text laid
// out in the application font takes its Han glyphs from the language's own CJK family, whatever the
// desktop's locale (the test runs with LANG=C).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QTextLayout>

#include <set>

#include "app/windowkit/qt/interface_font.h"
#include "testsupport/offscreen_application.h"

namespace orvel::windowkit {
namespace {

// The families Qt draws `text` with in `font`.
std::set<QString> drawingFamilies(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    std::set<QString> families;
    for (const QGlyphRun& run : layout.glyphRuns()) families.insert(run.rawFont().familyName());
    return families;
}

TEST(InterfaceFontTest, HanTextTakesTheInterfaceLanguagesOwnFamily) {
    testsupport::offscreenApplication();
    const QFont desktop = QApplication::font();
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{desktop};
    const std::pair<const char*, const char*> cases[] = {{"zh-Hans", "Noto Sans CJK SC"},
                                                         {"zh-Hant", "Noto Sans CJK TC"},
                                                         {"ja", "Noto Sans CJK JP"},
                                                         {"ko", "Noto Sans CJK KR"}};
    for (const auto& [language, family] : cases) {
        SCOPED_TRACE(language);
        if (!QFontDatabase::hasFamily(family)) GTEST_SKIP() << family << " is not installed (fonts-noto-cjk)";
        QApplication::setFont(desktop);
        useInterfaceLanguageFont(language);
        QLabel label(QString::fromUtf8("设置 直骨 Orvel"));  // 直 and 骨 are drawn differently in each
        const auto families = drawingFamilies(label.text(), label.font());
        EXPECT_TRUE(families.count(family)) << families.begin()->toStdString();
        for (const QString& used : families) {
            if (used.contains("CJK")) {
                EXPECT_EQ(used.toStdString(), family);
            }
        }
    }
    // Another language leaves the desktop's font as it is.
    QApplication::setFont(desktop);
    useInterfaceLanguageFont(std::string("de"));
    useInterfaceLanguageFont(std::nullopt);
    EXPECT_EQ(QApplication::font(), desktop);
}

}  // namespace
}  // namespace orvel::windowkit
