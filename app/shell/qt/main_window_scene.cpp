/*
 * Builds the main window and connects its pages, setup guide and home cards to the application's
 * services. The constructor collects callbacks, creates the guide and the card deck, and only then
 * the window, which calls back for each page and for each appearance. Reads that take time go to
 * workers, one each for Home's load, Home's probes, the history page, the card facts and the card
 * diagnostics, so that one does not queue behind another. The callbacks hold a plain pointer to
 * the scene, so the scene has to outlive its window, and the destructor takes the windows down
 * first.
 */
#include "app/shell/qt/main_window_scene.h"

#include <malloc.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QUrl>

#include "app/audio/linux/system_audio.h"
#include "app/dictionary/dictionary_store.h"
#include "app/screenreading/screen_context_environment.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/local_compute.h"
#include "app/history/history_view_model.h"
#include "app/homecards/curl_feedback_transport.h"
#include "app/homecards/qt/home_card_hand_view.h"
#include "app/homecards/qt/home_card_views.h"
#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/lexicon/system_lexicon.h"
#include "app/mainwindow/qt/dictionary_page_view.h"
#include "app/mainwindow/qt/history_page_view.h"
#include "app/mainwindow/qt/home_page_view.h"
#include "app/mainwindow/update_check_link.h"
#include "app/mainwindow/qt/update_check_link_view.h"
#include "app/onboarding/qt/onboarding_window.h"
#include "app/preferences/settings_keys.h"
#include "app/updates/update_archive.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/settings_store.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/interface_file_dialog.h"
#include "app/runtime/qt/window_front.h"
#include "app/windowkit/qt/modal_overlay.h"

namespace orvel::shell {

namespace {

// A read over the whole history on a worker leaves its freed pages in that thread's heap, which the
// allocator keeps: given back once the read is done, so the shell's memory does not follow the store.
std::function<void()> afterwardsFreeingTheHeap(std::function<void()> work) {
    // The trim runs on the worker, in the same turn as the read, so the main thread does not wait
    // for it.
    return [work = std::move(work)] {
        work();
        ::malloc_trim(0);
    };
}

}  // namespace

using namespace orvel::mainwindow;
using orvel::windowkit::ModalContentMaker;
using orvel::windowkit::ShellModalSizing;

namespace {

// How long after the first appearance the microphone is judged. Too short a wait would announce a
// missing microphone on a computer whose sources are merely not listed yet.
constexpr std::chrono::milliseconds kMicrophoneSettleTime{2000};

// The launch-time microphone window: every dictation stays empty until the sound server lists an
// input source. It reads the microphone again every second and closes by itself once one appears.
QWidget* microphoneWindow(MainWindowView& view, std::shared_ptr<onboarding::PermissionEnvironment> permissions) {
    // The card starts without a parent and is returned to the caller. The timer and the
    // connections below are tied to it, so they end when it is deleted.
    auto* card = new QWidget;
    card->setObjectName("microphoneWindow");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 26, 28, 26);
    column->setSpacing(14);
    // Each call appends to the column at once, so the order of the calls is the order on screen:
    // title, message, then the buttons, then the footnote.
    auto label = [card, column](const QString& text, const QString& name) {
        auto* shown = new QLabel(text, card);
        shown->setObjectName(name);
        shown->setAccessibleName(text);
        shown->setAlignment(Qt::AlignCenter);
        shown->setWordWrap(true);
        column->addWidget(shown);
        return shown;
    };
    QLabel* title = label(text::qtx("Orvel can't record right now"), "microphoneWindow.title");
    card->setWindowTitle(title->text());  // the modal card's name
    QFont font = title->font();
    font.setBold(true);
    // Sizes are relative to the desktop's font: from 10 points the title becomes 14 and the
    // footnote 8.5.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    label(text::qtx("No microphone found. Every dictation stays empty — even when the key responds."),
          "microphoneWindow.message");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch();
    auto* settings = new QPushButton(text::qtx("Open Sound Settings"), card);
    settings->setObjectName("microphoneWindow.openSettings");
    settings->setAccessibleName(settings->text());
    settings->setDefault(true);
    QObject::connect(settings, &QPushButton::clicked, card, [permissions] { permissions->openMicrophoneSettings(); });
    buttons->addWidget(settings);
    auto* later = new QPushButton(text::qtx("Later"), card);
    later->setObjectName("microphoneWindow.later");
    later->setAccessibleName(text::qtx("Later"));
    later->setFlat(true);
    QObject::connect(later, &QPushButton::clicked, card, [&view] { view.modals().dismiss(); });
    buttons->addWidget(later);
    buttons->addStretch();
    column->addLayout(buttons);
    QLabel* footnote =
        label(text::qtx("This window comes back every time Orvel starts until a microphone is found. It's on the "
                        "Home page too."),
              "microphoneWindow.footnote");
    QFont small = footnote->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    footnote->setFont(small);
    // Closing is queued for the next turn of the event loop, because this runs inside the card's
    // own timer or state handler and should not dismiss the card from there. With the view as
    // context, a queued call is dropped if the view goes first.
    const auto reread = [&view, permissions] {
        if (permissions->microphoneStatus() == MicrophonePermissionStatus::authorized)
            QTimer::singleShot(0, &view, [&view] { view.modals().dismiss(); });
    };
    auto* ticker = new QTimer(card);
    QObject::connect(ticker, &QTimer::timeout, card, reread);
    ticker->start(1000);
    // Coming back from the sound settings should not wait for the next tick.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, card, [reread](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) reread();
    });
    return card;
}

// One audio or video file; what the decoder cannot read ends in the control's failure note.
std::optional<std::filesystem::path> pickAudioFile(QWidget* parent) {
    // The filter comes from the MIME database, so it follows the types known on this computer
    // instead of a fixed list.
    QStringList patterns;
    for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
        if (!type.name().startsWith("audio/") && !type.name().startsWith("video/")) continue;
        // Several types can share a pattern, and each pattern is listed once.
        for (const QString& pattern : type.globPatterns())
            if (!patterns.contains(pattern)) patterns << pattern;
    }
    QFileDialog dialog(parent, text::qtx("Choose an audio file to transcribe"));
    dialog.setObjectName("history.openPanel");
    dialog.setFileMode(QFileDialog::ExistingFile);
    windowkit::useInterfaceLanguage(dialog);
    // TRANSLATORS: the name of the files a file dialog's filter lists.
    dialog.setNameFilter(windowkit::fileFilter(text::qtx("Audio and video files"), patterns));
    // exec runs its own event loop until the dialog closes. Cancelling, or accepting with nothing
    // selected, gives no path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace

// The order of construction matters: the callbacks in the pieces use the guide and the card deck
// through this, so both are made before the window that can call them.
MainWindowScene::MainWindowScene(std::shared_ptr<ShellAppDelegate> delegate, std::shared_ptr<runtime::Executor> main)
    : delegate_(std::move(delegate)),
      main_(std::move(main)),
      lexicon_(std::make_shared<lexicon::HunspellLexiconServices>()) {
    MainWindowPieces pieces;
    pieces.defaults = &delegate_->defaults();
    pieces.pages = {ShellSidebarItem::home, ShellSidebarItem::history, ShellSidebarItem::dictionary};
    pieces.makePage = [this](ShellSidebarItem item, MainWindowView& view) { return makePage(item, view); };
    pieces.makeSettings = [this](MainWindowView& view) { return makeSettings(view); };
    pieces.makeUpdateLink = [this](MainWindowView&) -> QWidget* {
        auto& wiring = delegate_->updates();
        // Without an update center there is nothing to check with, and the window gets no link.
        if (!wiring.center) return nullptr;
        auto link = wiring.makeCheckLink(*main_);
        // The version shown is read from the installed bundle; a question mark stands in when it
        // cannot be read.
        const auto info = updates::UpdateArchive::readBundleInfo(engineclient::MainBundle::url());
        return new UpdateCheckLinkView(link, QString::fromStdString(info ? info->shortVersion : std::string("?")));
    };
    // The desktop access, controller, update checker and shortcuts portal are handed to the guide
    // here. Its permissions object is also the one Home and the microphone window read, so they
    // agree on what is granted.
    onboarding_ = OnboardingWiring::make(
        delegate_->defaults(), *main_, delegate_->stores().dataFolder,
        onboarding::SystemPermissionEnvironment::make(
            delegate_->defaults(), OnboardingWiring::systemDesktopAccess(delegate_->desktop(), delegate_->audio(),
                                                                         delegate_->platform().tell)),
        delegate_->controller(), delegate_->updates().checker.get(),
        [delegate = delegate_] { delegate->quitCoordinator()->requestQuit(); }, delegate_->recogniserFolder(),
        delegate_->shortcutsPortal());
    pieces.onAppear = [this](MainWindowView& view) {
        presentOnboardingIfNeeded();
        // Only the first appearance decides; the setup guide has its own microphone step.
        // The sound server's sources arrive shortly after launch: the decision waits for them.
        if (appeared_) return;
        // Set before the timer starts, so a second appearance within the two seconds does not
        // queue a second decision.
        appeared_ = true;
        QPointer<MainWindowView> window(&view);
        QTimer::singleShot(kMicrophoneSettleTime, &view, [this, window] {
            if (!window) return;
            // Both facts are read when the timer fires, not when the window appeared: a guide
            // finished or a microphone plugged in during the wait counts.
            const bool setUp = preferences::SettingsKeys::kHasCompletedOnboarding.read(delegate_->defaults());
            const auto& permissions = onboarding_.permissions;
            if (!microphoneGate_.shouldPresentOnce(
                    setUp, permissions->microphoneStatus() == MicrophonePermissionStatus::authorized))
                return;
            MainWindowView& shown = *window;
            shown.modals().present(ShellModalSizing::width(560), 0, ModalContentMaker([&shown, permissions] {
                                       return microphoneWindow(shown, permissions);
                                   }));
        });
    };
    // Leaving Home closes an open card.
    pieces.putCardBack = [this] {
        // The deck is made further down, so a call before that finds none and does nothing.
        if (cardDeck_ && cardDeck_->opened()) cardDeck_->setOpened(std::nullopt);
    };
    // Reading the logs for the report takes a while: never on the main thread.
    cardDeck_ = std::make_unique<homecards::HomeCardDeck>(
        delegate_->defaults(), [] { return std::optional<int>(1); },
        homecards::HomeCardDeck::gatherOffMain(
            [this](std::function<void()> work) { cardDiagnosticsWorker_.post(std::move(work)); }, main_));
    // The callback is looked up at each change, because it stays empty until the Home page
    // registers through watchHand. Changes before that are dropped here.
    cardDeck_->addObserver([this] {
        if (handChanged_) handChanged_();
    });
    // The certificate file setting is read once, here; changing it later does not alter this
    // transport.
    auto client = std::make_shared<homecards::FeedbackServiceClient>(
        homecards::FeedbackServiceAddress::current(delegate_->defaults()),
        std::make_shared<homecards::CurlFeedbackTransport>(
            delegate_->defaults().stringValue(homecards::FeedbackServiceAddress::kCAFileSettingKey)));
    // Its sends belong to the application's workers, whose quit drain is bounded.
    cardSender_ = std::make_shared<homecards::HomeCardSender>(client, *main_, nullptr, delegate_->workers());
    // Counting words goes over the history, so it runs on a worker of its own and is wrapped to
    // hand the freed memory back.
    cardFacts_ = std::make_unique<homecards::HistoryWordsFactsSource>(
        delegate_->stores().history, *main_, delegate_->notifications(),
        [this](homecards::HistoryWordsFactsSource::Work work) {
            cardFactsWorker_.post(afterwardsFreeingTheHeap(std::move(work)));
        });
    // The pieces are moved into the window and must not be used after this line.
    window_ = std::make_unique<MainWindowView>(std::move(pieces));
    // The overlay works on the deck by reference, so the deck has to live as long as the window
    // does.
    new homecards::HomeCardOverlayView(*cardDeck_, homecards::systemHomeCardViewHooks(), window_.get(),
                                       window_->modalLayer());
    // Comes last, once the observer above is registered, so that a change of the hand caused by
    // following the sender or the facts is passed on.
    cardDeck_->follow(cardSender_, *cardFacts_);
}

// Left to themselves, members are destroyed in reverse order of declaration. Doing it by hand
// takes both windows down while the deck, the guide's flow and the workers their callbacks use
// still exist. The guide's pointer is null when it is not open, and deleting null does nothing.
MainWindowScene::~MainWindowScene() {
    delete onboardingWindow_;
    window_.reset();
}

void MainWindowScene::presentOnboardingIfNeeded() {
    const auto& flow = onboarding_.flow;
    // An appearance can be reported while the window is still being built, when window_ is null.
    // During a quit the guide stays closed.
    if (!flow || !window_ || delegate_->quitCoordinator()->isQuitting()) return;
    const auto& state = flow->state();
    // A finished or dismissed guide stays away on later appearances; Home's reminder actions first
    // move the flow back to a step and then call this method.
    if (state.isComplete || state.isDismissedForQuit) return;
    if (!onboardingWindow_) {
        // A first run (not a replay of a finished guide) that ends finished, not left for a quit.
        const bool firstRun = !preferences::SettingsKeys::kHasCompletedOnboarding.read(delegate_->defaults());
        // firstRun is read before the guide opens, since the setting may already say completed
        // when it closes. A guide reopened later from Home therefore has firstRun false and does
        // not announce a finished setup.
        onboardingWindow_ =
            new onboarding::OnboardingWindow(flow, delegate_->defaults(), window_.get(), [this, firstRun] {
                // A repeated call finds the pointer already cleared and stops.
                if (!onboardingWindow_) return;
                // This callback comes from the guide's window, so the window is deleted later,
                // from the event loop, rather than underneath its own code. Clearing the pointer
                // at once lets the next request build a new one.
                onboardingWindow_->deleteLater();
                onboardingWindow_ = nullptr;
                const auto& state = onboarding_.flow->state();
                if (firstRun && state.isComplete && !state.isDismissedForQuit &&
                    !delegate_->quitCoordinator()->isQuitting())
                    QTimer::singleShot(0, window_.get(), [delegate = delegate_] { delegate->setupGuideFinished(); });
            });
    }
    // Reached for a new window and for one already open, so asking again raises the existing
    // guide.
    runtime::bringToFront(*onboardingWindow_);
}

// Called by the window for each item listed in the pieces. An item other than those three gets
// null.
QWidget* MainWindowScene::makePage(ShellSidebarItem item, MainWindowView& view) {
    if (item == ShellSidebarItem::history) return makeHistory();
    if (item == ShellSidebarItem::dictionary) {
        dictionary::DictionaryPageSession::Options options;
        options.storeURL = delegate_->stores().dictionaryStore;
        options.main = main_.get();
        options.notifications = &delegate_->notifications();
        DictionaryPageHooks hooks;
        hooks.modals = &view.modals();
        // The lexicon is captured by itself rather than through the scene. This is the
        // application's lexicon; Home classifies words with the scene's own.
        hooks.isOrdinaryWord = [lexicon = delegate_->lexicon()](const std::string& word) {
            return lexicon->isOrdinaryWord(word);
        };
        return new DictionaryPageView(dictionary::DictionaryPageSession::open(std::move(options)), *main_,
                                      std::move(hooks));
    }
    if (item != ShellSidebarItem::home) return nullptr;
    // From here on the page is Home. Its view model gets functions instead of services, so it asks
    // for a fresh answer when it needs one and knows nothing of the delegate.
    HomeViewModel::Dependencies d;
    d.main = main_.get();
    d.runLoad = [this](HomeViewModel::Work work) { loadWorker_.post(afterwardsFreeingTheHeap(std::move(work))); };
    // Probes have a worker apart from the load, so an engine slow to answer does not hold up the
    // figures from the history.
    d.runProbe = [this](HomeViewModel::Work work) { probeWorker_.post(std::move(work)); };
    // The permissions as the setup guide reads them, anew at every use.
    const auto permissions = onboarding_.permissions;
    d.microphoneStatusCheck = [permissions] { return permissions->microphoneStatus(); };
    d.accessibilityCheck = [permissions] { return permissions->accessibilityTrusted(); };
    d.screenRecordingCheck = [permissions] { return permissions->screenRecordingGranted(); };
    // Asked through the scene at each use, so the answer follows changes made while the page is
    // open.
    d.waylandRoadsCheck = [this] { return onboarding_.waylandRoads(); };
    d.actions = permissions->reminderActions();
    // The guide's own Wayland step, opened again on its own.
    const auto revisit = [this](onboarding::OnboardingFlow::Step step) {
        // Makes the action for one step. The flow is moved first because presentOnboardingIfNeeded
        // returns early for a finished one.
        return [this, step] {
            onboarding_.flow->revisit(step);
            presentOnboardingIfNeeded();
        };
    };
    d.actions.openRecordingShortcutSetup = revisit(onboarding::OnboardingFlow::Step::recordingShortcut);
    // Set only where the guide has a typing road to set up; otherwise the action stays as
    // reminderActions left it.
    if (onboarding_.wayland && onboarding_.wayland->typing)
        d.actions.openTypingSetup = revisit(onboarding::OnboardingFlow::Step::allowTyping);
    // Replaces the reminder's own action with a question about consent. Any answer but Yes,
    // closing the box included, stores false, so a consent given earlier is withdrawn.
    d.actions.openScreenRecordingSettings = [window = &view, defaults = &delegate_->defaults()] {
        const auto answer = QMessageBox::question(
            window, "Orvel",
            text::qtx(
                "Let Orvel read the text on your screen while you dictate? It helps recognise the names and terms you "
                "see. The text stays on this computer."));
        defaults->set(preferences::SettingsKeys::kScreenContextConsentGranted.name, answer == QMessageBox::Yes);
    };
    d.defaults = &delegate_->defaults();
    const auto interpreter = engineclient::EngineBundleLayout::resourcesFolder(engineclient::MainBundle::url()) /
                             engineclient::EngineBundleLayout::kInterpreter;
    // A client of the page's own: it neither uses nor disturbs the application's remembered port.
    auto probe = engineclient::EngineClient::make(delegate_->engineTransport(),
                                                  std::make_shared<engineclient::ProcEnginePeerVerifier>(interpreter));
    // The probe and the polisher question below share this client, and their copies of the pointer
    // keep it alive.
    d.engineProbe = [probe] { return probe->isAvailable(); };
    // A weak pointer, so the page does not keep the engine's manager alive; if it is already gone,
    // nothing is watched. The new state is not passed on: the page learns only that something
    // changed and has to ask again.
    d.watchEngine = [lifecycle = std::weak_ptr(delegate_->engineLifecycleManager())](std::function<void()> changed) {
        if (auto manager = lifecycle.lock())
            manager->observeState([changed = std::move(changed)](const engineclient::EngineState&) { changed(); });
    };
    // Runs before the device list changes: the page reads it on the next turn.
    d.watchMicrophone = [main = main_.get(), devices = delegate_->audio().manager](std::function<void()> changed) {
        if (devices) devices->addWillChangeObserver([main, changed = std::move(changed)] { main->post(changed); });
    };
    // A keymap set while running may make the recording key another, or one that does nothing.
    d.watchKeyboard = [keyboard = delegate_->keyboard()](std::function<void()> changed) {
        // Without a keyboard service no watcher is added, and the page is not told of keymap
        // changes.
        if (!keyboard) return;
        dictation::KeyboardWatcher watcher;
        watcher.onKeyboardChanged = std::move(changed);
        keyboard->addWatcher(std::move(watcher));
    };
    d.hasPolisher = [probe] { return probe->polishBackendConfigured(); };
    const StoreWiring& stores = delegate_->stores();
    d.usageSource = stores.history;
    d.watchHistoryReplaced = [notifications = &delegate_->notifications()](std::function<void()> replaced) {
        notifications->addObserver(
            runtime::notifications::kHistoryStoreReplaced,
            [replaced = std::move(replaced)](const std::string&, const runtime::UserInfo&) { replaced(); });
    };
    // The ledger is opened anew at each call from a copied path, so samples written since the last
    // call are included.
    d.localComputeSamples = [dataFolder = stores.dataFolder] {
        return engineclient::LocalComputeLedger(dataFolder).samples();
    };
    d.learnedSource = std::make_shared<LiveLearnedDictionarySource>(stores.dictionaryStore);
    d.classifyWord = [lexicon = lexicon_](const std::string& word) {
        return SystemSpellingLanguage::kind(*lexicon, word);
    };
    auto model = HomeViewModel::make(std::move(d));
    // The last two arguments link the page to the rest of the window: a callback that moves the
    // navigation to the Dictionary page, and the hooks to the card deck.
    return new HomePageView(
        model, &view, [&view] { view.navigation().setSelection(ShellSidebarItem::dictionary); }, homeCardsHooks());
}

// The only link between Home and the deck. The hooks look the deck up through the scene at each
// call and keep no copy of the hand.
HomeCardsHooks MainWindowScene::homeCardsHooks() {
    HomeCardsHooks hooks;
    hooks.hasHand = [this] { return !cardDeck_->hand().empty(); };
    hooks.makeHand = [this](QWidget* parent) -> QWidget* {
        return new homecards::HomeCardHandView(*cardDeck_, parent, homecards::systemHomeCardMotion());
    };
    hooks.setSavedTypingTime = [this](std::optional<double> seconds) {
        // Setting a value can notify the deck's observer, which calls back into the page. Dropping
        // an unchanged value keeps the two from waking each other in turn.
        if (cardDeck_->savedTypingTime() != seconds) cardDeck_->setSavedTypingTime(seconds);
    };
    // There is one slot: a second registration replaces the first.
    hooks.watchHand = [this](std::function<void()> changed) { handChanged_ = std::move(changed); };
    return hooks;
}

// The page reads the same store as Home but on its own worker, so scrolling or searching does not
// wait for Home's load.
QWidget* MainWindowScene::makeHistory() {
    history::HistoryViewModel::Dependencies d;
    d.main = main_.get();
    d.store = delegate_->stores().history;
    d.runRead = [this](history::HistoryViewModel::Work work) { historyWorker_.post(std::move(work)); };
    d.log = runtime::systemDeliveryLogWriter();
    d.notifications = &delegate_->notifications();
    HistoryPageHooks hooks;
    hooks.pickFile = &pickAudioFile;
    // The importer comes from the delegate and is not made for the page, while the view model is
    // the page's own.
    return new HistoryPageView(history::HistoryViewModel::make(std::move(d)), delegate_->audioImporter(),
                               std::move(hooks));
}

}  // namespace orvel::shell
