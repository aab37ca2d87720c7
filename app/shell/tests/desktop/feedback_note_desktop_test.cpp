// A spoken feedback note on the test desktop: after a dictation, a note spoken with the
// feedback-note key asks whether that dictation goes with it, and the report lands on the
// clipboard for the user to paste. Speech is flite's, heard by PocketSphinx.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel_build_paths.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/flite_speech.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/field_window.h"
#include "testsupport/desktop_dictation.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;
using FieldWindow = orvel::testsupport::QtFieldWindow;

void screenshot(const std::string& name) { screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

// flite speech, 16 kHz mono s16le, with 0.6 s of silence before and 0.8 s after.
fs::path speech(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path wav = folder / (name + ".wav"), raw = folder / (name + ".raw");
    if (!fliteSpeech(text, wav.string())) return {};
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 0.8");
    return raw;
}

class FeedbackNoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        if (!fliteAvailable()) GTEST_SKIP() << "needs flite and sox";
        scratch_ = fs::temp_directory_path() / ("orvel-feedback-note-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
        const nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                        {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                        {"shell.updateConsentRevision", 2},
                                        {"ShellIsMenuBarOnly", true},
                                        {"primaryRecordingShortcutMode", "hold"}};
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    fs::path deliveryLog() const { return home_ / ".local/state/orvel/logs/orvel-delivery.log"; }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

TEST_F(FeedbackNoteDesktopTest, ANoteAsksAboutTheLastDictationAndPutsTheReportOnTheClipboard) {
    const fs::path dictated = speech(scratch_, "dictation", "please send the report to michael");
    const fs::path note = speech(scratch_, "note", "the last word was wrong");
    ASSERT_FALSE(dictated.empty() || note.empty()) << "flite or sox failed";

    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_, {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(deliveryLog()).find("lifecycle: spawn healthy") != std::string::npos; }, 90s))
        << shell.log();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    ASSERT_TRUE(speakHolding(XK_Alt_R, dictated));
    // The dictation lands first (whatever words the recogniser heard: the note is about that text).
    ASSERT_TRUE(eventually(
        [&] {
            return readWholeFile(deliveryLog()).find("final delivery:") != std::string::npos && !field.field().empty();
        },
        90s))
        << "the dictation lands first: " << field.field();
    const std::string delivered = field.field();

    // The note's key is heard once the dictation has ended: a press while it is still busy is refused.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = readWholeFile(deliveryLog());
            const auto last = log.rfind("pill stage: ");
            return log.find("final delivery:") != std::string::npos && last != std::string::npos &&
                   log.compare(last, 16, "pill stage: idle") == 0;
        },
        60s))
        << readWholeFile(deliveryLog());
    ASSERT_TRUE(speakHolding(XK_Super_R, note));
    std::optional<Element> include;
    ASSERT_TRUE(eventually([&] { return (include = tree_.named(shell.pid(), "Include it")).has_value(); }, 90s))
        << "the question about the last dictation shows";
    EXPECT_TRUE(tree_.named(shell.pid(), "Include what you just dictated?"));
    screenshot("feedback-note-question.png");
    click(*include);

    std::string report;
    ASSERT_TRUE(eventually([&] { return (report = field.clipboard()).find("——") != std::string::npos; }, 20s))
        << "the report is on the clipboard: " << report;
    EXPECT_NE(report.find("wrong"), std::string::npos) << report;
    EXPECT_NE(report.find("\\n——\\nOrvel "), std::string::npos) << report;
    const auto dictation = report.find("原文：");
    ASSERT_NE(dictation, std::string::npos) << "the dictation went with it: " << report;
    EXPECT_NE(report.find(delivered, dictation), std::string::npos) << delivered << "\n" << report;
    EXPECT_FALSE(tree_.named(shell.pid(), "Include it")) << "the question closed";
}

}  // namespace
}  // namespace orvel::shell
