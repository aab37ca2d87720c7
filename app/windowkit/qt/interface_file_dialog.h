// Qt's own file dialog (never the desktop's) with its rows' figures in the interface language. Qt's
// file list dates and sizes each row in the desktop's locale, which need not be the language of the
// window around it (a German desktop running Orvel in English showed "18.12.26" and "1,46 MiB").
#pragma once

#include <QString>
#include <QStringList>

class QFileDialog;

namespace orvel::windowkit {

// Call before the dialog is shown: the dialog draws its rows' modification dates and sizes as the
// rest of the interface does (InterfaceFormat), and uses Qt's widgets rather than the desktop's.
void useInterfaceLanguage(QFileDialog& dialog);

// A file dialog's filter: the translated name of the files and their patterns, which no translation
// touches. Qt reads the patterns only between ASCII parentheses and splits them at spaces, so a
// catalog's full-width parentheses around them hid every pattern but the one between two spaces.
QString fileFilter(const QString& name, const QStringList& patterns);

}  // namespace orvel::windowkit
