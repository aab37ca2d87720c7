// A window with one focused text field, standing in for the user's application in desktop tests.
// Argument 1: text this "user" copies to the clipboard (and selects: the primary selection) at start;
// argument 2 "button" focuses a push button instead of the field, "multiline" makes the field a
// multi-line editor, "password" a line edit that masks what it holds (its title then does not
// mirror it), "closes" a field whose window closes as a paste chord arrives, taking nothing; argument 3:
// the field's text at start (caret at its end); argument 4: milliseconds the window sleeps on a
// Control+V before it handles it (a busy application that asks for the clipboard late). Like a
// cooperating page, the window title mirrors the field ("orvel-field:" + its text). Answers on
// standard output:
// "ready" once the field has focus; to "clipboard?" on standard input "clipboard:<text>", to
// "primary?" "primary:<text>", to
// "field?" "field:<text>" (line breaks in both written as "\n"), to "composing?" "composing:<text>"
// (the composition open now, empty for none). A letter pressed with Control in the field
// is reported as "chord:ctrl+v", "chord:ctrl+shift+v", "chord:ctrl+a" or with "+alt", so a test can tell
// which chord arrived. An input method's composition is reported as "preedit:<text>" at each change
// (empty once it is committed or cancelled), from "ready" on.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

class ChordReporter final : public QObject {
public:
    int pasteDelayMs = 0;
    bool closesOnPaste = false;
    std::string composing;
    // Before "ready" no composition is reported: the empty one a Wayland input method sends as the field
    // takes the focus came first under load, where the tests wait for "ready".
    bool saidReady = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::InputMethod && saidReady) {
            const auto* method = static_cast<QInputMethodEvent*>(event);
            composing = method->preeditString().toStdString();
            std::cout << "preedit:" << composing << std::endl;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Every letter chord, by the letter the application sees: a paste that arrives as another
            // command (Ctrl+K, Ctrl+Q under another layout) shows as that command.
            if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z && (key->modifiers() & Qt::ControlModifier))
                std::cout << "chord:ctrl" << ((key->modifiers() & Qt::AltModifier) ? "+alt" : "")
                          << ((key->modifiers() & Qt::ShiftModifier) ? "+shift" : "") << "+"
                          << static_cast<char>('a' + (key->key() - Qt::Key_A)) << std::endl;
            if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier) && closesOnPaste) {
                QCoreApplication::quit();
                return true;
            }
            if (key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier) && pasteDelayMs > 0)
                ::usleep(static_cast<useconds_t>(pasteDelayMs) * 1000);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString earlier = argc > 1 ? QString::fromUtf8(argv[1]) : QString();

    const std::string mode = argc > 2 ? argv[2] : "";
    const bool focusButton = mode == "button";
    const bool multiline = mode == "multiline";
    const bool password = mode == "password";
    const QString initial = argc > 3 ? QString::fromUtf8(argv[3]) : QString();
    QWidget window;
    window.setWindowTitle("Orvel test field");
    auto* layout = new QVBoxLayout(&window);
    QLineEdit line;
    QPlainTextEdit lines;
    QPushButton button("Send");
    QWidget& field = multiline ? static_cast<QWidget&>(lines) : line;
    ChordReporter chords;
    chords.pasteDelayMs = argc > 4 ? std::atoi(argv[4]) : 0;
    chords.closesOnPaste = mode == "closes";
    field.installEventFilter(&chords);
    layout->addWidget(&field);
    layout->addWidget(&button);
    QWidget& focusTarget = focusButton ? static_cast<QWidget&>(button) : field;
    auto text = [&] { return multiline ? lines.toPlainText() : line.text(); };
    if (password) line.setEchoMode(QLineEdit::Password);
    QObject::connect(&line, &QLineEdit::textChanged, [&] {
        if (!password) window.setWindowTitle("orvel-field:" + text());
    });
    QObject::connect(&lines, &QPlainTextEdit::textChanged, [&] { window.setWindowTitle("orvel-field:" + text()); });
    if (multiline) {
        lines.setPlainText(initial);
        lines.moveCursor(QTextCursor::End);
    } else {
        line.setText(initial);
        line.end(false);
    }
    window.resize(480, multiline ? 160 : 90);
    window.show();
    window.activateWindow();
    window.raise();
    focusTarget.setFocus();
    if (!earlier.isEmpty()) {
        QGuiApplication::clipboard()->setText(earlier, QClipboard::Clipboard);
        QGuiApplication::clipboard()->setText(earlier, QClipboard::Selection);
    }

    QTimer readyCheck;
    QObject::connect(&readyCheck, &QTimer::timeout, [&] {
        if (focusTarget.hasFocus() && window.isActiveWindow()) {
            std::cout << "ready" << std::endl;
            chords.saidReady = true;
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
            std::cout << "clipboard:" << QGuiApplication::clipboard()->text().replace("\n", "\\n").toStdString()
                      << std::endl;
        if (command.find("primary?") != std::string::npos)
            std::cout << "primary:" << QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString()
                      << std::endl;
        if (command.find("field?") != std::string::npos)
            std::cout << "field:" << text().replace("\n", "\\n").toStdString() << std::endl;
        if (command.find("composing?") != std::string::npos) std::cout << "composing:" << chords.composing << std::endl;
    });
    return app.exec();
}
