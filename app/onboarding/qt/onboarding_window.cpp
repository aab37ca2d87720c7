/*
 * Shows the setup guide as one window whose single page is rebuilt from the flow's state. The flow
 * reports a change, render() compares a text key of what the page depends on with the key last
 * shown, and build() replaces the page only when they differ. Buttons never change the page
 * themselves: they call the flow, and its next report brings the new page. Showing the window
 * starts the flow and hiding it stops it, while activation makes it look again. Once the state is
 * complete or dismissed for quitting, the window hides and tells its owner.
 */
#include "app/onboarding/qt/onboarding_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/mainwindow/home_reminder.h"
#include "app/onboarding/onboarding_steps.h"
#include "app/runtime/logger.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::onboarding {

using Step = OnboardingFlow::Step;
using Phase = OnboardingSteps::SpeechPhase;

namespace {

// The welcome page's promise, as many steps as the session shows (three on X11, up to five on Wayland).
QString welcomeCount(int steps) {
    // Counts above five use the same sentence as five, and a count below four falls through to the
    // text for three.
    if (steps >= 5) return text::qtx("Five steps to your first dictated sentence.");
    if (steps == 4) return text::qtx("Four steps to your first dictated sentence.");
    return text::qtx("Three steps to your first dictated sentence.");
}

// The speech test's live input level: ten bars, redrawn every 0.05 s.
class LevelMeter final : public QWidget {
public:
    // The level is pulled at each repaint instead of being pushed in, so whatever the function
    // captures must stay valid as long as the widget. The timer is a child of the widget and stops
    // with it when the page is deleted.
    LevelMeter(std::function<double()> level, QWidget* parent) : QWidget(parent), level_(std::move(level)) {
        setObjectName("onboarding.meter");
        // Ten bars of 4 and nine gaps of 3 make 67 pixels. paintEvent places the bars 7 apart (4 +
        // 3), so a change to either number has to be made in both places.
        setFixedSize(10 * 4 + 9 * 3, static_cast<int>(OnboardingSteps::kMeterHeight));
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer->start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read from the palette at each paint, so the bars follow a change between light and dark
        // themes.
        QColor colour = palette().color(QPalette::WindowText);
        colour.setAlphaF(0.8);
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        // The level is asked once per frame, so all ten bars show the same moment. Each bar stands
        // on the bottom edge: its top is the widget's height minus its own, so a bar of 11 in the
        // 22 high widget starts at y = 11.
        const auto heights = OnboardingSteps::meterHeights(level_());
        for (std::size_t i = 0; i < heights.size(); ++i)
            p.drawRoundedRect(QRectF(i * 7.0, height() - heights[i], 4, heights[i]), 2, 2);
    }

private:
    std::function<double()> level_;
};

}  // namespace

// Shares ownership of the flow but holds the settings by reference, so the store has to outlive
// this window. The layout must exist before render() is called, since build() puts the page into
// it.
OnboardingWindow::OnboardingWindow(std::shared_ptr<OnboardingFlow> flow, runtime::SettingsStore& settings,
                                   QWidget* parent, std::function<void()> onFinished)
    : QWidget(parent, Qt::Window), flow_(std::move(flow)), onFinished_(std::move(onFinished)), settings_(settings) {
    setObjectName("onboardingWindow");
    windowkit::exposeAsWindow(*this);
    setWindowTitle(text::qtx("Set up Orvel"));
    setAccessibleName(text::qtx("Set up Orvel"));
    if (parent) {
        // Blocks the parent window while the guide is up; the event filter then lets the guide
        // notice when that parent is activated over it.
        setWindowModality(Qt::WindowModal);
        parent->installEventFilter(this);
    }
    setMinimumSize(560, 460);
    page_ = new QVBoxLayout(this);
    page_->setContentsMargins(36, 36, 36, 36);
    // Registered before the first render, which is called by hand so that the window has a page
    // without waiting for a change to be reported.
    flow_->onChange([this] { render(); });
    render();
}

// The callback holds a bare pointer to this window, and the flow may live on through its other
// owners. Without clearing it, the next change would call into a destroyed window.
OnboardingWindow::~OnboardingWindow() { flow_->onChange(nullptr); }

bool OnboardingWindow::eventFilter(QObject* watched, QEvent* event) {
    // The window manager may map the main window over the guide shown just before it. Another
    // window-modal child shown since (an update sheet) keeps the front.
    if (watched == parentWidget() && event->type() == QEvent::WindowActivate && isVisible()) {
        // Deferred until the parent's activation has been handled. By then the guide may be hidden
        // or another modal window may be in front, so both are checked again at that point. With
        // this window as the timer's context, the call is dropped if the window is gone.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible() || QApplication::activeModalWidget() != this) return;
            raise();
            activateWindow();
        });
    }
    // The filter only watches: the parent still receives its event.
    return QWidget::eventFilter(watched, event);
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    // Pairs with stop() in hideEvent, so the flow isn't kept running by a window nobody sees.
    flow_->start();
    QWidget::showEvent(event);
}

void OnboardingWindow::hideEvent(QHideEvent* event) {
    // Reached by every way of leaving the screen, including an accepted close and the hide() in
    // render(), so none of those paths has to stop the flow itself.
    flow_->stop();
    QWidget::hideEvent(event);
}

bool OnboardingWindow::event(QEvent* event) {
    // Coming back from the desktop's settings: read everything again.
    if (event->type() == QEvent::WindowActivate) flow_->refresh();
    // The base class still gets the event after the refresh, as activation also drives Qt's own
    // handling.
    return QWidget::event(event);
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    const auto& s = flow_->state();
    // The guide is already over in these two states, so closing must not be refused; otherwise the
    // window would hold up an application that is quitting.
    if (s.isComplete || s.isDismissedForQuit) {
        event->accept();
        return;
    }
    if (s.isReplay) {
        flow_->closeReplay();
        event->accept();
        return;
    }
    // A first run ends only by finishing it (or by quitting).
    event->ignore();
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    // Escape leaves a replay only. On a first run the key goes to the base class and the page
    // stays.
    if (event->key() == Qt::Key_Escape && flow_->state().isReplay) {
        flow_->closeReplay();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Builds the key that decides whether the page is rebuilt. Whatever build() reads for a step and
// may change while that step is up has to be part of it, or the page goes on showing the old
// value. The step, the replay flag and the two ending flags come first for every page. The
// recording level is left out: it changes constantly, and the meter asks for it by itself.
std::string OnboardingWindow::signature() const {
    const auto& s = flow_->state();
    std::string key = std::to_string(static_cast<int>(s.step)) + "|" + std::to_string(s.isReplay) +
                      std::to_string(s.isComplete) + std::to_string(s.isDismissedForQuit);
    switch (s.step) {
        case Step::microphone: key += std::to_string(static_cast<int>(s.microphoneStatus)); break;
        case Step::accessibility:
            key += std::to_string(s.accessibilityGranted) + std::to_string(s.hasPromptedAccessibility);
            break;
        case Step::screenRecording:
            key += std::to_string(s.screenRecordingGranted) + std::to_string(s.screenshotAllowed) +
                   std::to_string(s.screenshotRefused);
            break;
        case Step::recordingShortcut:
            // The texts are part of the key because the page prints them. The bars between them
            // keep neighbours apart: without them \"ab\" followed by \"c\" would give the same key
            // as \"a\" followed by \"bc\".
            key += std::to_string(s.shortcutState.bound) + std::to_string(s.shortcutState.holdToTalk) +
                   s.shortcutState.keyDescription + "|" + s.shortcutState.rePasteKey + "|" +
                   s.shortcutProblem.value_or("") + "|" + s.shortcutInstructions;
            break;
        case Step::allowTyping: key += std::to_string(s.typingGranted) + s.typingRefusal.value_or(""); break;
        case Step::models: key += std::to_string(s.modelStatus.missing.empty()) + "|" + s.modelInstallHint; break;
        case Step::firstUtterance:
            // Uses the resolved phase instead of the single flags, so a flag that doesn't alter
            // the phase causes no rebuild. The failure text is added because two failures in a row
            // share a phase but may need different words.
            key += std::to_string(static_cast<int>(OnboardingSteps::speechPhase(s))) +
                   s.firstUtteranceFailure.value_or("");
            break;
        case Step::updateConsent: key += std::to_string(s.updateQuestionIsReask); break;
        // These pages have nothing of their own to watch; the common part at the front is enough
        // for them.
        default: break;
    }
    return key;
}

void OnboardingWindow::render() {
    const auto& s = flow_->state();
    if (s.isComplete || s.isDismissedForQuit) {
        // Hiding also stops the flow, through hideEvent. The owner is told on the next turn of the
        // event loop, when the flow's report that led here has returned, so the owner may let go
        // of the window in its callback. The timer's context drops the call if the window is
        // destroyed first.
        hide();
        if (onFinished_) QTimer::singleShot(0, this, [this] { onFinished_(); });
        return;
    }
    const std::string now = signature();
    // An unchanged key leaves the widgets alone. The flow may report often, and rebuilding each
    // time would take away the keyboard focus, a text selection or a tick the user has just
    // changed.
    if (now == shown_) return;
    // Stored before build(), which writes this key into its log line.
    shown_ = now;
    build();
}

// Like the other add helpers, works on the current content_ and its layout, so build() must have
// set up both before the first call.
void OnboardingWindow::addTitle(const QString& title) {
    auto* label = new QLabel(title, content_);
    label->setObjectName("onboarding.title");
    label->setAccessibleName(title);
    QFont font = label->font();
    // Scaled from the label's own size, so the title grows with the user's font: 10 points become
    // 16.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    // Longer titles (French, German) take a second line rather than run past the window.
    label->setWordWrap(true);
    content_->layout()->addWidget(label);
}

void OnboardingWindow::addText(const QString& text, const char* name) {
    auto* label = new QLabel(text, content_);
    // A null name leaves the label without an object name; names are given to the texts that need
    // to be told apart on a page.
    if (name) label->setObjectName(name);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // Full width, so the wrapped text gets the height it needs.
    content_->layout()->addWidget(label);
}

// Adds a button to the page's column or, when a row is given, beside the others in that row. A
// primary button is the raised default button and any other is flat. The first primary one also
// marks the page with hasPrimary, which build() reads at the end to decide whether the focus still
// needs a home.
void OnboardingWindow::addButton(const QString& title, const char* name, std::function<void()> action, bool primary,
                                 QBoxLayout* row) {
    auto* button = new windowkit::RoomyPushButton(title, content_);
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->setDefault(primary);
    button->setFlat(!primary);
    windowkit::showFocusWhenFlat(*button);
    // The page's main action takes the keyboard focus, so Space answers it.
    if (primary && !content_->property("hasPrimary").toBool()) {
        // The mark sits on the page widget, so it vanishes with the page and each new page starts
        // without one. The focus is set once the page is complete, and the button as context
        // cancels that if it is deleted before.
        content_->setProperty("hasPrimary", true);
        QTimer::singleShot(0, button, [button] { button->setFocus(Qt::OtherFocusReason); });
    }
    // Deferred: the action may rebuild the page this button lives on.
    connect(button, &QPushButton::clicked, this,
            [this, action = std::move(action)] { QTimer::singleShot(0, this, action); });
    if (row) {
        // Side by side, centred as a pair.
        if (row->count() == 0) row->addStretch(1);
        row->addWidget(button);
        row->addStretch(1);
        // Keeps stretches only at the two ends. The first button gives stretch, A, stretch. The
        // second makes that stretch, A, stretch, B, stretch, five items, and item 5 - 3 = 2 is the
        // stretch between the buttons, which is taken out. takeAt hands over ownership, hence the
        // delete.
        if (row->count() > 3) delete row->takeAt(row->count() - 3);
        return;
    }
    // The cast is needed for the alignment, which the plain QLayout interface doesn't take. It
    // holds because build() gives every page a QVBoxLayout.
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(button, 0, Qt::AlignHCenter);
}

void OnboardingWindow::addDone(const QString& text) {
    auto* label = new QLabel("✓ " + text, content_);
    label->setObjectName("onboarding.done");
    // Leaves out the tick mark, so a screen reader speaks only the words.
    label->setAccessibleName(text);
    static_cast<QVBoxLayout*>(content_->layout())->addWidget(label, 0, Qt::AlignHCenter);
}

namespace {
// Fixed names for the log, kept out of translation so that a log reads the same in every interface
// language.
const char* stepName(OnboardingFlow::Step step) {
    switch (step) {
        case OnboardingFlow::Step::welcome: return "welcome";
        case OnboardingFlow::Step::microphone: return "microphone";
        case OnboardingFlow::Step::accessibility: return "accessibility";
        case OnboardingFlow::Step::screenRecording: return "screenRecording";
        case OnboardingFlow::Step::recordingShortcut: return "recordingShortcut";
        case OnboardingFlow::Step::allowTyping: return "allowTyping";
        case OnboardingFlow::Step::models: return "models";
        case OnboardingFlow::Step::firstUtterance: return "firstUtterance";
        case OnboardingFlow::Step::updateConsent: return "updateConsent";
        case OnboardingFlow::Step::finished: return "finished";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new step lacks a name.
    return "?";
}
}  // namespace

void OnboardingWindow::build() {
    // The page it replaces leaves the layout at once, so it neither shows nor takes room meanwhile.
    if (content_) {
        page_->removeWidget(content_);
        content_->hide();
        // Deleted later because code belonging to a widget of the old page may still be running
        // further up the call stack. Timers that use one of its widgets as context are cancelled
        // with it.
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setObjectName("onboarding.page");
    auto* column = new QVBoxLayout(content_);
    column->setSpacing(18);
    // Together with the stretch added at the end, this keeps the page's contents in the vertical
    // middle of the window.
    column->addStretch(1);
    page_->addWidget(content_);

    // The buttons' actions capture this shared pointer by value, so the flow lives as long as any
    // of them does.
    auto flow = flow_;
    const auto& s = flow->state();
    // A page for which the flow gives no number gets no dots.
    if (auto number = flow->stepNumber()) {
        auto* dots = new QLabel(content_);
        dots->setObjectName("onboarding.stepIndicator");
        QString text;
        const int count = flow->stepCount();
        // For step 2 of 4 this gives \"○●○○\". The accessible name below says the same in words,
        // since the dots mean nothing when read aloud.
        for (int i = 1; i <= count; ++i) text += i == *number ? "●" : "○";
        dots->setText(text);
        dots->setAccessibleName(text::qtxf("Step {0} of {1}", {QString::number(*number), QString::number(count)}));
        column->addWidget(dots, 0, Qt::AlignHCenter);
    }

    switch (s.step) {
        case Step::welcome:
            addTitle(text::qtx("Welcome to Orvel"));
            addText(s.isReplay ? text::qtx("A walkthrough — nothing in your settings will change.")
                               : welcomeCount(flow->stepCount()));
            addButton(text::qtx("Continue"), "onboarding.continue", [flow] { flow->advanceFromWelcome(); });
            break;
        case Step::microphone:
            addTitle(text::qtx("Microphone"));
            if (s.microphoneGranted) {
                addDone(text::qtx("Allowed"));
                addButton(text::qtx("Continue"), "onboarding.continue", [flow] { flow->continueFromCompletedStep(); });
            } else {
                addText(text::qtx("No microphone found. Connect one, or check that the sound server is running."));
                addText(text::qtx("Without a microphone, Orvel hears nothing."));
                addButton(text::qtx("Open Sound Settings"), "onboarding.openSettings",
                          [flow] { flow->openMicrophoneSettings(); });
                addButton(
                    text::qtx("Continue Without a Microphone"), "onboarding.continueWithout",
                    [flow] { flow->continueWithoutMicrophone(); }, false);
                // Nothing in the guide can give a microphone: a first run may end here (a replay has its Close below).
                if (!s.isReplay)
                    addButton(
                        text::qtx("Quit Orvel"), "onboarding.quit",
                        [flow] {
                            // Checked again because the action runs a moment after the click: a
                            // microphone may have turned up or the page may have moved on, and
                            // then the application must not quit.
                            if (flow->step() == Step::microphone && !flow->state().microphoneGranted)
                                flow->prepareToQuit();
                        },
                        false);
            }
            break;
        case Step::accessibility:
            addTitle(text::qtx("Accessibility"));
            // Measured: the desktop's switch alone leaves Chromium's and Electron's pages unseen, so
            // their password inputs read as any field and the dictation is kept as any other.
            addText(
                text::qtxf("A browser's password field is recognised only where the browser shows its pages to "
                           "accessibility: start Chromium or an Electron app with {0}. Elsewhere a dictation "
                           "there is kept in History like any other.",
                           {QStringLiteral("--force-renderer-accessibility")}));
            if (s.accessibilityGranted) {
                addDone(text::qtx("Allowed"));
                addButton(text::qtx("Continue"), "onboarding.continue", [flow] { flow->continueFromCompletedStep(); });
            } else {
                addText(
                    text::qtx("Without Accessibility, Orvel still types at your cursor but cannot read the field: no "
                              "learning from "
                              "your corrections, no check that the text landed, no polish in place."));
                addText(
                    text::qtx("Applications that are already running may need a restart before Orvel can read them."));
                // The button looks the same either way; only the call behind it differs after the
                // first request. The flag is part of signature(), so the page is rebuilt and the
                // button picks up the second action.
                if (!s.hasPromptedAccessibility)
                    addButton(text::qtx("Allow Access"), "onboarding.allowAccess",
                              [flow] { flow->requestAccessibilityAccess(); });
                else
                    addButton(text::qtx("Allow Access"), "onboarding.allowAccess",
                              [flow] { flow->openAccessibilitySettings(); });
            }
            break;
        case Step::screenRecording:
            addTitle(text::qtx("Screen Context"));
            addText(text::qtx(
                "Orvel uses this to tell which app you're speaking in. It reads the front window's text on this "
                "computer only."));
            // On a Wayland session the button asks the desktop's screenshot too: what it shows then.
            if (s.hasScreenshotStep)
                addText(QString::fromStdString(s.screenshotDesktopShows), "onboarding.screenshotDesktopShows");
            if (s.screenshotRefused)
                addText(QString::fromStdString(flow->remainingRoadsNote()), "onboarding.remainingRoads");
            // Continue and Later make the same call, so going on never depends on consent. They
            // differ in weight: Continue is the main action of a settled page, while Later stands
            // back behind Allow Reading.
            if (!flow->screenReadingAsks()) {
                addDone(text::qtx("Switched on"));
                addButton(text::qtx("Continue"), "onboarding.continue",
                          [flow] { flow->continuePastScreenRecording(); });
            } else {
                addButton(text::qtx("Allow Reading"), "onboarding.allowScreen",
                          [flow] { flow->requestScreenRecordingAccess(); });
                addButton(
                    text::qtx("Later"), "onboarding.later", [flow] { flow->continuePastScreenRecording(); }, false);
            }
            break;
        case Step::recordingShortcut: {
            addTitle(text::qtx("Recording shortcut"));
            const QString desktop = QString::fromStdString(s.shortcutDesktop);
            // A bound shortcut ends the page here. The rest of the case is for an unbound one and
            // takes one of two shapes, chosen by shortcutCanWrite: Orvel adds the shortcut itself,
            // or the user copies the lines over by hand.
            if (s.shortcutState.bound) {
                addText(
                    text::qtxf("With a Wayland window in front, {0} keeps the keys to itself: it runs Orvel's "
                               "command when you press the recording shortcut.",
                               {desktop}));
                addDone(QString::fromStdString(
                    mainwindow::DesktopShortcutTexts::bound(s.shortcutDesktop, s.shortcutState)));
                addButton(text::qtx("Continue"), "onboarding.continue",
                          [flow] { flow->continuePastRecordingShortcut(); });
                break;
            }
            if (s.shortcutCanWrite) {
                addText(
                    text::qtxf("With a Wayland window in front, {0} keeps the keys to itself: it runs Orvel's "
                               "command when you press the recording shortcut.",
                               {desktop}));
                // With no question from the desktop to prepare for, the page says where the
                // shortcut will be listed. Otherwise it shows the text about that question
                // together with the instructions.
                if (s.shortcutDesktopAsks.empty()) {
                    addText(
                        text::qtxf("{0} will list the shortcut in its keyboard settings, where you can change or "
                                   "remove it.",
                                   {desktop}));
                } else {
                    addText(QString::fromStdString(s.shortcutDesktopAsks), "onboarding.shortcutDesktopAsks");
                    addText(QString::fromStdString(s.shortcutInstructions), "onboarding.shortcutLines");
                }
            } else {
                addText(
                    text::qtxf("With a Wayland window in front, {0} keeps the keys to itself and shows nothing: "
                               "it runs Orvel's command when you press the recording shortcut.",
                               {desktop}));
                // Made here instead of through addText, because these lines are to be copied: they
                // can be selected by mouse or keyboard and aren't centred.
                auto* lines = new QLabel(QString::fromStdString(s.shortcutInstructions), content_);
                lines->setObjectName("onboarding.shortcutLines");
                lines->setAccessibleName(lines->text());
                lines->setWordWrap(true);
                lines->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                content_->layout()->addWidget(lines);
            }
            // Why the step is not done yet (after a check), and what works without it.
            QString note = QString::fromStdString(flow->remainingRoadsNote());
            // The problem goes first, so the user reads what went wrong before what works without
            // the shortcut.
            if (s.shortcutProblem) note = QString::fromStdString(*s.shortcutProblem) + " " + note;
            addText(note, "onboarding.remainingRoads");
            if (s.shortcutCanWrite) {
                addButton(text::qtx("Add the Shortcut"), "onboarding.writeShortcut",
                          [flow] { flow->writeRecordingShortcut(); });
            } else {
                // Copied by value, so the button puts on the clipboard the very text its page
                // shows, even if the state has changed since.
                const QString copied = QString::fromStdString(s.shortcutInstructions);
                auto* row = new QHBoxLayout;
                row->setSpacing(12);
                // Gives the row to the column, which owns it from here on; addButton then fills it
                // from left to right.
                static_cast<QVBoxLayout*>(content_->layout())->addLayout(row);
                addButton(
                    text::qtx("Copy the Lines"), "onboarding.copyShortcutLines",
                    [copied] {
                        // What follows the instructions' blank line: the lines themselves.
                        const int at = copied.indexOf("\n\n");
                        // With \"Intro\", a blank line and \"bind x\", the break is found at 5 and
                        // the text from 7 on, \"bind x\", is copied. Without a blank line the
                        // whole text is taken.
                        QGuiApplication::clipboard()->setText(at < 0 ? copied : copied.mid(at + 2));
                    },
                    false, row);
                // Where the binding can be read back, the button has the flow check it; elsewhere
                // the user's word is all there is, and the button confirms it.
                if (s.shortcutReadsBack)
                    addButton(
                        text::qtx("Check Again"), "onboarding.checkShortcut",
                        [flow] { flow->checkRecordingShortcut(); }, true, row);
                else
                    addButton(
                        text::qtx("I Have Bound It"), "onboarding.shortcutBoundByHand",
                        [flow] { flow->confirmRecordingShortcutBoundByHand(); }, true, row);
            }
            addButton(
                text::qtx("Later"), "onboarding.later", [flow] { flow->continuePastRecordingShortcut(); }, false);
            break;
        }
        case Step::allowTyping:
            addTitle(text::qtx("Allow typing"));
            addText(
                text::qtx("Some windows take text only as keys. Orvel needs the desktop's permission to type "
                          "them."));
            addText(QString::fromStdString(s.typingDesktopShows), "onboarding.typingDesktopShows");
            // Permission already given needs no note on what works without it, so the page ends
            // early.
            if (s.typingGranted) {
                addDone(text::qtx("Allowed"));
                addButton(text::qtx("Continue"), "onboarding.continue", [flow] { flow->continuePastTyping(); });
                break;
            }
            {
                // Why it was not given, and what works without it.
                QString note = QString::fromStdString(flow->remainingRoadsNote());
                if (s.typingRefusal) note = QString::fromStdString(*s.typingRefusal) + " " + note;
                addText(note, "onboarding.remainingRoads");
            }
            // After a refusal the page doesn't ask again. The only button left is then worded
            // Continue and becomes the main action; before that it is a flat Later beside Allow
            // Typing.
            if (!s.typingRefusal)
                addButton(text::qtx("Allow Typing"), "onboarding.allowTyping", [flow] { flow->requestTyping(); });
            addButton(
                s.typingRefusal ? text::qtx("Continue") : text::qtx("Later"), "onboarding.later",
                [flow] { flow->continuePastTyping(); }, s.typingRefusal.has_value());
            break;
        case Step::models:
            // Nothing is downloaded here: the recogniser's model comes from a package (or a server
            // the user runs), so the step says what to install and looks again every second.
            if (!s.modelStatus.missing.empty()) {
                addTitle(text::qtx("Install the speech recogniser"));
                addText(QString::fromStdString(s.modelInstallHint), "onboarding.installHint");
                // Makes the same call as activating the window. The page changes only if
                // signature() does, that is when nothing is missing any more or the hint reads
                // differently.
                addButton(text::qtx("Check Again"), "onboarding.checkAgain", [flow] { flow->refresh(); });
                addButton(
                    text::qtx("Continue Without It"), "onboarding.continueWithout",
                    [flow] { flow->continueWithoutModel(); }, false);
            } else {
                addTitle(text::qtx("Load the speech model"));
                addDone(text::qtx("Already on this computer"));
                addButton(text::qtx("Continue"), "onboarding.continue", [flow] { flow->continueFromCompletedStep(); });
            }
            break;
        case Step::firstUtterance: {
            // The same function feeds signature(), so the page drawn and the key that triggers its
            // rebuild can't disagree about the phase.
            const Phase phase = OnboardingSteps::speechPhase(s);
            addTitle(QString::fromStdString(OnboardingSteps::speechTitle(phase)));
            // Shared by the ready, transcribing and failed pages. While recording, Stop is the
            // only step button, so a running recording is ended before the test is left.
            auto skip = [flow] { flow->skipSpeechTest(); };
            switch (phase) {
                case Phase::ready:
                    addText(text::qtx("Say a sentence — the text lands where your cursor is."));
                    if (const auto note = OnboardingSteps::recordingKeyNote(settings_))
                        addText(QString::fromStdString(*note), "onboarding.recordingKey");
                    addButton(text::qtx("Start recording"), "onboarding.startRecording",
                              [flow] { flow->startFirstUtteranceRecording(); });
                    addButton(text::qtx("Skip"), "onboarding.skip", skip, false);
                    break;
                case Phase::recording:
                    // The flow is asked again at every repaint. Between the end of the recording
                    // and the arrival of the next page the level reads 0, and the bars rest at
                    // their minimum height.
                    column->addWidget(
                        new LevelMeter(
                            [flow] { return flow->state().firstUtteranceRecording ? flow->recordingLevel() : 0.0; },
                            content_),
                        0, Qt::AlignHCenter);
                    addButton(text::qtx("Stop"), "onboarding.stop", [flow] { flow->stopFirstUtteranceRecording(); });
                    break;
                case Phase::transcribing: {
                    auto* busy = new QProgressBar(content_);
                    // An empty range is Qt's way of showing a bar that moves without a known end.
                    // It has no value to read out, so it gets an accessible name.
                    busy->setRange(0, 0);
                    busy->setFixedWidth(120);
                    busy->setAccessibleName(text::qtx("Transcribing…"));
                    column->addWidget(busy, 0, Qt::AlignHCenter);
                    addButton(text::qtx("Skip"), "onboarding.skip", skip, false);
                    break;
                }
                case Phase::arrived:
                    // Of words typed into a password field nothing is kept or shown, not even here.
                    if (s.firstUtteranceIntoPasswordField)
                        addText(text::qtx("The words went into a password field. Orvel kept nothing of them."),
                                "onboarding.passwordField");
                    else
                        addText(text::qtx("The text is where your cursor was."));
                    addButton(text::qtx("Continue"), "onboarding.continue", [flow] {
                        // The click is handled a moment later, so the step and the result are
                        // checked again; otherwise a late click could leave a test that has been
                        // restarted meanwhile.
                        if (flow->step() == Step::firstUtterance && flow->state().firstUtteranceInsertedCharacters)
                            flow->leaveSpeechTest();
                    });
                    // A note about kept audio would contradict the sentence above that nothing was
                    // kept, so it is left out for a password field.
                    if (!s.firstUtteranceIntoPasswordField)
                        addText(QString::fromStdString(OnboardingSteps::retentionNote(settings_)),
                                "onboarding.retention");
                    break;
                case Phase::failed:
                    addText(QString::fromStdString(s.firstUtteranceFailure.value_or("")), "onboarding.failure");
                    addButton(text::qtx("Try Again"), "onboarding.tryAgain",
                              [flow] { flow->startFirstUtteranceRecording(); });
                    addButton(text::qtx("Skip"), "onboarding.skip", skip, false);
                    break;
                case Phase::alreadyWorks:
                    addDone(text::qtx("Works already"));
                    addButton(text::qtx("Continue"), "onboarding.continue",
                              [flow] { flow->continueFromCompletedStep(); });
                    addButton(
                        text::qtx("Test again"), "onboarding.testAgain", [flow] { flow->testAgain(); }, false);
                    break;
            }
            break;
        }
        case Step::updateConsent: {
            addTitle(text::qtx("Automatic Updates"));
            const bool offered = flow->offersUpdates();
            if (!offered) {
                addText(text::qtx("This copy of Orvel has no key to check updates with, so it installs none."));
            } else {
                addText(s.isReplay ? text::qtx("This is how it is set right now.")
                                   : text::qtx("Orvel keeps itself up to date and goes online to do it."));
            }
            if (offered && s.updateQuestionIsReask)
                addText(text::qtx(
                    "What changed: this box now starts ticked, because updates carry security and bug fixes. You "
                    "said no before — untick it and that answer stands."));
            auto* box = new QCheckBox(text::qtx("Yes, update automatically"), content_);
            box->setObjectName("onboarding.allowUpdates");
            box->setAccessibleName(box->text());
            // Three cases: without updates to offer the box is unticked and disabled, so the
            // button answers no; a replay shows the present setting; a first run starts ticked.
            box->setChecked(offered && (s.isReplay ? s.allowsUpdateChecks : true));
            box->setEnabled(offered);
            column->addWidget(box, 0, Qt::AlignHCenter);
            addButton(s.isReplay ? text::qtx("Done") : text::qtx("Continue"), "onboarding.continue",
                      [flow, box] { flow->answerUpdateConsent(box->isChecked()); });
            break;
        }
        case Step::finished:
            addTitle(text::qtx("Done"));
            // Three endings: updates are on; they are off but can be turned on, so Settings is
            // named; or this copy offers none, and the text leaves them out.
            addText(s.allowsUpdateChecks
                        ? text::qtx("Automatic updates are on. Press your dictation key, speak — the text appears.")
                    : flow->offersUpdates() ? text::qtx("You can turn updates on any time in Settings.")
                                            // This copy installs no update: no switch in Settings to point to.
                                            : text::qtx("Press your dictation key, speak — the text appears."));
            addButton(text::qtx("Let's go"), "onboarding.letsGo", [flow] { flow->finish(); });
            break;
    }
    // Every page of a replay can be left here. The button isn't primary, so it doesn't take the
    // focus from the page's own action.
    if (s.isReplay)
        addButton(
            text::qtx("Close"), "onboarding.close", [flow] { flow->closeReplay(); }, false);
    column->addStretch(1);
    // A page without a main action (the speech test while it transcribes) gives the focus to its
    // first button: the button that held it went with the page before.
    if (!content_->property("hasPrimary").toBool())
        if (auto* first = content_->findChild<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
            QTimer::singleShot(0, first, [first] { first->setFocus(Qt::OtherFocusReason); });
    // Once the page's main action holds the focus (queued above): which page is up, for the log's
    // reader and for whoever drives the guide from outside, who cannot read it while accessibility
    // is off.
    QTimer::singleShot(0, content_, [page = std::string(stepName(s.step)) + " (" + shown_ + ")"] {
        // The text was put together when the page was built, as shown_ may already hold another
        // key by now. If the page is destroyed before its turn comes, nothing is logged for it.
        static const runtime::Logger logger(runtime::kShellSubsystem, "SetupGuide");
        logger.notice("setup guide page shown: " + page);
    });
}

}  // namespace orvel::onboarding
