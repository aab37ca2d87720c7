// A main window with stand-in History and Dictionary pages and a Home page holding two help buttons
// and a copy row, for desktop tests of the sidebar, the modal card, the help popovers and the copy
// button. The selection is stored in the standard settings ($XDG_CONFIG_HOME). Prints "ready" once
// shown; to "state?" on standard input it answers one line:
// "state selection=<page> modal=<0|1> popover=<id|-> pinned=<0|1> copied=<0|1> clicks=<n> leaves=<n>",
// the last two counting the mouse button releases the window has handled and the times the pointer
// left a help button, so a test knows its click or move has been handled before it checks that
// nothing changed.
#include <QApplication>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>
#include <string>
#include <unistd.h>

#include "app/mainwindow/qt/copy_icon_button.h"
#include "app/mainwindow/qt/main_window_view.h"
#include "app/mainwindow/qt/scroll_area_accessibility.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/qt/qt_main_loop_bridge.h"
#include "app/windowkit/qt/info_popover_view.h"

using namespace orvel;
using namespace orvel::mainwindow;
using orvel::windowkit::InfoPopoverButton;
using orvel::windowkit::InfoPopoverGroup;

namespace {
class PointerCounter final : public QObject {
public:
    int releases = 0, leaves = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
        // A release reaches the window once, then each widget it propagates to.
        if (event->type() == QEvent::MouseButtonRelease && object->isWindowType()) ++releases;
        if (event->type() == QEvent::Leave && dynamic_cast<InfoPopoverButton*>(object)) ++leaves;
        return false;
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    PointerCounter pointer;
    app.installEventFilter(&pointer);
    orvel::mainwindow::ScrollAreaAccessibility::install();
    auto loop = std::make_shared<runtime::MainLoop>();
    runtime::QtMainLoopBridge bridge(loop);

    InfoPopoverGroup* help = nullptr;
    HoverCopyRow* copyRow = nullptr;

    MainWindowPieces pieces;
    pieces.defaults = &runtime::Settings::standard();
    pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history, ShellSidebarItem::dictionary};
    pieces.makePage = [&](ShellSidebarItem item, MainWindowView&) -> QWidget* {
        auto* page = new QWidget;
        page->setObjectName(QString("page.") + rawValue(item));
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(20, 20, 20, 20);
        auto* heading = new QLabel(QString::fromStdString(title(item)) + " page", page);
        heading->setAccessibleName(heading->text());
        column->addWidget(heading);
        if (item == ShellSidebarItem::home) {
            help = new InfoPopoverGroup(*loop, page);
            for (const char* id : {"a", "b"}) {
                auto* row = new QHBoxLayout;
                row->addWidget(new QLabel(QString("Setting ") + id, page));
                row->addWidget(new InfoPopoverButton(*help, id, QString("Setting ") + id,
                                                     "What this setting does, in a sentence or two so it wraps.",
                                                     QString("Help for setting ") + id, page));
                row->addStretch(1);
                column->addLayout(row);
            }
            auto* rowText = new QLabel("A dictated sentence to copy", page);
            rowText->setMinimumHeight(48);
            copyRow = new HoverCopyRow(rowText, "A dictated sentence to copy", page);
            copyRow->setObjectName("copyRow");
            copyRow->button()->setObjectName("copyRow.copy");
            column->addWidget(copyRow);
        }
        column->addStretch(1);
        return page;
    };
    // A stand-in card: the settings sheet itself is the settings subsystem's.
    pieces.makeSettings = [](MainWindowView&) -> QWidget* { return new QLabel("Settings card"); };
    MainWindowView window(std::move(pieces));
    window.show();
    window.activateWindow();

    QTimer::singleShot(300, [] { std::cout << "ready" << std::endl; });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line != "state?") continue;
            const auto& shown = help ? help->coordinator().shown() : std::optional<std::string>();
            std::cout << "state selection=" << rawValue(window.navigation().selection())
                      << " modal=" << (window.modals().presented() ? 1 : 0) << " popover=" << shown.value_or("-")
                      << " pinned=" << (help && help->coordinator().pinned() ? 1 : 0)
                      << " copied=" << (copyRow && copyRow->feedback().showsCopied() ? 1 : 0)
                      << " clicks=" << pointer.releases << " leaves=" << pointer.leaves << std::endl;
        }
    });
    return app.exec();
}
