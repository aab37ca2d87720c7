// The application on a test desktop: it starts, spawns its engine (with the deterministic tone
// recogniser) and shows its tray icon; a held recording key with a dictation in the pipe microphone
// ends as cleaned, number-normalised text in a focused field, equal to the delivered text filed in
// History, polished when a polish server is configured; a press just after a dictation lands, or while
// a slow polish runs, records the next; a double tap of Right Shift pastes it again;
// Escape twice discards a recording; the tray menu's Quit, SIGTERM and SIGINT each end the
// application once and the engine with it; a correction in the field is learned with a banner whose
// undo takes it back, heard by a screen reader and reached by F6 from the keyboard; the diagnostics
// after a dictation hold none of its words. Screenshots of the tray menu and the main window go to
// the build's screenshots folder for review. The streamed dictations are in
// streamed_end_to_end_test.cpp.

#include <atomic>

#include "app/shell/tests/desktop/shell_end_to_end.h"
#include "testsupport/alert_listener.h"

using namespace orvel::shell::endtoend;

namespace {

TEST_F(ShellDesktopTest, ADictationLandsCleanedAndPastesAgainOnADoubleTapAndTheTrayMenuQuits) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);

    // The whole dictation cleaned at once: the streamed road, whose windows the tone recogniser can
    // cut inside a word, has tests of its own.
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})");
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    EXPECT_TRUE(orvel::testsupport::running(*engine));

    // For review: the main window (opened at a first launch) and the tray menu.
    std::this_thread::sleep_for(500ms);
    screenshot("main-window.png");
    ASSERT_TRUE(openTrayMenu()) << "no tray host window";
    screenshot("tray-menu.png");
    sh("xdotool key Escape");

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    // The sqlite3 shell reads the history store over and over meanwhile, as a user's tools might:
    // each read opens and closes the store, and must not cost the application its filed row.
    ASSERT_TRUE(fs::exists(shell.historyStore()));
    auto reader = std::make_unique<orvel::testsupport::StoreReaderLoop>(shell.historyStore(),
                                                                        "select count(*) from ZTRANSCRIPTION");
    ASSERT_TRUE(reader->running());

    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, kSpokenWords) << readWholeFile(shell.deliveryLog());
    // No polish server: the deterministic passes' text, without a notice, and the log says why.
    EXPECT_EQ(row->delivered, kPrepared) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, row->delivered) << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(row->polishRequest.empty());
    EXPECT_NE(readWholeFile(shell.deliveryLog()).find("polish skipped: no polish backend configured"),
              std::string::npos)
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();

    // Two quick taps of Right Shift paste the last dictation again, once the controller is idle (a
    // double tap while the dictation is still finishing is ignored): one double tap must paste.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = readWholeFile(shell.deliveryLog());
            const auto delivered = log.find("final delivery:");
            return delivered != std::string::npos && log.find("pill stage: idle", delivered) != std::string::npos;
        },
        10s))
        << readWholeFile(shell.deliveryLog());
    const std::string shift = keyCode(XK_Shift_R);
    std::string again;
    const auto pastedAgain = [&] { return (again = field.field()).size() > typed.size(); };
    sh("xdotool keydown " + shift + " keyup " + shift + " sleep 0.1 keydown " + shift + " keyup " + shift);
    EXPECT_TRUE(eventually(pastedAgain, 20s)) << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_NE(again.find(typed, typed.size()), std::string::npos) << again;
    EXPECT_NE(shell.output().find("double tap fired role=pasteLast"), std::string::npos) << shell.output();
    // The line is written once the paste has been verified, after the field shows it.
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("re-paste: chars=") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());

    // Quit from the tray menu: its last entry.
    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // Nothing else ends the engine: one the application left behind would run on.
    EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 10s))
        << "the engine outlived the application";

    // What the next launch finds: the filed row, in a sound store.
    reader.reset();
    EXPECT_EQ(orvel::testsupport::readStoreOnce(shell.historyStore(), "PRAGMA integrity_check"), 0);
    const auto kept = newestRow(shell.historyStore());
    ASSERT_TRUE(kept) << "the filed row is gone";
    EXPECT_EQ(kept->delivered, row->delivered);
}

// People who dictate sentence after sentence press again as soon as they see their text: a press
// 0.2, 0.4 or 0.7 s after a dictation lands records the next one, and both are filed and typed.
TEST_F(ShellDesktopTest, APressJustAfterADictationLandsRecordsAndFilesTheNext) {
    fs::create_directories(scratch_ / "first");
    fs::create_directories(scratch_ / "second");
    const fs::path first = tonesFor(scratch_ / "first", kSpokenWords);
    const fs::path second = tonesFor(scratch_ / "second", "hello world test", "0.3", "1.0");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto delivered = [&] {
        return rows(shell.historyStore(),
                    "SELECT COALESCE(NULLIF(ZFINALDELIVEREDTEXT, ''), NULLIF(ZENHANCEDTEXT, ''), ZTEXT) "
                    "FROM ZTRANSCRIPTION ORDER BY Z_PK");
    };
    const auto idle = [&] {
        const std::string log = readWholeFile(shell.deliveryLog());
        const auto last = log.rfind("pill stage: ");
        return last != std::string::npos && log.compare(last, 16, "pill stage: idle") == 0;
    };
    std::size_t filed = 0;
    for (const auto pause : {200ms, 400ms, 700ms}) {
        SCOPED_TRACE(std::to_string(pause.count()) + " ms after the text landed");
        ASSERT_TRUE(eventually(idle, 20s)) << readWholeFile(shell.deliveryLog());
        const std::size_t before = field.field().size();
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(first)) << readWholeFile(shell.deliveryLog());
        ASSERT_TRUE(eventually([&] { return field.field().size() > before; }, kDeliveryLimit, 5ms))
            << readWholeFile(shell.deliveryLog());
        std::this_thread::sleep_for(pause);  // the user sees the text, then presses again
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(second))
            << "the press after the text landed recorded nothing\n"
            << readWholeFile(shell.deliveryLog());
        filed += 2;
        ASSERT_TRUE(eventually([&] { return delivered().size() >= filed; }, 30s))
            << "the press after the text landed recorded nothing\n"
            << readWholeFile(shell.deliveryLog());
        const auto texts = delivered();
        ASSERT_EQ(texts.size(), filed);
        EXPECT_EQ(rows(shell.historyStore(), "SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK").back(),
                  "hello world test");
        const std::string next = texts.back();
        std::string typed;
        EXPECT_TRUE(eventually(
            [&] {
                typed = field.field();
                return typed.size() >= next.size() && typed.compare(typed.size() - next.size(), next.size(), next) == 0;
            },
            kDeliveryLimit))
            << typed;
        EXPECT_NE(typed.find(texts[texts.size() - 2]), std::string::npos) << typed;
    }
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
}

// A press while the last dictation is still being polished (a slow polish server) records at once:
// what is said then is filed and typed as the next dictation, after the first one's text.
TEST_F(ShellDesktopTest, APressDuringASlowPolishRecordsAndFilesTheNext) {
    fs::create_directories(scratch_ / "first");
    fs::create_directories(scratch_ / "second");
    const fs::path first = tonesFor(scratch_ / "first", kSpokenWords);
    const fs::path second = tonesFor(scratch_ / "second", "hello world test", "0.3", "1.0");
    std::atomic<bool> firstAnswerMayGo = false;
    orvel::testsupport::StubChatServer server;
    // The polish answers only once the next recording runs, so the press lands in its wait.
    server.answerWith([&](const std::string&) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!firstAnswerMayGo && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        return std::string("We need 25% more.");
    });
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"ORVEL_POLISH_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port())});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto logHas = [&](const std::string& line) {
        return readWholeFile(shell.deliveryLog()).find(line) != std::string::npos;
    };
    speakHoldingTheKey(first);
    ASSERT_TRUE(eventually([&] { return logHas("pill stage: polishing"); }, kDeliveryLimit))
        << readWholeFile(shell.deliveryLog());

    const std::string key = orvel::testsupport::recordingKey();
    sh("xdotool keydown " + key);
    const bool recording =
        eventually([&] { return logHas("press: the last dictation is still polishing but off the microphone"); }, 10s);
    firstAnswerMayGo = true;
    bool heard = false;
    if (recording) {
        PacedMicrophone microphone(second);
        heard = microphone.playing() &&
                eventually([&] { return microphone.done(); }, PacedMicrophone::length(second) + 15s, 20ms);
    }
    std::this_thread::sleep_for(1s);  // the key held a moment after the last word, as people do
    sh("xdotool keyup " + key);
    ASSERT_TRUE(recording) << "the press during the polish did not record\n" << readWholeFile(shell.deliveryLog());
    ASSERT_TRUE(heard);

    const auto delivered = [&] {
        return rows(shell.historyStore(),
                    "SELECT COALESCE(NULLIF(ZFINALDELIVEREDTEXT, ''), NULLIF(ZENHANCEDTEXT, ''), ZTEXT) "
                    "FROM ZTRANSCRIPTION ORDER BY Z_PK");
    };
    ASSERT_TRUE(eventually([&] { return delivered().size() >= 2; }, 30s)) << readWholeFile(shell.deliveryLog());
    const auto texts = delivered();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(rows(shell.historyStore(), "SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK").back(), "hello world test");
    std::string typed;
    EXPECT_TRUE(eventually(
        [&] {
            typed = field.field();
            const auto at = typed.find(texts[0]);
            return at != std::string::npos && typed.find(texts[1], at + texts[0].size()) != std::string::npos;
        },
        kDeliveryLimit))
        << typed << "\n"
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
}

// On the English recogniser, a speaker who pauses after "we" and starts the clause again gets one
// copy in the field: the engine writes the pause's comma and the cleanup takes the restart out.
TEST_F(ShellDesktopTest, ARestartSaidAfterAPauseLandsInTheFieldOnce) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "pocketsphinx-en-us is needed";
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path speech = scratch_ / "restart.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeechWithAPause("we", 0.25, "we need more time", speech.string(), "awb"));
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, "We, we need more time.") << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, "We need more time.") << readWholeFile(shell.deliveryLog());
}

// After a longer pause the engine closes a sentence after "we" instead of writing a comma; the
// restart still lands in the field once.
TEST_F(ShellDesktopTest, ARestartClosedAsASentenceAtALongerPauseLandsInTheFieldOnce) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "pocketsphinx-en-us is needed";
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path speech = scratch_ / "restart.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeechWithAPause("we", 0.6, "we need more time", speech.string(), "awb"));
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, "We. We need more time.") << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, "We need more time.") << readWholeFile(shell.deliveryLog());
}

// Quitting while a dictation's clipboard hand-back still waits out its restore delay: the user's
// clipboard is written back before the application exits (a clipboard manager would keep it from
// there), and the delivery log says so.
// Another account made the engine's shared upload folder first (here: a file under its name): the
// application hands the engine the session's runtime folder, so a whole dictation, which is sent to
// the engine as a file, still lands, and the upload lies where only this user reaches.
TEST_F(ShellDesktopTest, AWholeDictationLandsWhenTheSharedUploadFolderWasTakenFirst) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    const fs::path runtimeFolder = scratch_ / "run";
    const fs::path temporary = scratch_ / "tmp";
    fs::create_directories(runtimeFolder);
    fs::permissions(runtimeFolder, fs::perms::owner_all);
    fs::create_directories(temporary);
    std::ofstream(temporary / ("orvel-engine-" + std::to_string(::getuid()))) << "taken";
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"XDG_RUNTIME_DIR=" + runtimeFolder.string(), "TMPDIR=" + temporary.string()});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_EQ(typed, kPrepared) << readWholeFile(shell.deliveryLog());
    std::vector<fs::path> locks;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(scratch_, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == "engine.lock") locks.push_back(it->path().parent_path());
    ASSERT_EQ(locks.size(), 1u) << shell.output();
    EXPECT_EQ(locks[0].parent_path(), runtimeFolder / "orvel-engine");
}

TEST_F(ShellDesktopTest, QuitWithinTheRestoreDelayHandsTheClipboardBackBeforeExit) {
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "clipboardRestoreDelay": 600})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field("copied before dictating");
    ASSERT_EQ(field.line(), "ready");

    speakHoldingTheKey(speech);
    std::string typed;
    const auto end = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < end && typed.empty()) {
        std::this_thread::sleep_for(250ms);
        typed = field.field();
    }
    ASSERT_FALSE(typed.empty()) << readWholeFile(shell.deliveryLog());

    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_NE(log.find("clipboard: handed back before quit — the pre-dictation content is back items=1"),
              std::string::npos)
        << log;
}

TEST_F(ShellDesktopTest, WithAPolishServerThePolishedTextLandsAndTheRowKeepsItsRequest) {
    const std::string polished = "We need 25% more.";
    orvel::testsupport::StubChatServer server;
    server.script({polished});
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    // The whole dictation polished at once; sentences polished while streaming have tests of their own.
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"ORVEL_POLISH_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port())});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered, polished) << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_EQ(typed, polished);
    EXPECT_EQ(row->enhanced, polished);
    // The request that produced the text is on the row, and it carried the prepared text.
    EXPECT_NE(row->polishRequest.find(kPrepared), std::string::npos) << row->polishRequest;
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests().front().find(kPrepared), std::string::npos) << server.requests().front();
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
}

// A user's own transcription server hears Chinese: the application, started with the server
// backend, types what the server transcribed into the focused field, equal to the filed row.
TEST_F(ShellDesktopTest, WithATranscriptionServerAChineseDictationLands) {
    const std::string heard = "我们明天下午去公园散步";
    orvel::testsupport::StubTranscriptionServer server(heard, heard);
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, heard) << readWholeFile(shell.deliveryLog());
    EXPECT_NE(row->delivered.find("公园散步"), std::string::npos) << row->delivered;
    EXPECT_EQ(typed, row->delivered) << readWholeFile(shell.deliveryLog());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests().front().at("file"), "0");
}

// A user who speaks English and Portuguese dictates a Portuguese sentence through a transcription
// server: its "um" is the word "a", not the English filler, and reaches the field.
TEST_F(ShellDesktopTest, WithATranscriptionServerABilingualUsersPortugueseSentenceKeepsItsWords) {
    const std::string heard = "Comprei um presente para a Ana.";
    orvel::testsupport::StubTranscriptionServer server(heard, heard);
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "SpokenLanguages": "en,pt"})",
                       {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered, heard) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, heard) << readWholeFile(shell.deliveryLog());
}

// A transcription server that takes the recording and never answers (a listener that never accepts:
// the kernel takes the connection and the request waits in its queue). The dictation ends within the
// application's own wait for it, in a notice naming the setting, and the engine is never restarted.
// The engine is handed a short wait for the server; its own tests show the usual limit.
TEST_F(ShellDesktopTest, ASpeechServerThatNeverAnswersEndsTheDictationInANoticeNamingItsSetting) {
    const orvel::testsupport::SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string url = listener.url();
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(
        scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
        {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + url, "ORVEL_SPEECH_SERVER_WAIT_S=3"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto released = std::chrono::steady_clock::now();
    // The dictation's problem, as the pill shows it and the log records it.
    EXPECT_TRUE(eventually(
        [&] {
            return shell.output().find(
                       "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: speech server "
                       "ORVEL_SPEECH_SERVER_URL=" +
                       url) != std::string::npos;
        },
        kDeliveryLimit))
        << shell.output();
    EXPECT_LT(std::chrono::steady_clock::now() - released, 45s) << "longer than the application's own wait";
    EXPECT_EQ(::kill(*engine, 0), 0) << "the engine was restarted";
    EXPECT_EQ(shell.output().find("Forcing engine restart"), std::string::npos) << shell.output();
}

TEST_F(ShellDesktopTest, EscapeTwiceDuringARecordingDiscardsIt) {
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "toggle"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    // A tap starts a toggle recording. The microphone hears silence (what is left unread in the pipe
    // is heard by the next recording, and silence changes no transcript); once the pill says the
    // recording listens, one pair of Escapes within the arm window discards it.
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key + " keyup " + key);
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("pill stage: listening") != std::string::npos; }, 20s))
        << shell.output() << readWholeFile(shell.deliveryLog());
    const fs::path silence = scratch_ / "silence.raw";
    std::ofstream(silence, std::ios::binary) << std::string(16000, '\0');
    {
        PacedMicrophone microphone(silence);
        ASSERT_TRUE(microphone.playing()) << "no pipe microphone";
        microphone.waitUntilDone();
    }
    sh("xdotool key Escape sleep 0.3 key Escape");
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("discard: reason=escape") != std::string::npos; }, 10s))
        << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_NE(shell.output().find("escape: second press, discarding"), std::string::npos) << shell.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(newestRow(shell.historyStore()).has_value()) << "a discarded recording was filed";
    EXPECT_TRUE(field.field().empty());

    // A click on the tray icon brings the main window forward, and Ctrl+Q there quits.
    ASSERT_TRUE(clickTrayIcon(1));
    EXPECT_TRUE(eventually([] { return sh("xdotool search --onlyvisible --name '^Orvel$' >/dev/null") == 0; }, 5s));
    EXPECT_TRUE(eventually([] { return sh("xdotool getactivewindow getwindowname | grep -qx Orvel") == 0; }, 5s));
    sh("xdotool key ctrl+q");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "Ctrl+Q did not quit\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ShellDesktopTest, TerminationSignalsEndTheApplicationAndItsEngine) {
    // SIGHUP: the session's end (its terminal or login going away).
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ShellProcess shell(scratch_ / ("home-" + std::to_string(signal)));
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();
        // A second signal while the first is handled must not end it twice or differently.
        ::kill(shell.pid(), signal);
        ::kill(shell.pid(), signal);
        const auto status = shell.waitForExit(kExitLimit);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 10s))
            << "the engine outlived the application";
        const std::string log = shell.output();
        std::size_t shutdowns = 0;
        for (auto at = log.find("Shutting down engine sidecar"); at != std::string::npos;
             at = log.find("Shutting down engine sidecar", at + 1))
            ++shutdowns;
        EXPECT_EQ(shutdowns, 1u) << log;
    }
}

// One HTTP exchange with a loopback listener: the answer, or none when nothing listens.
std::optional<std::string> httpExchange(int port, const std::string& request) {
    const int fd = orvel::testsupport::connectLoopback(port);
    if (fd < 0) return std::nullopt;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The running application's replacement bridge, spoken to as a cooperating page would: the token
// from the private hand-over file, a job through the slot, refusals without the token or from a
// foreign origin; at quit the listener closes and the hand-over file goes.
TEST_F(ShellDesktopTest, TheReplacementBridgeListensFromLaunchToQuit) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    const fs::path handOver = fs::path(runtime) / "orvel-replacement-bridge.json";
    const int port = orvel::testsupport::freePort();
    ShellProcess shell(scratch_ / "home", R"({"ReplacementBridgePort": )" + std::to_string(port) + "}");

    std::string token;
    const auto end = std::chrono::steady_clock::now() + kEngineStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = readWholeFile(handOver);
        const auto at = text.find("\"token\":\"");
        if (at != std::string::npos && text.find("\"port\":" + std::to_string(port)) != std::string::npos) {
            token = text.substr(at + 9, text.find('"', at + 9) - at - 9);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(token.size(), 32u) << shell.output();
    EXPECT_EQ(fs::status(handOver).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto get = [&](const std::string& target, const std::string& headers = "") {
        return httpExchange(port, "GET " + target + " HTTP/1.1\r\n" + host + headers + "\r\n").value_or("(none)");
    };
    auto post = [&](const std::string& target, const std::string& body) {
        return httpExchange(port, "POST " + target + " HTTP/1.1\r\n" + host +
                                      "Content-Type: application/json\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body)
            .value_or("(none)");
    };
    const std::string q = "?token=" + token;
    EXPECT_EQ(get("/next").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(get("/next" + q, "Origin: https://evil.example\r\n").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(get("/next" + q).rfind("HTTP/1.1 204 No Content", 0), 0u);
    EXPECT_EQ(post("/enqueue" + q, R"({"id":"J1","old":"raw","new":"Raw."})").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(get("/next" + q, "Origin: http://localhost:3080\r\n").find(R"("new":"Raw.")"), std::string::npos);
    EXPECT_EQ(post("/done" + q, R"({"id":"J1","ok":true,"message":"done"})").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(get("/outcome" + q).find(R"("ok":true)"), std::string::npos);

    ::kill(shell.pid(), SIGTERM);
    ASSERT_TRUE(shell.waitForExit(kExitLimit));
    EXPECT_FALSE(fs::exists(handOver));
    EXPECT_FALSE(httpExchange(port, "GET /next HTTP/1.1\r\n\r\n")) << "still listening after quit";
}

// Started outside a graphical session, the application says so in one line and exits non-zero,
// before it touches any of the user's data.
TEST(ShellWithoutDisplayTest, SaysSoInOneLineAndExitsNonZero) {
    const fs::path scratch = fs::temp_directory_path() / ("orvel-no-display-" + std::to_string(std::random_device{}()));
    for (const std::vector<std::string>& session : {std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"},
                                                    std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY=wayland-0"}}) {
        SCOPED_TRACE(session.back());
        const fs::path home = scratch / std::to_string(session.back().size());
        orvel::testsupport::DesktopProgram shell(ORVEL_SHELL_PROGRAM, home, session);
        const auto status = shell.waitForExit(kExitLimit);
        const std::string out = shell.log();
        ASSERT_TRUE(status) << out;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << out;
        EXPECT_EQ(out.rfind("Orvel needs an X display", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Nothing but its own output in the home: no data folder, settings or logs were made.
        std::vector<fs::path> made;
        for (const auto& entry : fs::recursive_directory_iterator(home)) made.push_back(entry.path().filename());
        EXPECT_EQ(made, std::vector<fs::path>{"program.log"});
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// --- Learning from a correction ----------------------------------------------------------------------

class LearningDesktopTest : public ShellDesktopTest {
protected:
    static fs::path dataFolder(const fs::path& home) { return home / ".local/share/com.orvelapp.orvel"; }

    // Dictates "hello quick brown fox" into the field, then, as the user would, turns "quick brown"
    // into "Quickbrown", leaves it 2.5 s and clears the field.
    static void dictateAndCorrect(ShellProcess& shell, FieldWindow& field, const fs::path& scratch) {
        speakHoldingTheKey(tonesFor(scratch, "hello quick brown fox"));
        const auto [row, typed] = deliveredRow(shell, field);
        ASSERT_EQ(typed, "hello quick brown fox") << readWholeFile(shell.deliveryLog());
        ASSERT_TRUE(eventually(
            [&] { return readWholeFile(shell.deliveryLog()).find("final delivery:") != std::string::npos; }, 10s));
        std::string keys = "xdotool key --delay 40 End Left Left Left Left";
        for (int i = 0; i < 11; ++i) keys += " BackSpace";
        sh(keys);
        sh("xdotool type --delay 40 Quickbrown");
        ASSERT_TRUE(eventually([&] { return field.field() == "hello Quickbrown fox"; }, 10s)) << field.field();
        std::this_thread::sleep_for(2500ms);
        sh("xdotool key --delay 40 ctrl+a BackSpace");
        ASSERT_TRUE(eventually([&] { return field.field().empty(); }, 10s));
    }
};

TEST_F(LearningDesktopTest, ACorrectionIsWrittenWithABackupAndABannerBelowTheFieldWhoseUndoTakesItBack) {
    const fs::path home = scratch_ / "home";
    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    // The field's window high on the screen, so the banner has room under it.
    const std::string fieldSearch = "search --name '^(Orvel test field|orvel-field:.*)$'";
    sh("xdotool " + fieldSearch + " windowmove 200 150");
    std::optional<WindowGeometry> fieldFrame;
    ASSERT_TRUE(eventually(
        [&] {
            fieldFrame = geometry(fieldSearch);
            return fieldFrame && std::abs(fieldFrame->x - 200) < 40 && std::abs(fieldFrame->y - 150) < 80;
        },
        10s))
        << "the field's window did not move";
    const std::string fieldWindow = focusedWindow();

    dictateAndCorrect(shell, field, scratch_);
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 20s))
        << readWholeFile(shell.deliveryLog()) << shell.output();
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_NE(log.find("learning: harvest in "), std::string::npos) << log;
    EXPECT_NE(log.find("banner presented"), std::string::npos) << log;
    EXPECT_NE(log.find("anchor=field visible=true"), std::string::npos) << log;

    const fs::path store = dataFolder(home) / "dictionary.store";
    EXPECT_EQ(rows(store, "SELECT original_text, replacement_text FROM word_replacement"),
              (std::vector<std::string>{"quick brown|Quickbrown"}));
    EXPECT_EQ(rows(store, "SELECT word FROM vocabulary_word"), (std::vector<std::string>{"Quickbrown"}));
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(dataFolder(home)))
        if (entry.path().filename().string().rfind("dictionary.backup-", 0) == 0 &&
            entry.path().extension() == ".store")
            backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(rows(backups[0], "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    const std::string gates = readWholeFile(dataFolder(home) / "learning-gates.jsonl");
    EXPECT_NE(gates.find(R"("from":"quick brown","to":"Quickbrown")"), std::string::npos) << gates;

    // The banner floats under the field's window and the field's window keeps the focus.
    std::this_thread::sleep_for(500ms);
    screenshot("learned-banner.png");
    const auto banner = geometry("search --name 'Orvel learned term'");
    ASSERT_TRUE(banner);
    EXPECT_GT(banner->y, fieldFrame->y) << "the banner's top is under the field";
    EXPECT_LT(banner->y, fieldFrame->y + fieldFrame->height + 60);
    EXPECT_LT(banner->x, fieldFrame->x + fieldFrame->width);
    EXPECT_GT(banner->x + banner->width, fieldFrame->x);
    EXPECT_EQ(focusedWindow(), fieldWindow);

    // Undo, at the right end of the card, takes back exactly what was written.
    sh("xdotool mousemove " + std::to_string(banner->x + banner->width - 44) + " " +
       std::to_string(banner->y + banner->height / 2) + " sleep 0.3 click 1");
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("learning: undo removed 1") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(rows(store, "SELECT * FROM word_replacement").empty());
    EXPECT_TRUE(rows(store, "SELECT * FROM vocabulary_word").empty());
}

// The banner from the keyboard and a screen reader alone: it is heard as it shows (its title and
// the key to reach it) and takes no focus; F6 brings the focus onto its Undo, Tab keeps it there,
// Escape gives it back to the field; F6 and Return undo, and the user types on in the field.
TEST_F(LearningDesktopTest, TheBannerIsHeardAndItsUndoIsReachedByF6AndPressedByReturn) {
    orvel::testsupport::AlertListener listener;  // listening before the banner, as a screen reader is
    ASSERT_TRUE(listener.registered());
    const fs::path home = scratch_ / "home";
    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const std::string fieldWindow = focusedWindow();
    dictateAndCorrect(shell, field, scratch_);
    ASSERT_TRUE(eventually([&] { return listener.heard(shell.pid(), "Added to the dictionary"); }, 20s))
        << listener.heardSoFar() << readWholeFile(shell.deliveryLog());

    orvel::testsupport::AccessibilityTree tree;
    const auto focusedName = [&] {
        const auto focused = tree.focused(shell.pid());
        return focused ? focused->role + ": " + focused->name : std::string();
    };
    ASSERT_TRUE(eventually([&] { return tree.named(shell.pid(), "Undo", "push button").has_value(); }, 5s));
    EXPECT_TRUE(tree.named(shell.pid(), "Orvel learned term", "frame"));
    EXPECT_EQ(focusedName(), "") << "the banner took the focus by itself";
    EXPECT_EQ(focusedWindow(), fieldWindow);

    sh("xdotool key F6");
    ASSERT_TRUE(eventually([&] { return focusedName() == "push button: Undo"; }, 5s)) << focusedName();
    sh("xdotool key Tab");
    EXPECT_TRUE(eventually([&] { return focusedName() == "push button: Undo"; }, 5s)) << "Tab left the banner";
    sh("xdotool key Escape");
    ASSERT_TRUE(eventually([&] { return focusedWindow() == fieldWindow; }, 5s)) << "Escape kept the focus";
    EXPECT_TRUE(eventually([&] { return focusedName().empty(); }, 5s)) << focusedName();

    sh("xdotool key F6");
    ASSERT_TRUE(eventually([&] { return focusedName() == "push button: Undo"; }, 5s)) << focusedName();
    sh("xdotool key Return");
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("learning: undo removed 1") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(rows(dataFolder(home) / "dictionary.store", "SELECT * FROM word_replacement").empty());
    ASSERT_TRUE(eventually([&] { return focusedWindow() == fieldWindow; }, 5s)) << "the focus stayed on the banner";
    sh("xdotool type --delay 40 typed");
    EXPECT_TRUE(eventually([&] { return field.field() == "typed"; }, 10s)) << field.field();
}

// The banner in the interface language, read through accessibility: its title and Undo hold no
// English word but the user's own.
TEST_F(LearningDesktopTest, TheBannerAndItsUndoSpeakTheInterfaceLanguage) {
    struct Case {
        const char* choice;
        const char* undo;
        const char* title;  // how the title begins
    };
    for (const Case& c : {Case{"de", "R\u00fcckg\u00e4ngig", "Zum W\u00f6rterbuch hinzugef\u00fcgt"},
                          Case{"zh-Hans", "\u64a4\u9500", "\u5df2\u6dfb\u52a0\u5230\u8bcd\u5178"}}) {
        SCOPED_TRACE(c.choice);
        const fs::path home = scratch_ / c.choice;
        ShellProcess shell(home, std::string(R"({"primaryRecordingShortcutMode": "hold", "AppLanguagePreference": ")") +
                                     c.choice + "\"}");
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        FieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string fieldSearch = "search --name '^(Orvel test field|orvel-field:.*)$'";
        sh("xdotool " + fieldSearch + " windowmove 200 150");
        ASSERT_TRUE(eventually(
            [&] {
                const auto frame = geometry(fieldSearch);
                return frame && std::abs(frame->x - 200) < 40 && std::abs(frame->y - 150) < 80;
            },
            10s))
            << "the field's window did not move";
        dictateAndCorrect(shell, field, scratch_);
        ASSERT_TRUE(eventually(
            [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 20s))
            << readWholeFile(shell.deliveryLog()) << shell.output();
        orvel::testsupport::AccessibilityTree tree;
        ASSERT_TRUE(eventually([&] { return tree.named(shell.pid(), c.undo).has_value(); }, 10s));
        const auto titles = tree.find(shell.pid(), c.title);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(orvel::testsupport::englishWordsIn(c.choice, titles[0].name, {"quick", "brown", "Quickbrown"}),
                  std::vector<std::string>{})
            << titles[0].name;
        EXPECT_FALSE(tree.named(shell.pid(), "Undo"));
        screenshot(std::string("learned-banner-") + c.choice + ".png");
    }
}

TEST_F(LearningDesktopTest, WhileAnotherProcessHoldsTheDictionaryTheCorrectionWaitsAndIsWrittenOnceItLetsGo) {
    const fs::path home = scratch_ / "home";
    fs::create_directories(dataFolder(home));
    const fs::path lock = dataFolder(home) / "com.orvelapp.orvel.lock";
    // The other holder: flock(1) keeps the lock while its child sleeps.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::setpgid(0, 0);
        ::execlp("flock", "flock", "-x", lock.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    // Held once a second taker fails.
    ASSERT_TRUE(eventually([&] { return fs::exists(lock) && sh("flock -n '" + lock.string() + "' true") != 0; }, 10s));

    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    dictateAndCorrect(shell, field, scratch_);

    const std::string deferral =
        "learning: kept for later -- Correction found — will be written once Orvel quits: quick brown → Quickbrown";
    ASSERT_TRUE(eventually([&] { return readWholeFile(shell.deliveryLog()).find(deferral) != std::string::npos; }, 20s))
        << readWholeFile(shell.deliveryLog());
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 10s));
    screenshot("learned-banner-deferred.png");
    const fs::path store = dataFolder(home) / "dictionary.store";
    EXPECT_TRUE(rows(store, "SELECT * FROM word_replacement").empty());
    EXPECT_TRUE(rows(store, "SELECT * FROM vocabulary_word").empty());

    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(eventually(
        [&] {
            return rows(store, "SELECT original_text, replacement_text FROM word_replacement") ==
                   std::vector<std::string>{"quick brown|Quickbrown"};
        },
        20s))
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(rows(store, "SELECT word FROM vocabulary_word"), (std::vector<std::string>{"Quickbrown"}));
    ASSERT_TRUE(
        eventually([&] { return occurrences(readWholeFile(shell.deliveryLog()), "banner presented") == 2; }, 10s));
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_EQ(occurrences(log, "learning: kept for later -- "), 1u) << "the retry is silent";
    EXPECT_NE(log.find("learning: the dictionary's other holder is gone, writing the kept corrections"),
              std::string::npos);
}

}  // namespace

// After a real dictation, the diagnostics report (as a bug report carries it, and as the full export)
// holds none of the dictated words, no home path and no login name, and every section.
// A dictation into a password line edit (the default streamed input mode): the field gets the words
// once, exactly as prepared, the user's copy is back on the clipboard, no notice; no log holds a word
// of it, and History's row says only that it went to a password field: no text, no recording.
TEST_F(ShellDesktopTest, ADictationIntoAPasswordFieldLandsAndIsKeptNowhere) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    ShellProcess shell(scratch_ / "home");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field("the user's own copy", "password");
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("final delivery:"); }, kDeliveryLimit))
        << shell.output() << shell.deliveryLogText();
    EXPECT_EQ(field.field(), kPrepared) << shell.deliveryLogText();
    EXPECT_TRUE(eventually([&] { return field.clipboard() == "the user's own copy"; }, 10s)) << field.clipboard();
    EXPECT_TRUE(eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.find("pill stage: idle", log.find("final delivery:")) != std::string::npos;
        },
        10s))
        << shell.deliveryLogText();
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
    EXPECT_EQ(shell.deliveryLogText().find("problem shown:"), std::string::npos) << shell.deliveryLogText();

    EXPECT_EQ(rows(shell.historyStore(),
                   "SELECT quote(ZTEXT), ZTRANSCRIPTIONSTATUS, quote(ZAUDIOFILEURL), "
                   "quote(ZENHANCEDTEXT), quote(ZFINALDELIVEREDTEXT) FROM ZTRANSCRIPTION"),
              (std::vector<std::string>{"''|passwordField|NULL|NULL|NULL"}));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::recursive_directory_iterator(shell.dataFolder()))
        if (entry.is_regular_file()) kept.push_back(entry.path());
    for (const auto& file : kept) {
        const std::string bytes = readWholeFile(file);
        EXPECT_NE(file.extension(), ".wav") << file;
        for (const char* word : {"twenty", "percent", "25%"}) EXPECT_EQ(bytes.find(word), std::string::npos) << file;
    }
    for (const std::string& log : {shell.output(), shell.deliveryLogText(), readWholeFile(shell.engineLog())})
        for (const char* word : {"twenty", "percent", "25%"}) EXPECT_EQ(log.find(word), std::string::npos) << log;
}

TEST_F(ShellDesktopTest, DiagnosticsAfterADictationHoldNoneOfItsWords) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    const fs::path home = scratch_ / "home";
    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, kSpokenWords);

    const std::string run = "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOWNLOAD_DIR HOME='" +
                            home.string() + "' '" + ORVEL_DIAGNOSTICS_PROGRAM + "'";
    auto capture = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };
    const std::string bug = capture(run + " --bug");
    std::string exportedPath = capture(run + " --export");
    if (!exportedPath.empty() && exportedPath.back() == '\n') exportedPath.pop_back();
    EXPECT_EQ(exportedPath.rfind((home / "Downloads").string(), 0), 0u) << exportedPath;
    const std::string exported = readWholeFile(exportedPath);
    const char* login = std::getenv("USER");
    for (const std::string& report : {bug, exported}) {
        ASSERT_FALSE(report.empty());
        for (const char* section : {"=== Orvel diagnostics ===", "\nExported: ", "\nApp: ", "\nSystem: ",
                                    "\nOther copies of Orvel on this computer:", "\n--- Unified log (subsystems ",
                                    "\n--- orvel-engine.log ---\n", "\n--- Deliberately not included ---\n",
                                    "Send one only after looking at it and deciding to.\n"})
            EXPECT_NE(report.find(section), std::string::npos) << section;
        for (const char* word : {"twenty", "percent", "25%"}) EXPECT_EQ(report.find(word), std::string::npos) << word;
        EXPECT_EQ(report.find(home.string()), std::string::npos);
        EXPECT_EQ(report.find("/home/"), std::string::npos);
        if (login && std::string(login).size() > 2) {
            EXPECT_EQ(report.find(std::string(" ") + login + " "), std::string::npos);
        }
    }
    // The engine log of this run was read, not missing.
    EXPECT_EQ(bug.find("Not found at"), std::string::npos) << bug;
}
