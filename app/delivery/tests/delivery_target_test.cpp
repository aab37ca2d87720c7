/*
 * Tests delivery's decisions about the frontmost application against a fake desktop: whether a
 * paste may go ahead, which focused element receives it, and what is read from or switched on in
 * that element. A test puts an application and its focused element in front, then passes the rig's
 * context to the static functions of DeliveryTarget or FocusedTextField. Lookups that answer
 * through a callback need the rig's executor to be advanced by hand, so their waiting runs on
 * simulated time. Probe results are checked as whole lines in the rig's log, which keeps growing
 * until a test clears it.
 */
#include "app/delivery/delivery_target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/delivery/focused_text_field.h"
#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::FakeElement;
using testsupport::FieldRig;
using testsupport::textField;

// GoogleTest builds a new fixture for each test, so the desktop, log and settings in the rig never
// carry over from one test to the next.
class Target : public ::testing::Test {
protected:
    FieldRig rig;
};

// Sets just the process id and the role and leaves the rest at the fake's defaults. The "bare
// button" row below relies on those defaults showing no sign of text.
std::shared_ptr<FakeElement> control(std::int32_t pid, const char* role) {
    auto e = std::make_shared<FakeElement>();
    e->pid = pid;
    e->roleName = role;
    return e;
}

// Rows that set several conditions at once fix the order of the checks: a process that doesn't act
// on the desktop is ready even without a window, while a missing window outranks both lost trust
// and the non-text setting.
TEST_F(Target, GateAnswersInOrder) {
    struct Case {
        const char* name;
        std::function<void(FieldRig&)> setUp;
        // The process id the application in front must have. With nullopt there is nothing to
        // compare, and no such row expects otherApp.
        std::optional<std::int32_t> bound;
        DeliveryGate gate;
    };
    const std::vector<Case> cases = {
        {"bound app still in front", [](FieldRig& r) { r.desktop->bringToFront(42, "editor", textField(42, "")); }, 42,
         DeliveryGate::ready},
        {"bound app left the front (even to a good field)",
         [](FieldRig& r) { r.desktop->bringToFront(43, "other", textField(43, "")); }, 42, DeliveryGate::otherApp},
        {"bound, nothing in front", [](FieldRig&) {}, 42, DeliveryGate::otherApp},
        {"bound, this application in front", [](FieldRig& r) { r.desktop->bringToFront(1, "self", nullptr); }, 1,
         DeliveryGate::otherApp},
        {"unbound never answers otherApp",
         [](FieldRig& r) { r.desktop->bringToFront(43, "other", control(43, "AXButton")); }, std::nullopt,
         DeliveryGate::noTextField},
        {"test process: no evidence",
         [](FieldRig& r) {
             // The row above has the same button in front and answers noTextField, so this flag
             // alone turns the answer into ready.
             r.desktop->acts = false;
             r.desktop->bringToFront(43, "other", control(43, "AXButton"));
         },
         std::nullopt, DeliveryGate::ready},
        {"untrusted: no evidence",
         [](FieldRig& r) {
             r.desktop->trusted = false;
             r.desktop->bringToFront(43, "other", control(43, "AXButton"));
         },
         std::nullopt, DeliveryGate::ready},
        {"setting pastes into non-text targets",
         [](FieldRig& r) {
             r.defaults->set("PasteIntoNonTextTargets", true);
             r.desktop->bringToFront(43, "other", control(43, "AXButton"));
         },
         std::nullopt, DeliveryGate::ready},
        {"no focused element", [](FieldRig& r) { r.desktop->bringToFront(43, "other", nullptr); }, std::nullopt,
         DeliveryGate::ready},
        {"element of another process",
         [](FieldRig& r) { r.desktop->bringToFront(43, "other", control(44, "AXButton")); }, std::nullopt,
         DeliveryGate::ready},
        {"text area", [](FieldRig& r) { r.desktop->bringToFront(43, "other", textField(43, "abc")); }, std::nullopt,
         DeliveryGate::ready},
        {"no window in front that the keys reach", [](FieldRig& r) { r.desktop->windowInFront = false; }, std::nullopt,
         DeliveryGate::noWindow},
        {"no window the keys reach, even untrusted or with the non-text setting",
         [](FieldRig& r) {
             // Trust withdrawn and the setting turned on each give ready for a button in the rows
             // above. Here both are set and the answer is still noWindow, so the window has to be
             // checked before them.
             r.desktop->windowInFront = false;
             r.desktop->trusted = false;
             r.defaults->set("PasteIntoNonTextTargets", true);
         },
         std::nullopt, DeliveryGate::noWindow},
        {"test process: no window is no evidence",
         [](FieldRig& r) {
             r.desktop->acts = false;
             r.desktop->windowInFront = false;
         },
         std::nullopt, DeliveryGate::ready},
    };
    for (const auto& c : cases) {
        // Each row needs its own rig, otherwise a flag such as trusted = false would leak into the
        // rows after it.
        FieldRig r;
        c.setUp(r);
        EXPECT_EQ(DeliveryTarget::gate(r.context(), c.bound), c.gate) << c.name;
    }
}

// Each row alters one button to show which signs outweigh its role. A failed settable query is no
// sign of text, but an unknown role is never enough to call the element a non-text target.
TEST_F(Target, NonTextTargetNeedsAListedRoleAndNoSignOfText) {
    struct Case {
        const char* name;
        std::function<void(FakeElement&)> shape;
        bool notText;
    };
    const std::vector<Case> cases = {
        {"bare button", [](FakeElement&) {}, true},
        {"group with a string value (rich editor)",
         [](FakeElement& e) {
             e.roleName = "AXGroup";
             // An empty string still counts as a value, so an editor with nothing typed in it yet
             // remains a text target.
             e.value = "";
         },
         false},
        {"group with a readable, listed caret",
         [](FakeElement& e) {
             e.roleName = "AXGroup";
             // The caret counts when it can be read and its attribute is also listed in names. The
             // next row leaves the names alone, and the element stays a non-text target.
             e.selection = TextRange{0, 0};
             e.names = std::vector<std::string>{"AXSelectedTextRange"};
         },
         false},
        {"caret readable but not listed",
         [](FakeElement& e) {
             e.selection = TextRange{0, 0};
         },
         true},
        {"settable value", [](FakeElement& e) { e.settable = true; }, false},
        {"settable query fails", [](FakeElement& e) { e.settable = std::nullopt; }, true},
        {"role outside the list", [](FakeElement& e) { e.roleName = "AXTextArea"; }, false},
        {"no role", [](FakeElement& e) { e.roleName.reset(); }, false},
    };
    for (const auto& c : cases) {
        auto e = control(5, "AXButton");
        c.shape(*e);
        EXPECT_EQ(DeliveryTarget::isNotATextTarget(e), c.notText) << c.name;
    }
}

// The focus is nested three deep: web area, group, text field. The lookup has to follow the
// focused child at each level and hand back the innermost one, which holds the text.
TEST_F(Target, PatientLookupRetriesForASecondThenDescendsToTheTextHoldingChild) {
    auto text = textField(42, "typed");
    auto inner = control(42, "AXGroup");
    inner->focused = {text, AXError::kSuccess};
    auto document = control(42, "AXWebArea");
    document->focused = {inner, AXError::kSuccess};
    rig.desktop->bringToFront(42, "browser", document);

    ElementRef found;
    bool done = false;
    const double start = rig.context().uptime();
    DeliveryTarget::elementPatient(rig.context(), [&](ElementRef e) {
        found = e;
        done = true;
    });
    // The two steps bracket the one-second wait: no answer at 0.99 s, an answer by 0.99 + 0.02 =
    // 1.01 s.
    rig.executor.advance(runtime::Seconds(0.99));
    EXPECT_FALSE(done);
    rig.executor.advance(runtime::Seconds(0.02));
    ASSERT_TRUE(done);
    EXPECT_NEAR(rig.context().uptime() - start, 1.01, 1e-6);
    EXPECT_EQ(found, text);
    // Exactly one entry is expected, so the 2-second timeout is set once for the whole lookup and
    // not again on each retry.
    EXPECT_EQ(rig.desktop->timeouts, std::vector<double>{2.0});
}

TEST_F(Target, PatientLookupDropsAForeignElementAndProbesABlindField) {
    rig.desktop->bringToFront(42, "editor", textField(44, "foreign"));
    // Starts out non-null so that the nullptr check below also proves the callback ran.
    ElementRef found = textField(0, "");
    DeliveryTarget::elementPatient(rig.context(), [&](ElementRef e) { found = e; });
    rig.executor.runUntilIdle();
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "focus: element belongs to another app than the frontmost one — ignored (ticket 393)"});

    // Without this the exact comparison below would still see the line from the foreign element.
    rig.log.clear();
    auto app = rig.desktop->bringToFront(42, "org.example.Canvas", nullptr);
    // The two error codes set here reappear in the expected line: kAttributeUnsupported as
    // set=-25205 and kNoValue as err-25212.
    app->manualAccessibilityAnswer = AXError::kAttributeUnsupported;
    app->enhanced = {std::nullopt, AXError::kNoValue};
    DeliveryTarget::elementPatient(rig.context(), [&](ElementRef e) { found = e; });
    rig.executor.advance(runtime::Seconds(2));
    EXPECT_EQ(rig.log, std::vector<std::string>{
                           "focus: no readable field in org.example.Canvas -- AXManualAccessibility set=-25205 "
                           "AXEnhancedUserInterface=err-25212 focusedWindow=-25212 focusedElement=-25212 role=none "
                           "(ticket 96)"});
}

TEST_F(Target, BlindProbeIsRateLimitedPerApplication) {
    // The executor isn't advanced in this test, so time passes only through these offsets. The
    // cast turns fractional seconds into the system clock's own ticks.
    auto at = [&](double s) {
        return rig.context().now() +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(runtime::Seconds(s));
    };
    rig.desktop->bringToFront(42, "first", nullptr);
    DeliveryTarget::logBlindProbe(rig.context(), at(0));
    // Ten seconds after the first probe of the same application, so no second line is written.
    DeliveryTarget::logBlindProbe(rig.context(), at(10));
    EXPECT_EQ(rig.log.size(), 1u);
    rig.desktop->bringToFront(43, "second", nullptr);
    // Without a bundle identifier the line has to fall back to "unknown app".
    rig.desktop->frontmost->bundleIdentifier.reset();
    DeliveryTarget::logBlindProbe(rig.context(), at(12));
    // Must be an ASSERT, because the next line indexes the second entry.
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(rig.log[1].rfind("focus: no readable field in unknown app -- ", 0), 0u);
    rig.desktop->bringToFront(42, "first", nullptr);
    DeliveryTarget::logBlindProbe(rig.context(), at(14));
    EXPECT_EQ(rig.log.size(), 3u) << "another application in between resets the limit";
}

TEST_F(Target, FocusedFieldReads) {
    // This application in front: the system-wide focus, and no window title.
    rig.desktop->bringToFront(1, "self", textField(1, "own"));
    // Three different answers are possible here, "own", "system" or nothing, so the check below
    // shows which focus was used.
    rig.desktop->systemFocus = textField(7, "system");
    // A title does exist for process 1, so the empty result below comes from this application
    // being in front and not from a missing title.
    rig.desktop->titles[1] = "Orvel";
    EXPECT_EQ(FocusedTextField::string(FocusedTextField::element(rig.context())), "system");
    EXPECT_FALSE(FocusedTextField::frontmostWindowTitle(rig.context()));

    // Selected text of only blanks reads as nothing; otherwise trimmed.
    auto field = textField(42, "a b");
    field->selected = " \n ";
    rig.desktop->bringToFront(42, "editor", field);
    // Preset to a value so that the empty result below can only come from the callback.
    std::optional<std::string> selected = "x";
    FocusedTextField::selectedText(rig.context(), [&](auto s) { selected = s; });
    rig.executor.runUntilIdle();
    EXPECT_FALSE(selected);
    field->selected = "  word \n";
    FocusedTextField::selectedText(rig.context(), [&](auto s) { selected = s; });
    rig.executor.runUntilIdle();
    EXPECT_EQ(selected, "word");
}

TEST_F(Target, WebAreaSearchStopsAtFortyAncestors) {
    // Builds from the root down and returns the deepest element. With length 10 and a web area on
    // top, the search starts nine levels below it.
    auto chain = [](int length, bool webAreaAtTop) {
        ElementRef parent;
        for (int i = 0; i < length; ++i) {
            auto e = control(1, i == 0 && webAreaAtTop ? "AXWebArea" : "AXGroup");
            e->parentElement = parent;
            parent = e;
        }
        return parent;
    };
    EXPECT_TRUE(FocusedTextField::isInsideWebArea(chain(10, true)));
    EXPECT_FALSE(FocusedTextField::isInsideWebArea(chain(10, false)));
    // No web area exists in this chain, yet the answer is true: a search that reaches its limit
    // counts as inside. Forty elements, the starting one included, reach it; with 39 the root
    // comes first and the answer is false.
    EXPECT_TRUE(FocusedTextField::isInsideWebArea(chain(40, false)));
    EXPECT_FALSE(FocusedTextField::isInsideWebArea(chain(39, false)));
}

TEST_F(Target, BrowserSwitchGoesToChromiumOnlyWhenManualAccessibilityIsUnsupported) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("orvel-chromium-" + std::to_string(::getpid()));
    fs::create_directories(root / "chromium" / "locales");
    fs::create_directories(root / "electronapp" / "resources");
    fs::create_directories(root / "plain");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // folder is judged.
    std::ofstream(root / "chromium" / "icudtl.dat") << "x";
    std::ofstream(root / "electronapp" / "resources" / "icudtl.dat") << "x";
    EXPECT_TRUE(FocusedTextField::isChromiumBased(root / "chromium"));
    EXPECT_TRUE(FocusedTextField::isChromiumBased(root / "electronapp"));
    EXPECT_FALSE(FocusedTextField::isChromiumBased(root / "plain"));
    // A folder that doesn't exist must give false and not throw.
    EXPECT_FALSE(FocusedTextField::isChromiumBased(root / "missing"));

    struct Case {
        const char* name;
        int manualAnswer;
        const char* folder;
        // How many times the enhanced switch is expected to be set: once when both conditions
        // hold, otherwise not at all.
        int enhancedSets;
    };
    for (const Case c : {Case{"unsupported, Chromium", AXError::kAttributeUnsupported, "chromium", 1},
                         Case{"unsupported, not Chromium", AXError::kAttributeUnsupported, "plain", 0},
                         Case{"other error", AXError::kFailure, "chromium", 0}}) {
        FieldRig r;  // a memory of its own: no folder judged yet
        auto app = r.desktop->bringToFront(42, "browser", nullptr);
        // No file called "program" is created, so the verdict has to come from the folder around
        // the path.
        r.desktop->frontmost->executablePath = root / c.folder / "program";
        app->manualAccessibilityAnswer = c.manualAnswer;
        FocusedTextField::enableAccessibilityIfNeeded(r.context(), app);
        EXPECT_EQ(app->enhancedSets, c.enhancedSets) << c.name;
    }
    // Reached even when a check above fails, since EXPECT lets the test run on.
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvel::delivery
