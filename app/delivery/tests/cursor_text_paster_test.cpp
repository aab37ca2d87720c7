// The whole-dictation paster over a scripted desktop: the focus gate, the separator, the chord, the
// landing check's answer in the report and the field watch's start.
#include "app/delivery/cursor_text_paster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/dictation_separator.h"
#include "app/delivery/paste_verification.h"
#include "app/delivery/wayland_keyboard.h"
#include "app/delivery/whole_dictation_paste.h"
#include "app/text/unicode_text.h"
#include "testsupport/fake_delivery.h"
#include "testsupport/fake_wayland_roads.h"

namespace orvel::delivery {
namespace {

using Landing = PasteReport::Landing;

// One executor for the paste and the field reads; the field takes whatever the board holds at the
// chord's release unless `fieldTakesPaste` is off.
struct PasterRig {
    testsupport::Rig rig;
    std::shared_ptr<testsupport::FakeDesktop> desktop = std::make_shared<testsupport::FakeDesktop>();
    std::shared_ptr<testsupport::FakeElement> field;
    bool fieldTakesPaste = true;
    // The field answers the landing check's first look, then no read at all (a busy application).
    bool unreadableAfterFirstLook = false;
    std::vector<std::string> pastedBoards;
    std::vector<std::string> recorded;
    // What happens on the desktop as the X11 chord is released (the focus moves, the window closes).
    std::function<void()> onChord;

    void focus(std::shared_ptr<testsupport::FakeElement> element) {
        field = element;
        desktop->bringToFront(42, "org.example.Editor", element);
    }

    std::shared_ptr<testsupport::FakeWaylandKeyboard> keyboard;
    std::shared_ptr<testsupport::FakeWaylandClipboard> waylandClipboard;
    std::function<std::optional<std::string>()> rePasteKey;

    std::shared_ptr<CursorTextPaster> make() {
        DeliveryContext context;
        context.waylandKeyboard = keyboard;
        context.waylandClipboard = waylandClipboard;
        context.rePasteKey = rePasteKey;
        context.desktop = desktop;
        context.executor = &rig.executor;
        context.defaults = rig.defaults;
        context.log = [this](const std::string& line) {
            rig.log.push_back(line);
            if (unreadableAfterFirstLook && line.rfind("verify: ", 0) == 0 && field) field->value.reset();
        };
        auto hold = rig.hold();
        const auto post = hold.paster.postKeyEvent;
        hold.paster.postKeyEvent = [this, post](const KeyEvent& e) {
            post(e);
            if (e.keyDown || !pastedBoards.empty()) return;
            pastedBoards.push_back(rig.board->string(PasteboardType::kPlainText).value_or(""));
            if (fieldTakesPaste && field && field->value) *field->value += pastedBoards.back();
            if (onChord) onChord();
        };
        return std::make_shared<CursorTextPaster>(context, hold,
                                                  [this](const std::string& text) { recorded.push_back(text); });
    }

    template <typename Paste>
    std::optional<PasteReport> run(Paste paste) {
        std::optional<PasteReport> report;
        paste([&](PasteReport r) { report = r; });
        for (int i = 0; i < 60 && !report; ++i) rig.run(0.1);
        return report;
    }
};

TEST(CursorTextPaster, ReportsWhatTheLandingCheckSaw) {
    struct Case {
        const char* what;
        bool fieldTakesPaste;
        bool readable;
        Landing landed;
    };
    const Case cases[] = {
        {"the field shows the dictation", true, true, Landing::yes},
        {"the field kept only its own text", false, true, Landing::no},
        {"the field cannot be read", true, false, Landing::unknown},
    };
    for (const auto& c : cases) {
        PasterRig p;
        auto field = testsupport::textField(42, "Dear Anna,", TextRange{10, 0});
        if (!c.readable) field->value.reset();
        p.focus(field);
        p.fieldTakesPaste = c.fieldTakesPaste;
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you on Monday at nine.", done); });
        ASSERT_TRUE(report) << c.what;
        EXPECT_TRUE(report->posted) << c.what;
        EXPECT_EQ(report->landed, c.landed) << c.what;
        EXPECT_FALSE(report->focusWasNoTextField) << c.what;
        EXPECT_TRUE(p.rig.logHas("paste: focus app=org.example.Editor role=AXTextField")) << c.what;
        // The field watch starts once the landing check is done, and only where the field may hold the dictation.
        EXPECT_EQ(p.recorded, c.landed == Landing::no ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"see you on Monday at nine."})
            << c.what;
    }
}

// With Orvel's own window in front (a keyboard user's focus on the guide's Stop button), no chord
// goes out and the text waits on the clipboard, a dictation that found no field; a field of Orvel's
// own focused takes the paste as any other.
TEST(CursorTextPaster, OrvelsOwnWindowInFrontGetsNoPasteUnlessAFieldOfItsOwnIsFocused) {
    for (const bool ownFieldFocused : {false, true}) {
        SCOPED_TRACE(ownFieldFocused ? "a field of its own focused" : "its button focused");
        PasterRig p;
        p.desktop->bringToFront(p.desktop->ownPid, "com.orvelapp.orvel", nullptr);
        p.desktop->ownFocusTakesTextAnswer = ownFieldFocused;
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you on Monday.", done); });
        ASSERT_TRUE(report);
        EXPECT_EQ(report->posted, ownFieldFocused);
        EXPECT_EQ(report->focusWasNoTextField, !ownFieldFocused);
        EXPECT_EQ(p.rig.posted.empty(), !ownFieldFocused) << "a chord went out";
        if (!ownFieldFocused) {
            EXPECT_EQ(report->landed, Landing::no);
            EXPECT_EQ(p.rig.board->plainString(), std::optional<std::string>("see you on Monday."));
            EXPECT_TRUE(
                p.rig.logHas("paste: not sent — Orvel's own window is in front with no text field of it "
                             "focused; the text is on the clipboard"));
            EXPECT_TRUE(p.recorded.empty());
        }
    }
}

// While another program holds the keyboard (a screen locker raised over the user's field), no chord
// goes out: the text waits on the clipboard with the notice, and a password field's is kept nowhere.
TEST(CursorTextPaster, WhileAnotherProgramHoldsTheKeyboardNoKeyGoesOut) {
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "a password field" : "a text field");
        PasterRig p;
        auto field = testsupport::textField(42, "Dear Anna,", TextRange{10, 0});
        if (password) field->subroleName = std::string(kSecureTextFieldSubrole);
        p.focus(field);
        p.desktop->keyboardHeld = true;
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you on Monday.", done); });
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->posted);
        EXPECT_EQ(report->landed, Landing::no);
        EXPECT_TRUE(p.rig.posted.empty()) << "a key went out";
        EXPECT_EQ(field->value, std::optional<std::string>("Dear Anna,"));
        EXPECT_TRUE(report->notice.has_value());
        EXPECT_EQ(p.rig.board->plainString(),
                  std::optional<std::string>(password ? "the user's own copy" : "see you on Monday."));
        EXPECT_TRUE(p.recorded.empty());
    }
}

// Where the keys reach no window in front, no chord goes out and the text waits on the clipboard;
// a window that went from the front while the chord was out makes an unreadable field a paste not seen.
TEST(CursorTextPaster, WithNoWindowInFrontThatTheKeysReachTheDictationIsNotLanded) {
    {
        PasterRig p;
        p.focus(testsupport::textField(42, "Dear Anna,", TextRange{10, 0}));
        p.desktop->windowInFront = false;
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you on Monday.", done); });
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->posted);
        EXPECT_EQ(report->landed, Landing::no);
        EXPECT_TRUE(p.rig.posted.empty()) << "a chord went out";
        EXPECT_EQ(p.rig.board->plainString(), std::optional<std::string>("see you on Monday."));
        EXPECT_TRUE(
            p.rig.logHas("paste: not sent — no window in front that the keys reach (no keyboard road); the "
                         "text is on the clipboard"));
        EXPECT_TRUE(p.recorded.empty());
    }
    {
        PasterRig p;
        auto field = testsupport::textField(42, "Dear Anna,", TextRange{10, 0});
        field->value.reset();  // unreadable
        p.focus(field);
        auto paster = p.make();
        const auto report = p.run([&](auto done) {
            paster->paste("see you on Monday.", done);
            p.desktop->windowInFront = false;  // gone as the chord went out
        });
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->posted);
        EXPECT_EQ(report->landed, Landing::no);
    }
}

// A window the keys cannot reach whose field accessibility can write: the dictation goes in at the
// caret with the separator that field's text needs, no chord and the user's clipboard untouched; an
// insert refused, not seen in the field, or with the caret left before it (where the next dictation
// and the user's next key would go) leaves the dictation on the clipboard with the notice.
TEST(CursorTextPaster, IntoAFieldTheKeysCannotReachTheDictationGoesInThroughAccessibility) {
    struct Case {
        const char* what;
        std::string value;
        std::optional<TextRange> caret;
        bool answers, applies;
        std::string inserted;  // what the field was asked to take
        std::string after;     // the field then
        Landing landed;
        bool caretFollows = true, caretSettable = false;
    };
    const std::string said = "see you on Monday.";
    const Case cases[] = {
        {"after a sentence", "Dear Anna,", TextRange{10, 0}, true, true, " " + said, "Dear Anna, " + said,
         Landing::yes},
        {"over a selection after a space", "Dear Bob, cheers", TextRange{10, 6}, true, true, said, "Dear Bob, " + said,
         Landing::yes},
        {"an empty field", "", TextRange{0, 0}, true, true, said, said, Landing::yes},
        {"the insert refused", "Dear Anna,", TextRange{10, 0}, false, true, " " + said, "Dear Anna,", Landing::no},
        {"the insert not applied", "Dear Anna,", TextRange{10, 0}, true, false, " " + said, "Dear Anna,", Landing::no},
        {"the caret left before the insert", "Dear Anna,", TextRange{10, 0}, true, true, " " + said,
         "Dear Anna, " + said, Landing::no, false, false},
        {"the caret put after the insert once more", "Dear Anna,", TextRange{10, 0}, true, true, " " + said,
         "Dear Anna, " + said, Landing::yes, false, true},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        auto field = testsupport::textField(77, c.value, c.caret);
        field->selectedTextSettable = true;
        field->insertAnswer = c.answers;
        field->insertApplies = c.applies;
        field->caretFollowsInsert = c.caretFollows;
        field->caretSettable = c.caretSettable;
        p.desktop->activeFrameFocus = field;
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(said, done); });
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(field->inserts, std::vector<std::string>{c.inserted}) << c.what;
        EXPECT_EQ(field->value, std::optional<std::string>(c.after)) << c.what;
        EXPECT_EQ(report->landed, c.landed) << c.what;
        EXPECT_TRUE(p.rig.posted.empty()) << c.what << ": a chord went out";
        const bool landed = c.landed == Landing::yes;
        EXPECT_EQ(report->posted, c.answers) << c.what;
        EXPECT_EQ(p.rig.board->plainString(), std::optional<std::string>(landed ? "the user's own copy" : said))
            << c.what;
        EXPECT_EQ(report->notice.has_value(), !landed) << c.what;
        EXPECT_EQ(p.recorded.size(), landed ? 1u : 0u) << c.what;
        if (landed) {
            EXPECT_EQ(field->selection, std::optional<TextRange>(TextRange{
                                            c.caret->location + static_cast<std::int64_t>(c.inserted.size()), 0}))
                << c.what << ": the caret is not after the insert";
        }
    }
}

// A native window whose field takes no accessibility insert (Chromium) or that accessibility does
// not see (foot): the compositor's keyboard types the dictation, separated as the field's text asks
// where it can be read, no chord and neither clipboard touched; the field read back where it can be.
// Keys not seen in the field, keys that could not be sent, no keyboard, or a focus known not to be
// text (where a typed space would press a button): the dictation waits on the Wayland clipboard,
// which is what the native window pastes from.
TEST(CursorTextPaster, IntoANativeWindowWithoutAnInsertTheCompositorsKeyboardTypesTheDictation) {
    enum class Focus { readableField, unseen, button };
    // The keyboard road: none, not available now, the portal the desktop has not allowed yet, keys
    // not sent, sent and not shown by the field, shown only after the first look, shown a word at a
    // time for seconds (a browser's accessibility on a busy machine), shown.
    enum class Keys { none, unavailable, notAllowed, unsent, notShown, shownLate, shownSlowly, shown };
    struct Case {
        const char* what;
        Focus focus;
        Keys keys;
        bool typed;  // the keyboard was asked to type
        Landing landed;
        bool onWaylandClipboard;
    };
    const std::string said = "see you on Monday.";
    const Case cases[] = {
        {"a readable field", Focus::readableField, Keys::shown, true, Landing::yes, false},
        {"a window accessibility does not see", Focus::unseen, Keys::shown, true, Landing::unknown, false},
        {"keys not seen in the field", Focus::readableField, Keys::notShown, true, Landing::no, true},
        {"keys the field shows late", Focus::readableField, Keys::shownLate, true, Landing::yes, false},
        {"keys the field shows slowly", Focus::readableField, Keys::shownSlowly, true, Landing::yes, false},
        {"keys that could not be sent", Focus::unseen, Keys::unsent, true, Landing::no, true},
        {"a keyboard road not available", Focus::unseen, Keys::unavailable, false, Landing::no, true},
        {"the portal not allowed yet", Focus::unseen, Keys::notAllowed, false, Landing::no, true},
        {"no keyboard road", Focus::unseen, Keys::none, false, Landing::no, true},
        {"a focused button", Focus::button, Keys::shown, false, Landing::no, true},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        std::shared_ptr<testsupport::FakeElement> field;
        if (c.focus == Focus::readableField) {
            field = testsupport::textField(77, "Dear Anna,", TextRange{10, 0});
        } else if (c.focus == Focus::button) {
            field = std::make_shared<testsupport::FakeElement>();
            field->pid = 77;
            field->roleName = "AXButton";
        }
        p.desktop->activeFrameFocus = field;
        if (c.keys != Keys::none) {
            p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
            p.keyboard->offered = c.keys != Keys::unavailable && c.keys != Keys::notAllowed;
            p.keyboard->ownKeymap = c.keys != Keys::notAllowed;
            p.keyboard->sends = c.keys != Keys::unsent;
            auto words = std::make_shared<int>(0);
            p.keyboard->window = [&, field, words](const std::string& keys) {
                if (!field || !field->value || c.keys == Keys::notShown) return;
                if (c.keys == Keys::shownSlowly)
                    p.rig.executor.postAfter(std::chrono::milliseconds(700) * ++*words,
                                             [field, keys] { *field->value += keys; });
                else if (c.keys == Keys::shownLate)
                    p.rig.executor.postAfter(std::chrono::milliseconds(900), [field, keys] { *field->value += keys; });
                else
                    *field->value += keys;
            };
        }
        p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
        p.waylandClipboard->text = "the user's own copy";
        p.rig.userCopies("the user's X11 copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(said, done); });
        ASSERT_TRUE(report) << c.what;
        const std::string typed = c.focus == Focus::readableField ? " " + said : said;
        std::string keys;
        for (const auto& word : p.keyboard ? p.keyboard->typed : std::vector<std::string>{}) keys += word;
        EXPECT_EQ(keys.empty(), !c.typed) << c.what;
        if (c.keys != Keys::unsent) {
            EXPECT_EQ(keys, c.typed ? typed : "") << c.what;
        }
        EXPECT_EQ(report->landed, c.landed) << c.what;
        EXPECT_EQ(report->posted, c.typed && c.keys != Keys::unsent) << c.what;
        EXPECT_TRUE(p.rig.posted.empty()) << c.what << ": an X11 chord went out";
        if (p.keyboard) {
            EXPECT_EQ(p.keyboard->chords, 0) << c.what;
        }
        EXPECT_EQ(p.waylandClipboard->text, c.onWaylandClipboard ? said : "the user's own copy") << c.what;
        if (!c.onWaylandClipboard) {
            EXPECT_EQ(p.waylandClipboard->writes, 0) << c.what;
            EXPECT_EQ(p.rig.board->plainString(), std::optional<std::string>("the user's X11 copy")) << c.what;
        }
        // Where the text waits, the keys a native window pastes with, and where the desktop has not
        // allowed the keys yet, Home's step; never the re-paste key no native window hears.
        EXPECT_EQ(report->notice, !c.onWaylandClipboard ? std::nullopt
                                  : c.keys == Keys::notAllowed
                                      ? std::optional<std::string>(kTypingNotAllowedKeptOnClipboardText)
                                      : std::optional<std::string>(kNativeWindowKeptOnClipboardText))
            << c.what;
        EXPECT_EQ(p.recorded.size(), c.landed == Landing::no ? 0u : 1u) << c.what;
        if (!c.typed) {
            EXPECT_TRUE(p.rig.logHas("paste: not sent — no window in front that the keys reach")) << c.what;
        }
    }
}

// A native window's field that takes no accessibility insert (Chromium on KDE), with a keyboard that
// types only through the session's keymap (the portal): the dictation, with its separator, goes on
// the Wayland clipboard and the keyboard sends the chord; once the field shows it, or cannot be read
// after the chord (Chromium without accessibility), the user's copy is offered again (an empty text
// where it held none) and no notice is shown. Never a chord over a clipboard that could not be set,
// nor over a copy that cannot be kept whole (the keys type the dictation instead); a chord not sent
// or a field seen without the paste leaves the dictation on the Wayland clipboard. With no Wayland
// clipboard to paste over (GNOME), the keyboard types it.
TEST(CursorTextPaster, IntoANativeFieldAKeyboardWithoutAKeymapOfItsOwnPastesOverTheWaylandClipboard) {
    struct Case {
        const char* what;
        bool clipboardOffered, settable, keepable, sends, takes, readableAfter;
        std::optional<std::string> userCopy;
        int chords;
        std::string after;                        // the field then
        std::optional<std::string> waylandAfter;  // the Wayland clipboard then
        Landing landed;
    };
    const std::string said = "see you on Monday.";
    const std::string user = "the user's own copy";
    const Case cases[] = {
        {"lands", true, true, true, true, true, true, user, 1, "Dear Anna, " + said, user, Landing::yes},
        {"lands over an empty clipboard", true, true, true, true, true, true, std::nullopt, 1, "Dear Anna, " + said, "",
         Landing::yes},
        {"the field cannot be read after the chord", true, true, true, true, true, false, user, 1, "Dear Anna, " + said,
         user, Landing::unknown},
        {"the user's copy cannot be kept whole: typed", true, true, false, true, true, true, user, 0,
         "Dear Anna, " + said, user, Landing::yes},
        {"the clipboard cannot be set", true, false, true, true, true, true, user, 0, "Dear Anna,", user, Landing::no},
        {"the chord is not sent", true, true, true, false, true, true, user, 0, "Dear Anna,", said, Landing::no},
        {"the paste is not seen", true, true, true, true, false, true, user, 1, "Dear Anna,", said, Landing::no},
        {"no Wayland clipboard: typed", false, true, true, true, true, true, user, 0, "Dear Anna, " + said, user,
         Landing::yes},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        auto field = testsupport::textField(77, "Dear Anna,", TextRange{10, 0});
        p.desktop->activeFrameFocus = field;
        p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
        auto clipboard = p.waylandClipboard;
        clipboard->text = c.userCopy;
        clipboard->offered = c.clipboardOffered;
        clipboard->accepts = c.settable;
        clipboard->keepable = c.keepable;
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        p.keyboard->ownKeymap = false;
        p.keyboard->sends = c.sends;
        p.keyboard->window = [field](const std::string& keys) { *field->value += keys; };
        // What accessibility reads of the field from the chord on, where it cannot read it.
        auto hidden = std::make_shared<std::optional<std::string>>();
        p.keyboard->chord = [&c, field, clipboard, hidden] {
            if (c.takes && clipboard->text) *field->value += *clipboard->text;
            if (!c.readableAfter) {
                *hidden = field->value;
                field->value.reset();
            }
        };
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(said, done); });
        ASSERT_TRUE(report) << c.what;
        if (!c.readableAfter) field->value = *hidden;
        EXPECT_EQ(p.keyboard->chords, c.chords) << c.what;
        EXPECT_EQ(p.keyboard->typed.empty(), c.clipboardOffered && c.keepable) << c.what;
        EXPECT_EQ(field->value, std::optional<std::string>(c.after)) << c.what;
        EXPECT_EQ(clipboard->text, c.waylandAfter) << c.what;
        EXPECT_EQ(report->landed, c.landed) << c.what;
        EXPECT_EQ(report->posted, c.chords > 0 || !c.clipboardOffered || !c.keepable) << c.what;
        EXPECT_EQ(report->notice,
                  c.landed == Landing::no ? std::optional<std::string>(kNativeWindowKeptOnClipboardText) : std::nullopt)
            << c.what;
        EXPECT_EQ(p.recorded.size(), c.landed == Landing::no ? 0u : 1u) << c.what;
        EXPECT_TRUE(p.rig.posted.empty()) << c.what << ": an X11 chord went out";
        if (c.landed != Landing::no) {
            EXPECT_EQ(p.rig.board->plainString(), std::nullopt) << c.what << ": the X11 clipboard was written";
        }
    }
}

// Where the desktop's shortcuts portal bound the re-paste chord (GNOME 48, Plasma 6), the first
// dictation into a native window that cannot be read, typed or pasted by the chord, says once which
// chord pastes it again; a later one says nothing. A field read back with the dictation says
// nothing, nor does any window while no chord is bound, and the one telling is kept for later.
TEST(CursorTextPaster, AnUnreadableNativeWindowIsToldOnceOfTheRePasteChordTheDesktopBound) {
    enum class Road { typed, chord };
    struct Case {
        const char* what;
        Road road;
        bool readable;
        std::optional<std::string> chord;
        bool told;
    };
    const Case cases[] = {
        {"typed into a window accessibility does not see", Road::typed, false, "Ctrl+Alt+V", true},
        {"pasted by the chord into a field then unreadable", Road::chord, false, "Ctrl+Alt+V", true},
        {"typed into a readable field", Road::typed, true, "Ctrl+Alt+V", false},
        {"no re-paste chord bound", Road::typed, false, std::nullopt, false},
        {"no re-paste chord bound, pasted by the chord", Road::chord, false, std::nullopt, false},
    };
    const std::string said = "see you on Monday.";
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        auto field = testsupport::textField(77, "Dear Anna,", TextRange{10, 0});
        p.desktop->activeFrameFocus = c.road == Road::typed && !c.readable ? nullptr : field;
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
        p.waylandClipboard->text = "the user's own copy";
        auto clipboard = p.waylandClipboard;
        p.keyboard->window = [field](const std::string& keys) {
            if (field->value) *field->value += keys;
        };
        if (c.road == Road::chord) {
            // Keys only through the session's keymap: the dictation goes by the Wayland clipboard.
            p.keyboard->ownKeymap = false;
            p.keyboard->chord = [field, clipboard, readable = c.readable] {
                if (clipboard->text && field->value) *field->value += *clipboard->text;
                if (!readable) field->value.reset();
            };
        }
        const auto chord = c.chord;
        p.rePasteKey = [chord] { return chord; };
        auto paster = p.make();
        std::vector<std::optional<std::string>> notices;
        for (int dictation = 0; dictation < 2; ++dictation) {
            if (c.road == Road::chord && !field->value) field->value = "Dear Anna,";
            const auto report = p.run([&](auto done) { paster->paste(said, done); });
            ASSERT_TRUE(report) << c.what;
            EXPECT_EQ(report->landed, c.readable ? Landing::yes : Landing::unknown) << c.what;
            notices.push_back(report->notice);
        }
        const std::string told =
            "Orvel can't read this window, so it can't see whether a dictation arrives there. If one is missing, "
            "press Ctrl+Alt+V to paste it again, or copy it from History.";
        EXPECT_EQ(notices[0], c.told ? std::optional<std::string>(told) : std::nullopt) << c.what;
        EXPECT_EQ(notices[1], std::nullopt) << c.what << ": told twice";
        EXPECT_EQ(p.rig.defaults->boolOr("delivery.hasBeenToldOfUnreadableWindows", false), c.told) << c.what;
    }
}

// A text the portal's keys cannot type (Grüße: ASCII only) where the compositor offers no Wayland
// clipboard to set (GNOME, which shares the X11 one with its windows): the dictation, separated, goes
// on the X11 clipboard as the X11 road puts it there, the keyboard sends only the chord, and what the
// user copied (every type of it) comes back after the restore delay once the field shows the text or
// cannot be read. A chord not sent or a paste not seen leaves the dictation there as the user's own
// copy, with the notice, and so does a window that cannot be read where the chord may go unheard,
// whose notice says that nothing was sent since the layout has no keys for the text; ASCII keeps
// the keys; a password field is never pasted into nor left on it.
TEST(CursorTextPaster, TextTheKeysCannotTypeGoesByTheX11ClipboardWhereNoWaylandClipboardIsOffered) {
    enum class Field { readable, unseen, password };
    struct Case {
        const char* what;
        std::string said;
        Field field;
        bool sends, takes;
        int chords;
        std::string typedKeys;  // what the keys typed
        Landing landed;
        bool dictationStays;  // on the X11 clipboard, for the user to paste
        bool chordTaken = true;
    };
    const std::string german = "Grüße aus Köln";
    const Case cases[] = {
        {"lands in a readable field", german, Field::readable, true, true, 1, "", Landing::yes, false},
        {"into a window accessibility does not see", german, Field::unseen, true, true, 1, "", Landing::unknown, false},
        {"the paste is not seen", german, Field::readable, true, false, 1, "", Landing::no, true},
        {"the chord is not sent", german, Field::unseen, false, true, 0, "", Landing::no, true},
        {"ASCII keeps the keys", "see you on Monday.", Field::readable, true, true, 0, " see you on Monday.",
         Landing::yes, false},
        {"a password field", german, Field::password, true, true, 0, "", Landing::no, false},
        // A window that cannot be read would not show a chord it did not take (foot under Russian).
        {"an unseen window under a layout without a V", german, Field::unseen, true, true, 0, "", Landing::no, true,
         false},
        {"a readable field under a layout without a V", german, Field::readable, true, true, 1, "", Landing::yes, false,
         false},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        std::shared_ptr<testsupport::FakeElement> field;
        if (c.field == Field::readable) field = testsupport::textField(77, "Dear Anna,", TextRange{10, 0});
        if (c.field == Field::password) {
            field = testsupport::textField(77, "\u2022\u2022", TextRange{2, 0});
            field->subroleName = kSecureTextFieldSubrole;
        }
        p.desktop->activeFrameFocus = field;
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        p.keyboard->ownKeymap = false;
        p.keyboard->lacks = "\xC3";  // the first byte of ü and ö
        p.keyboard->sends = c.sends;
        p.keyboard->chordTaken = c.chordTaken;
        auto typedKeys = std::make_shared<std::string>();
        p.keyboard->window = [typedKeys, field](const std::string& keys) {
            *typedKeys += keys;
            if (field && field->value) *field->value += keys;
        };
        auto board = p.rig.board;
        std::string pasted;
        p.keyboard->chord = [&c, &pasted, field, board] {
            pasted = board->plainString().value_or("");
            if (c.takes && field && field->value) *field->value += pasted;
        };
        p.rig.userCopies("the user's own copy");
        // Each type's bytes, in order: what a paste of the user's copy would find.
        auto entries = [board] {
            std::vector<std::pair<std::string, std::optional<Bytes>>> all;
            for (const auto& item : board->items().value_or(std::vector<PasteboardItem>{}))
                all.insert(all.end(), item.entries.begin(), item.entries.end());
            return all;
        };
        const auto copied = entries();
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(c.said, done); });
        ASSERT_TRUE(report) << c.what;
        p.rig.run(3.0);  // past the restore delay
        p.rig.run(3.0);
        EXPECT_EQ(p.keyboard->chords, c.chords) << c.what;
        EXPECT_EQ(*typedKeys, c.typedKeys) << c.what;
        if (c.chords > 0) {
            EXPECT_EQ(pasted, c.field == Field::readable ? " " + c.said : c.said) << c.what;
        }
        EXPECT_EQ(report->landed, c.landed) << c.what;
        EXPECT_TRUE(p.rig.posted.empty()) << c.what << ": an X11 chord went out";
        if (c.dictationStays) {
            EXPECT_EQ(board->plainString(), std::optional<std::string>(c.said)) << c.what;
            EXPECT_EQ(report->notice, std::optional<std::string>(c.chordTaken ? kNativeWindowKeptOnClipboardText
                                                                              : kLayoutLacksKeysKeptOnClipboardText))
                << c.what;
        } else {
            // Every type the user had copied, back as it was.
            EXPECT_EQ(entries(), copied) << c.what;
        }
        if (c.field == Field::password) {
            EXPECT_TRUE(report->intoPasswordField) << c.what;
            for (const auto& line : p.rig.log) EXPECT_EQ(line.find("Gr"), std::string::npos) << line;
        } else if (!c.dictationStays) {
            EXPECT_EQ(report->notice, std::nullopt) << c.what;
        }
        EXPECT_EQ(p.recorded.size(), c.landed == Landing::no ? 0u : 1u) << c.what;
    }
}

// The clipboard could not be read before the paste: the report carries the notice that what the
// user had copied could not be kept.
TEST(CursorTextPaster, ASilentClipboardHolderIsNamedInTheReport) {
    PasterRig p;
    p.focus(testsupport::textField(42, "", TextRange{0, 0}));
    p.fieldTakesPaste = true;
    p.rig.board->setHolderSilent(true);
    auto paster = p.make();
    const auto report = p.run([&](auto done) { paster->paste("see you at nine.", done); });
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->posted);
    EXPECT_EQ(report->notice, std::string(kClipboardNotHandedBackText));
}

// A paste the landing check did not see (an input method holding a composition swallows the chord,
// or the chord could not be made): the user's earlier copy is not handed back over the dictation,
// which stays on the clipboard as the user's own copy, and the report's notice says so. A paste
// seen, or one whose field cannot be read, hands the earlier copy back.
TEST(CursorTextPaster, ADictationNotSeenStaysOnTheClipboard) {
    struct Case {
        const char* what;
        bool fieldTakesPaste;
        bool readable;
        bool keyboardBroken;
        bool unreadableAfterFirstLook;
        bool kept;
    };
    const Case cases[] = {
        {"the field shows the dictation", true, true, false, false, false},
        {"the field cannot be read", true, false, false, false, false},
        {"the field kept only its own text", false, true, false, false, true},
        {"the field was seen without the dictation, then not read again", false, true, false, true, true},
        {"the chord could not be made", true, true, true, false, true},
    };
    for (const auto& c : cases) {
        PasterRig p;
        auto field = testsupport::textField(42, "Dear Anna,", TextRange{10, 0});
        if (!c.readable) field->value.reset();
        p.focus(field);
        p.fieldTakesPaste = c.fieldTakesPaste;
        p.rig.keyboardBroken = c.keyboardBroken;
        p.unreadableAfterFirstLook = c.unreadableAfterFirstLook;
        p.rig.board->clearContents();
        p.rig.board->setString("the user's earlier copy", PasteboardType::kPlainText);
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you on Monday at nine.", done); });
        ASSERT_TRUE(report) << c.what;
        p.rig.run(8.0);  // past the hand-back and its check
        EXPECT_EQ(p.rig.board->plainString(), c.kept ? "see you on Monday at nine." : "the user's earlier copy")
            << c.what;
        EXPECT_EQ(report->notice, c.kept ? std::optional<std::string>(kDictationKeptOnClipboardText) : std::nullopt)
            << c.what;
        if (c.kept) {
            EXPECT_EQ(p.rig.board->string(ClipboardManager::deliberateCopyType), "1")
                << c.what << ": a later dictation must hand it back as the user's copy";
        }
    }
}

// A field no one can read after the chord took it as far as anyone can tell, unless Orvel has its
// own reason to doubt it: the window that had the keyboard lost it as the chord went out (another
// took it, or it closed), or the chord was the first of a keyboard session just opened, which a
// desktop may drop unseen. Then the dictation stays on the clipboard with the notice, and the user's
// copy is not handed back over it; without a reason the user's copy comes back and nothing is said.
TEST(CursorTextPaster, AnUnreadableFieldsChordOrvelHasReasonToDoubtIsNotLanded) {
    enum class Road { x11, waylandClipboard, x11ClipboardByPortal };
    enum class Then { stays, focusMoves, windowCloses, firstChordOfSession };
    struct Case {
        const char* what;
        Road road;
        Then then;
    };
    const Case cases[] = {
        {"X11: the window keeps the keyboard", Road::x11, Then::stays},
        {"X11: another window takes the keyboard", Road::x11, Then::focusMoves},
        {"X11: the window closes", Road::x11, Then::windowCloses},
        {"Wayland clipboard: the window keeps the keyboard", Road::waylandClipboard, Then::stays},
        {"Wayland clipboard: another window takes the keyboard", Road::waylandClipboard, Then::focusMoves},
        {"Wayland clipboard: the window closes", Road::waylandClipboard, Then::windowCloses},
        {"Wayland clipboard: the first chord of a session", Road::waylandClipboard, Then::firstChordOfSession},
        {"X11 clipboard by the portal: the window keeps the keyboard", Road::x11ClipboardByPortal, Then::stays},
        {"X11 clipboard by the portal: another window takes the keyboard", Road::x11ClipboardByPortal,
         Then::focusMoves},
        {"X11 clipboard by the portal: the first chord of a session", Road::x11ClipboardByPortal,
         Then::firstChordOfSession},
    };
    const std::string user = "the user's own copy";
    for (const auto& c : cases) {
        PasterRig p;
        const std::string said = c.road == Road::x11ClipboardByPortal ? "Grüße aus Köln" : "see you on Monday.";
        p.rig.userCopies(user);
        auto move = [&p, &c] {
            if (c.then == Then::focusMoves) {
                p.desktop->x11KeyboardWindow = 0x2600007;
                p.desktop->focusToken = "kwin:{konsole two}";
            } else if (c.then == Then::windowCloses) {
                p.desktop->x11KeyboardWindow.reset();
                p.desktop->focusToken = "kwin:none";
            }
        };
        if (c.road == Road::x11) {
            auto field = testsupport::textField(42, "Dear Anna,", TextRange{10, 0});
            field->value.reset();
            p.focus(field);
            p.desktop->x11KeyboardWindow = 0x2400003;
            p.onChord = move;
        } else {
            // A native window accessibility does not see (foot, a browser without accessibility).
            p.desktop->windowInFront = false;
            p.desktop->focusToken = "kwin:{konsole one}";
            p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
            p.keyboard->ownKeymap = false;
            p.keyboard->lacks = "\xC3";
            p.keyboard->freshSession = c.then == Then::firstChordOfSession;
            p.keyboard->chord = move;
            if (c.road == Road::waylandClipboard) {
                p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
                p.waylandClipboard->text = user;
            }
        }
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(said, done); });
        ASSERT_TRUE(report) << c.what;
        p.rig.run(8.0);  // past the hand-back and its check
        EXPECT_TRUE(report->posted) << c.what;
        const bool doubted = c.then != Then::stays;
        EXPECT_EQ(report->landed, doubted ? Landing::no : Landing::unknown) << c.what;
        const char* kept = c.road == Road::x11 ? kDictationKeptOnClipboardText : kNativeWindowKeptOnClipboardText;
        EXPECT_EQ(report->notice, doubted ? std::optional<std::string>(kept) : std::nullopt) << c.what;
        // The clipboard the window pastes from holds the dictation for the user, or the user's copy again.
        const auto clipboard = p.waylandClipboard ? p.waylandClipboard->text : p.rig.board->plainString();
        EXPECT_EQ(clipboard, doubted ? said : user) << c.what;
        const bool logged = std::any_of(p.rig.log.begin(), p.rig.log.end(), [](const std::string& line) {
            return line.find("— not counted as landed") != std::string::npos;
        });
        EXPECT_EQ(logged, doubted) << c.what;
        EXPECT_EQ(p.recorded.size(), doubted ? 0u : 1u) << c.what;
    }
}

TEST(CursorTextPaster, SeparatesAWholeDictationButNotTheRestOfOne) {
    {
        PasterRig p;
        p.focus(testsupport::textField(42, "Dear Anna,", TextRange{10, 0}));
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("see you soon.", done); });
        ASSERT_TRUE(report);
        EXPECT_EQ(p.pastedBoards, std::vector<std::string>{" see you soon."});
        EXPECT_EQ(p.recorded.size(), 1u);
    }
    {
        PasterRig p;
        p.focus(testsupport::textField(42, "Dear Anna, see yo", TextRange{17, 0}));
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->pasteContinuation("u soon.", done); });
        ASSERT_TRUE(report);
        EXPECT_EQ(report->landed, Landing::yes);
        EXPECT_EQ(p.pastedBoards, std::vector<std::string>{"u soon."});
        EXPECT_TRUE(p.recorded.empty()) << "the caller tells the field watch about a continuation";
    }
}

// Keys typed into a native window go a word at a time (a run without spaces in bounded pieces), a
// line break starting a piece of its own (the window is looked at before its Return), and joined
// the pieces give the text back whole.
TEST(CursorTextPaster, TypesANativeWindowsDictationAWordAtATime) {
    const std::size_t bound = CursorTextPaster::kTypingWordCharacters;
    std::string cjk;
    for (std::size_t i = 0; i < 3 * bound + 2; ++i) cjk += "你";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::size_t> sizes;  // each piece's characters
    };
    const Case cases[] = {
        {"a short dictation", "see you soon.", {4, 4, 5}},
        {"spaces kept with the word before", "one  two\tthree", {5, 4, 5}},
        {"no space at all", std::string(2 * bound + 3, 'x'), {bound, bound, 3}},
        {"Chinese", cjk, {bound, bound, bound, 2}},
        {"lines", "make test\nrm -rf build\r\n\nls", {5, 4, 4, 4, 5, 1, 3}},
    };
    for (const auto& c : cases) {
        const auto pieces = CursorTextPaster::typingPieces(c.text);
        std::string joined;
        std::vector<std::size_t> sizes;
        for (const auto& piece : pieces) {
            joined += piece;
            sizes.push_back(text::graphemeCount(piece));
        }
        EXPECT_EQ(joined, c.text) << c.what;
        EXPECT_EQ(sizes, c.sizes) << c.what;
    }
}

// The keys stop where another window takes the keyboard between two words: nothing more is typed
// into it, and the word in flight as the focus moved, which may have gone to either window, counts
// as not typed: the rest on the clipboard starts with it, and the notice counts only what came
// before it. A move during the last word is caught too. With the focus kept, every word goes in.
TEST(CursorTextPaster, TypingStopsWhereAnotherWindowTakesTheKeyboard) {
    const std::string sentence = "This sentence is here to make the dictation long. ";  // 9 words
    const std::string said = sentence + sentence + sentence + "The end.";               // 158 characters
    const auto words = CursorTextPaster::typingPieces(said);
    struct Case {
        const char* what;
        std::optional<std::size_t> movedDuring;  // the word the focus moved during
        std::size_t typedCount;                  // what the notice counts
    };
    const Case cases[] = {
        {"the focus kept", std::nullopt, 0},
        {"moved during the first word", 0, 0},
        {"moved during the second sentence's second word", 10, 55},
        {"moved during the last word", words.size() - 1, 154},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        p.desktop->focusToken = "kwin:{foot one}";
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        std::size_t typedWords = 0;
        p.keyboard->window = [&](const std::string&) {
            if (c.movedDuring && typedWords++ == *c.movedDuring) p.desktop->focusToken = "kwin:{foot two}";
        };
        p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
        p.waylandClipboard->text = "the user's own copy";
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(said, done); });
        ASSERT_TRUE(report) << c.what;
        if (!c.movedDuring) {
            EXPECT_EQ(p.keyboard->typed, words) << c.what;
            EXPECT_EQ(report->landed, Landing::unknown) << c.what;
            EXPECT_EQ(report->notice, std::nullopt) << c.what;
            EXPECT_EQ(p.waylandClipboard->text, std::optional<std::string>("the user's own copy")) << c.what;
            continue;
        }
        EXPECT_EQ(p.keyboard->typed, std::vector<std::string>(words.begin(), words.begin() + *c.movedDuring + 1))
            << c.what;
        EXPECT_EQ(p.waylandClipboard->text, std::optional<std::string>(said.substr(c.typedCount))) << c.what;
        EXPECT_EQ(report->landed, Landing::no) << c.what;
        EXPECT_EQ(report->notice,
                  std::optional<std::string>("Another window took the keyboard after Orvel typed " +
                                             std::to_string(c.typedCount) +
                                             " of 158 characters, so it stopped: the rest is on your clipboard "
                                             "(paste it with Ctrl+V, or Ctrl+Shift+V in a terminal), and the whole "
                                             "dictation is in History."))
            << c.what;
        EXPECT_TRUE(p.recorded.empty()) << c.what;
    }
}

// A window the desktop tells from no other (foot on GNOME) hides a move to another of its kind, so a
// dictation past one short line, or with a line break, is never typed there: it goes in one chord
// over the X11 clipboard, the user's copy handed back, or, where the chord would not be taken, waits
// on the clipboard with the notice that says why. A short line is typed; a window that is named
// takes any length by keys.
TEST(CursorTextPaster, IntoAWindowToldFromNoOtherALongDictationIsPastedNotTyped) {
    const std::string sentence = "This sentence is here to make the dictation long. ";
    const std::string longText = sentence + sentence + sentence;
    enum class Road { typed, pasted, kept };
    struct Case {
        const char* what;
        std::string token;
        std::string said;
        bool chordTaken;
        Road road;
    };
    const Case cases[] = {
        {"a short line", "accessibility:none", "see you on Monday.", true, Road::typed},
        {"a long dictation", "accessibility:none", longText, true, Road::pasted},
        {"a line break", "accessibility:none", "make test\nls", true, Road::pasted},
        {"a long dictation, the chord not taken", "accessibility:none", longText, false, Road::kept},
        {"a window told apart", "accessibility:frame 7", longText, true, Road::typed},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        p.desktop->focusToken = c.token;
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        p.keyboard->ownKeymap = false;
        p.keyboard->chordTaken = c.chordTaken;
        std::string typedKeys;
        p.keyboard->window = [&](const std::string& keys) { typedKeys += keys; };
        auto board = p.rig.board;
        std::string pasted;
        p.keyboard->chord = [&] { pasted = board->plainString().value_or(""); };
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(c.said, done); });
        ASSERT_TRUE(report) << c.what;
        p.rig.run(3.0);  // past the restore delay
        p.rig.run(3.0);
        EXPECT_EQ(typedKeys, c.road == Road::typed ? c.said : "") << c.what;
        EXPECT_EQ(p.keyboard->chords, c.road == Road::pasted ? 1 : 0) << c.what;
        EXPECT_EQ(pasted, c.road == Road::pasted ? c.said : "") << c.what;
        EXPECT_EQ(report->landed, c.road == Road::kept ? Landing::no : Landing::unknown) << c.what;
        EXPECT_EQ(board->plainString(),
                  std::optional<std::string>(c.road == Road::kept ? c.said : "the user's own copy"))
            << c.what;
        EXPECT_EQ(report->notice, c.road == Road::kept
                                      ? std::optional<std::string>(kWindowNotToldApartKeptOnClipboardText)
                                      : std::nullopt)
            << c.what;
        if (c.road != Road::typed) {
            EXPECT_TRUE(p.rig.logHas("paste: not typed: the window in front is told from no other")) << c.what;
        }
    }
}

// No road to a native window and a clipboard that refuses the text: the notice sends the user to
// History, the one place the dictation is, never to a paste.
TEST(CursorTextPaster, ANativeWindowsDictationNowhereButInHistorySaysSo) {
    PasterRig p;
    p.desktop->windowInFront = false;
    p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
    p.waylandClipboard->accepts = false;
    auto paster = p.make();
    const auto report = p.run([&](auto done) { paster->paste("see you soon.", done); });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->landed, Landing::no);
    EXPECT_EQ(report->notice, std::optional<std::string>(kNativeWindowNothingKeptText));
    EXPECT_TRUE(p.rig.logHas(
        "paste: not sent — no window in front that the keys reach (no keyboard road); the text is NOT on the "
        "clipboard (the write failed)"));
}

// A native window accessibility cannot read (foot; Chromium without accessibility): as on X11, the
// second dictation into the same window takes the separator the first one's last character asks for,
// by either road; one into another window, or long after, takes none.
TEST(CursorTextPaster, SeparatesDictationsIntoAnUnreadableNativeWindowAsOnX11) {
    struct Case {
        const char* what;
        bool ownKeymap;          // typed (wtype) or pasted by the chord (the portal)
        std::int32_t secondPid;  // the window the second dictation goes to
        double pause;            // seconds between the two
        std::string secondSent;  // what the second dictation sends
    };
    const Case cases[] = {
        {"typed, the same window", true, 77, 1, " see you soon."},
        {"pasted, the same window", false, 77, 1, " see you soon."},
        {"typed, another window", true, 78, 1, "see you soon."},
        {"typed, long after", true, 77, DictationSeparator::kMemorySeconds + 10, "see you soon."},
    };
    for (const auto& c : cases) {
        PasterRig p;
        p.desktop->windowInFront = false;
        p.desktop->nativeWindowPid = 77;
        p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
        p.keyboard->ownKeymap = c.ownKeymap;
        p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
        std::vector<std::string> sent;  // each dictation's keys, or its paste
        auto clipboard = p.waylandClipboard;
        p.keyboard->window = [&sent](const std::string& keys) { sent.back() += keys; };
        p.keyboard->chord = [&sent, clipboard] { sent.back() += clipboard->text.value_or(""); };
        auto paster = p.make();
        sent.emplace_back();
        ASSERT_TRUE(p.run([&](auto done) { paster->paste("Dear Anna,", done); })) << c.what;
        p.rig.run(c.pause);
        p.desktop->nativeWindowPid = c.secondPid;
        sent.emplace_back();
        const auto report = p.run([&](auto done) { paster->paste("see you soon.", done); });
        ASSERT_TRUE(report) << c.what;
        EXPECT_EQ(report->landed, Landing::unknown) << c.what;
        EXPECT_EQ(sent, (std::vector<std::string>{"Dear Anna,", c.secondSent})) << c.what;
    }
}

TEST(CursorTextPaster, SendsNothingWithoutATextFieldOrAChord) {
    {
        PasterRig p;
        auto button = std::make_shared<testsupport::FakeElement>();
        button->pid = 42;
        button->roleName = "AXButton";
        p.focus(button);
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("hello there.", done); });
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->focusWasNoTextField);
        EXPECT_FALSE(report->posted);
        EXPECT_TRUE(p.rig.posted.empty());
        EXPECT_TRUE(p.rig.logHas("paste: not sent — focus is not a text field, app=org.example.Editor role=AXButton"));
        EXPECT_TRUE(p.recorded.empty());
    }
    {
        PasterRig p;
        p.focus(testsupport::textField(42, "", TextRange{0, 0}));
        p.rig.keyboardBroken = true;
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste("hello there.", done); });
        ASSERT_TRUE(report);
        EXPECT_FALSE(report->posted);
        EXPECT_EQ(report->landed, Landing::unknown);
        EXPECT_TRUE(p.rig.logHas("paste: chord not posted (accessibility=trusted)"));
        EXPECT_TRUE(p.recorded.empty());
    }
}

// A password field shows a mask, never what went in: on every road the dictation goes in once and
// exactly as said (no separator), nothing waits on either clipboard (the user's copy is handed back),
// no "not seen" notice, no field watch, and no log line holds the text. Where nothing reached the
// field, the notice says so and still nothing is kept.
TEST(CursorTextPaster, APasswordFieldKeepsTheSecretNowhere) {
    enum class Road { x11Chord, x11ChordBroken, insert, insertRefused, ownKeymap, portalKeys, keysUnsent, noKeyboard };
    struct Case {
        const char* what;
        Road road;
        bool delivered;
    };
    const Case cases[] = {
        {"X11: the chord over the clipboard", Road::x11Chord, true},
        {"X11: the chord not posted", Road::x11ChordBroken, false},
        {"native: the accessibility insert", Road::insert, true},
        {"native: the insert refused", Road::insertRefused, false},
        {"native: typed by a keyboard with its own keymap", Road::ownKeymap, true},
        {"native: typed by the portal, never pasted over the Wayland clipboard", Road::portalKeys, true},
        {"native: the keys not sent", Road::keysUnsent, false},
        {"native: no keyboard road", Road::noKeyboard, false},
    };
    const std::string secret = "Violet Tuesday 47";
    const std::string mask = "\u2022\u2022\u2022\u2022";
    for (const auto& c : cases) {
        PasterRig p;
        const bool x11 = c.road == Road::x11Chord || c.road == Road::x11ChordBroken;
        auto field = testsupport::textField(x11 ? 42 : 77, mask, TextRange{4, 0});
        field->subroleName = kSecureTextFieldSubrole;
        std::vector<std::string> reached;  // what the field was given, by any road
        std::string keysTyped;             // what the keys typed there, a word at a time
        if (x11) {
            p.focus(field);
            p.fieldTakesPaste = false;  // the field keeps showing its mask
            p.rig.keyboardBroken = c.road == Road::x11ChordBroken;
        } else {
            p.desktop->windowInFront = false;
            p.desktop->activeFrameFocus = field;
            field->selectedTextSettable = c.road == Road::insert || c.road == Road::insertRefused;
            field->insertAnswer = c.road == Road::insert;
            field->insertApplies = false;  // the mask, not the text, is what accessibility reads
            if (c.road != Road::noKeyboard) {
                p.keyboard = std::make_shared<testsupport::FakeWaylandKeyboard>();
                p.keyboard->ownKeymap = c.road != Road::portalKeys;
                p.keyboard->sends = c.road != Road::keysUnsent;
                p.keyboard->window = [&keysTyped](const std::string& keys) { keysTyped += keys; };
            }
            p.waylandClipboard = std::make_shared<testsupport::FakeWaylandClipboard>();
            p.waylandClipboard->text = "the user's Wayland copy";
        }
        p.rig.userCopies("the user's own copy");
        auto paster = p.make();
        const auto report = p.run([&](auto done) { paster->paste(secret, done); });
        for (int i = 0; i < 40; ++i) p.rig.run(0.1);  // past the hand-back of the user's copy
        ASSERT_TRUE(report) << c.what;
        if (!keysTyped.empty()) reached.push_back(keysTyped);
        for (const auto& board : p.pastedBoards) reached.push_back(board);
        for (const auto& insert : field->inserts)
            if (c.road == Road::insert) reached.push_back(insert);
        EXPECT_EQ(reached, c.delivered ? std::vector<std::string>{secret} : std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(report->intoPasswordField) << c.what;
        EXPECT_EQ(report->posted, c.delivered) << c.what;
        EXPECT_EQ(report->landed, c.delivered ? Landing::unknown : Landing::no) << c.what;
        EXPECT_EQ(report->notice, c.delivered ? std::nullopt : std::optional<std::string>(kPasswordFieldNotTypedText))
            << c.what;
        EXPECT_EQ(p.rig.board->plainString(), std::optional<std::string>("the user's own copy")) << c.what;
        if (p.waylandClipboard) {
            EXPECT_EQ(p.waylandClipboard->text, std::optional<std::string>("the user's Wayland copy")) << c.what;
            EXPECT_EQ(p.waylandClipboard->writes, 0) << c.what;
        }
        if (p.keyboard) {
            EXPECT_EQ(p.keyboard->chords, 0) << c.what;
        }
        EXPECT_TRUE(p.recorded.empty()) << c.what;
        for (const auto& line : p.rig.log) EXPECT_EQ(line.find("Violet"), std::string::npos) << c.what << ": " << line;
    }
}

}  // namespace
}  // namespace orvel::delivery
