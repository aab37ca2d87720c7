// A "user" application owning the clipboard with text it serves and one format it lists but whose
// conversion it refuses, as a broken or hung application does. Prints "ready" once it owns the
// clipboard; ends on SIGTERM.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <iostream>

namespace {

class RefusingMimeData final : public QMimeData {
public:
    QStringList formats() const override { return {"text/plain", "application/x-orvel-refused"}; }
    bool hasFormat(const QString& format) const override { return formats().contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override {
        if (format == "text/plain") return QByteArray("mine");
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::clipboard()->setMimeData(new RefusingMimeData, QClipboard::Clipboard);
    QTimer::singleShot(0, [] { std::cout << "ready" << std::endl; });
    return app.exec();
}
