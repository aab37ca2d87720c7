// Qt's own file dialog (never the desktop's) with its rows' figures in the interface language. Qt's
// file list dates and sizes each row in the desktop's locale, which need not be the language of the
// window around it (a German desktop running Orvel in English showed "18.12.26" and "1,46 MiB").
#pragma once

class QFileDialog;

namespace orvel::windowkit {

// Call before the dialog is shown: the dialog draws its rows' modification dates and sizes as the
// rest of the interface does (InterfaceFormat), and uses Qt's widgets rather than the desktop's.
void useInterfaceLanguage(QFileDialog& dialog);

}  // namespace orvel::windowkit
