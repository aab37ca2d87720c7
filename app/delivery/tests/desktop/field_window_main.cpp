// A window with one focused text field, standing in for the user's application in desktop tests.
// Argument 1: text this "user" copies to the clipboard at start; argument 2 "button" focuses a
// push button instead of the field. Like a cooperating page, the window title mirrors the field
// ("orvel-field:" + its text). Answers on standard output:
// "ready" once the field has focus; to "clipboard?" on standard input "clipboard:<text>", to
// "field?" "field:<text>".
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString earlier = argc > 1 ? QString::fromUtf8(argv[1]) : QString();

    const bool focusButton = argc > 2 && std::string(argv[2]) == "button";
    QWidget window;
    window.setWindowTitle("Orvel test field");
    auto* layout = new QVBoxLayout(&window);
    QLineEdit field;
    QPushButton button("Send");
    layout->addWidget(&field);
    layout->addWidget(&button);
    QWidget& focusTarget = focusButton ? static_cast<QWidget&>(button) : field;
    QObject::connect(&field, &QLineEdit::textChanged,
                     [&](const QString& text) { window.setWindowTitle("orvel-field:" + text); });
    window.resize(480, 90);
    window.show();
    window.activateWindow();
    window.raise();
    focusTarget.setFocus();
    if (!earlier.isEmpty()) QGuiApplication::clipboard()->setText(earlier, QClipboard::Clipboard);

    QTimer readyCheck;
    QObject::connect(&readyCheck, &QTimer::timeout, [&] {
        if (focusTarget.hasFocus() && window.isActiveWindow()) {
            std::cout << "ready" << std::endl;
            readyCheck.stop();
        } else {
            window.activateWindow();
            focusTarget.setFocus();
        }
    });
    readyCheck.start(50);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        const std::string command(buffer, static_cast<std::size_t>(n));
        if (command.find("clipboard?") != std::string::npos)
            std::cout << "clipboard:" << QGuiApplication::clipboard()->text().toStdString() << std::endl;
        if (command.find("field?") != std::string::npos)
            std::cout << "field:" << field.text().toStdString() << std::endl;
    });
    return app.exec();
}
