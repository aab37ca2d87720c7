// The main window's content: the sidebar (name mark, one row per page that exists, Settings and the
// update link) beside the selected page, with the modal card over everything. Pages and the
// settings sheet come from makers the composition hands in, so later pages plug in by name.
#pragma once

#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/mainwindow/shell_navigation.h"
#include "app/windowkit/shell_modal_host.h"

namespace orvel::windowkit {
class ShellModalOverlay;
}  // namespace orvel::windowkit

namespace orvel::mainwindow {

class MainWindowView;

struct MainWindowPieces {
    runtime::SettingsStore* defaults = nullptr;
    // The pages that exist, in sidebar order, and the maker of each.
    std::vector<ShellSidebarItem> pages = {ShellSidebarItem::home};
    std::function<QWidget*(ShellSidebarItem, MainWindowView&)> makePage;
    // The settings sheet's content; none: the Settings button shows nothing.
    std::function<QWidget*(MainWindowView&)> makeSettings;
    // The update link under the Settings button; none: no link.
    std::function<QWidget*(MainWindowView&)> makeUpdateLink;
    // Run at every appearance of the content (the launch-time microphone window decides there).
    std::function<void(MainWindowView&)> onAppear;
    // Puts a raised Home card back; run when the user leaves Home.
    std::function<void()> putCardBack;
};

class MainWindowView final : public QWidget {
public:
    static constexpr int kDefaultWidth = 900;
    static constexpr int kDefaultHeight = 600;
    static constexpr double kSettingsFraction = 0.87;
    static constexpr double kSettingsMinWidth = 640;
    static constexpr double kSettingsMinHeight = 440;

    explicit MainWindowView(MainWindowPieces pieces, QWidget* parent = nullptr);
    ~MainWindowView() override;

    ShellNavigationState& navigation() { return *navigation_; }
    windowkit::ShellModalHost& modals() { return modals_; }
    void presentSettings();
    // Asks Home to bring its learned-words section into view (kept until it can).
    void requestScrollToLearned() { scrollHomeToLearned_ = true; }
    bool takeScrollToLearnedRequest() {
        const bool asked = scrollHomeToLearned_;
        scrollHomeToLearned_ = false;
        return asked;
    }
    bool hasScrollToLearnedRequest() const { return scrollHomeToLearned_; }
    QWidget* page(ShellSidebarItem item) const;
    // The modal card's layer: other layers over the content stay below it.
    QWidget* modalLayer() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelection();
    // Sized and placed so that the window and its frame lie within the available area of its screen.
    void fitOnItsScreen();

    MainWindowPieces pieces_;
    std::unique_ptr<ShellNavigationState> navigation_;
    windowkit::ShellModalHost modals_;
    QStackedWidget* stack_ = nullptr;
    std::map<ShellSidebarItem, QPointer<QWidget>> pagesShown_;
    std::vector<QWidget*> rows_;
    windowkit::ShellModalOverlay* overlay_ = nullptr;
    bool scrollHomeToLearned_ = false;
    bool fitted_ = false;
};

}  // namespace orvel::mainwindow
