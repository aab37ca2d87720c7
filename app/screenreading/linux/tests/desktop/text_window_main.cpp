// A window that shows known text for the screen-read desktop test: title from argv[1], lines from the
// rest, in a large plain font on white.
#include <QApplication>
#include <QLabel>
#include <QStringList>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList lines;
    for (int i = 2; i < argc; ++i) lines << QString::fromUtf8(argv[i]);
    QLabel label(lines.join('\n'));
    label.setWindowTitle(argc > 1 ? QString::fromUtf8(argv[1]) : QStringLiteral("text window"));
    label.setStyleSheet(QStringLiteral("QLabel { background: white; color: black; font-size: 30px; padding: 24px; }"));
    label.move(40, 40);
    label.show();
    label.activateWindow();
    return app.exec();
}
