#include "app/delivery/linux/qt_clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <set>

#include "app/runtime/linux/x11_connection.h"

namespace orvel::delivery {

namespace {

// Selection protocol targets and Qt's own synthesized formats: not content of the clipboard.
bool isProtocolFormat(const QString& format) {
    static const std::set<QString> skipped = {
        "TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
        "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "application/x-qt-image"};
    return skipped.count(format) > 0;
}

constexpr auto kHolderAnswerLimit = std::chrono::seconds(1);
constexpr auto kHolderAnswerKept = std::chrono::seconds(2);

// Whether the selection's owner answers a TARGETS request within the limit (true when nothing owns
// it or no display can be reached: then Qt's own read cannot wait on anyone).
bool clipboardOwnerAnswers(const char* selection, std::chrono::milliseconds limit) {
    Display* display = runtime::x11::openDisplay();
    if (display == nullptr) return true;
    const Atom clipboard = XInternAtom(display, selection, False);
    bool answered = true;
    if (XGetSelectionOwner(display, clipboard) != None) {
        answered = false;
        const Atom targets = XInternAtom(display, "TARGETS", False);
        const Atom property = XInternAtom(display, "ORVEL_HOLDER_PROBE", False);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, clipboard, targets, property, window, CurrentTime);
        XFlush(display);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!answered) {
            while (!answered && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionNotify && event.xselection.requestor == window) answered = true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (answered || left.count() <= 0) break;
            pollfd wait{ConnectionNumber(display), POLLIN, 0};
            ::poll(&wait, 1, static_cast<int>(left.count()));
        }
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return answered;
}

// The content this process puts on the board. Qt asks it for a format's data only when a requestor
// converts the selection to that format, so a call here is a program reading what we wrote.
class FetchNotingMimeData final : public QMimeData {
public:
    explicit FetchNotingMimeData(std::shared_ptr<bool> fetched) : fetched_(std::move(fetched)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        *fetched_ = true;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<bool> fetched_;
};

}  // namespace

struct QtClipboardPasteboard::Impl {
    QClipboard::Mode mode = QClipboard::Clipboard;
    std::optional<std::chrono::steady_clock::time_point> answerAskedAt;
    bool holderAnswered = true;
    QClipboard* clipboard = nullptr;
    std::int64_t changeCount = 0;
    bool writing = false;
    // Writes of one turn (clear, text, markers) go out as one ownership change on the next turn
    // of the event loop: clipboard managers never see an empty board or a text without its
    // markers, and some of them refill a board they see empty.
    bool pending = false;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // What this process last put on the board, in the order it was written.
    std::vector<std::pair<std::string, Bytes>> draft;
    QMetaObject::Connection connection;
    // Whether the latest published content was read; a fresh flag per content, so a late read of
    // an earlier one does not count for the newer.
    std::shared_ptr<bool> fetched = std::make_shared<bool>(true);

    void publishNow() {
        pending = false;
        fetched = std::make_shared<bool>(false);
        auto* mime = new FetchNotingMimeData(fetched);
        for (const auto& [type, data] : draft)
            mime->setData(QString::fromStdString(type),
                          QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
        writing = true;
        clipboard->setMimeData(mime, mode);
        writing = false;
    }

    bool owns() const {
        return mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    }

    void publish() {
        if (pending) return;
        pending = true;
        std::weak_ptr<bool> guard = alive;
        QTimer::singleShot(0, clipboard, [this, guard] {
            if (guard.lock() && pending) publishNow();
        });
    }
};

QtClipboardPasteboard::QtClipboardPasteboard(Selection selection) : impl_(std::make_unique<Impl>()) {
    impl_->mode = selection == Selection::primary ? QClipboard::Selection : QClipboard::Clipboard;
    impl_->clipboard = QGuiApplication::clipboard();
    Impl* impl = impl_.get();
    impl_->connection = QObject::connect(impl_->clipboard, &QClipboard::changed, [impl](QClipboard::Mode mode) {
        if (mode == impl->mode && !impl->writing) ++impl->changeCount;
    });
}

std::shared_ptr<QtClipboardPasteboard> QtClipboardPasteboard::primarySelection() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return std::make_shared<QtClipboardPasteboard>(Selection::primary);
}

std::string QtClipboardPasteboard::name() const {
    return impl_->mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY";
}

QtClipboardPasteboard::~QtClipboardPasteboard() {
    QObject::disconnect(impl_->connection);
    if (impl_->pending) impl_->publishNow();
}

std::int64_t QtClipboardPasteboard::changeCount() const { return impl_->changeCount; }

bool QtClipboardPasteboard::holderAnswers() const {
    // This process serves its own selection from the event loop this call runs on: never asked.
    if (impl_->pending || impl_->owns()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (impl_->answerAskedAt && now - *impl_->answerAskedAt < kHolderAnswerKept) return impl_->holderAnswered;
    impl_->holderAnswered = clipboardOwnerAnswers(name().c_str(), kHolderAnswerLimit);
    impl_->answerAskedAt = std::chrono::steady_clock::now();
    return impl_->holderAnswered;
}

bool QtClipboardPasteboard::fetchedSinceWrite() const {
    if (impl_->pending) return false;
    // Another program took the board: nothing of ours is waiting to be read.
    if (!impl_->owns()) return true;
    return *impl_->fetched;
}

std::optional<std::vector<PasteboardItem>> QtClipboardPasteboard::items() const {
    if (impl_->pending || impl_->owns()) {
        if (impl_->draft.empty()) return std::vector<PasteboardItem>{};
        PasteboardItem item;
        for (const auto& [type, data] : impl_->draft) item.entries.emplace_back(type, data);
        return std::vector<PasteboardItem>{item};
    }
    const QMimeData* mime = impl_->clipboard->mimeData(impl_->mode);
    if (!mime) return std::nullopt;
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
        if (isProtocolFormat(format)) continue;
        const QByteArray data = mime->data(format);
        // A conversion the owner refused, or one that timed out, comes back empty: that format is
        // unreadable, never the user's content captured as empty data (a hand-back would then
        // write the empty data back in its place).
        if (data.isEmpty()) {
            item.entries.emplace_back(format.toStdString(), std::nullopt);
            continue;
        }
        item.entries.emplace_back(format.toStdString(), Bytes(data.begin(), data.end()));
    }
    if (item.entries.empty()) return std::vector<PasteboardItem>{};
    return std::vector<PasteboardItem>{item};
}

void QtClipboardPasteboard::publishPendingWrites() {
    if (impl_->pending) impl_->publishNow();
}

std::int64_t QtClipboardPasteboard::clearContents() {
    impl_->draft.clear();
    impl_->publish();
    return ++impl_->changeCount;
}

bool QtClipboardPasteboard::setData(const Bytes& data, const std::string& type) {
    bool replaced = false;
    for (auto& [t, d] : impl_->draft) {
        if (t == type) {
            d = data;
            replaced = true;
        }
    }
    if (!replaced) impl_->draft.emplace_back(type, data);
    impl_->publish();
    return true;
}

bool QtClipboardPasteboard::writeObjects(const std::vector<CapturedItem>& items) {
    for (const auto& item : items) {
        for (const auto& [type, data] : item) {
            bool present = false;
            for (const auto& [t, d] : impl_->draft) present = present || t == type;
            if (!present) impl_->draft.emplace_back(type, data);
        }
    }
    impl_->publish();
    ++impl_->changeCount;
    return true;
}

}  // namespace orvel::delivery
