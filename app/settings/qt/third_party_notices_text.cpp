/*
 * Fills a read-only text widget with the notices read from the given path, in the system's
 * fixed-width font.
 */
#include "app/settings/qt/third_party_notices_text.h"

#include <QFontDatabase>

#include "app/settings/tabs/third_party_notices.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_style.h"

namespace orvel::settings {

using windowkit::nameControl;

ThirdPartyNoticesText::ThirdPartyNoticesText(const std::filesystem::path& url, double horizontalInset, QWidget* parent)
    : QPlainTextEdit(parent) {
    nameControl(this, "settings.notices.text", text::qtx("Open Source Licenses"));
    setReadOnly(true);
    // Set after setReadOnly, which chooses interaction flags of its own; the keyboard flag lets
    // the text be selected without a mouse.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10.5);
    setFont(font);
    // The cast drops any fraction, so an inset of 20.7 becomes 20.
    setViewportMargins(static_cast<int>(horizontalInset), 10, static_cast<int>(horizontalInset), 10);
    setPlainText(QString::fromStdString(ThirdPartyNotices::text(url)));
}

}  // namespace orvel::settings
