// Virtual-clock scenarios of the dictation controller over fakes of every collaborator (and over
// the real history writer where filing is the point): the stage trail, the history rows, the
// notices and the exact delivery-log lines of each road.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sqlite3.h>
#include <stdlib.h>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/tests/dictation_fakes.h"
#include "app/history/dictation_history_writer.h"
#include "testsupport/interface_language.h"
#include "testsupport/small_disk.h"

namespace orvel::dictation {
namespace {

using namespace orvel::dictation::testing;
using Kind = DictationController::Stage::Kind;

constexpr const char* kNothingHeard =
    "Orvel didn't hear anything — check whether another app is using the microphone, then try again";
constexpr const char* kUnseenPaste =
    "Orvel couldn't see the text arrive in the field. If it is missing, tap Right Shift twice to paste it again, or "
    "copy it from History.";
constexpr const char* kSlowDecode = "This one transcribed much slower than usual — the machine may be low on memory";

class DictationControllerTest : public ::testing::Test {
protected:
    void build(bool withPolisher = true, bool withLive = false) {
        collaborators.hotkey = hotkey;
        collaborators.feedbackHotkey = feedbackHotkey;
        collaborators.recorder = recorder;
        collaborators.engine = engine;
        collaborators.bias = bias;
        collaborators.paster = paster;
        if (withPolisher) collaborators.polisher = polisher;
        if (withLive) collaborators.liveDelivery = live;
        collaborators.mediaQuiet = quiet;
        collaborators.history = history;
        collaborators.deleteRecording = [this](const std::filesystem::path& path) {
            deleted.push_back(path.string());
            return true;
        };
        if (writer) {
            collaborators.history = writer;
            collaborators.deleteRecording = [w = writer](const std::filesystem::path& path) {
                return w->audio().deleteRecording(path);
            };
        }
        collaborators.feedbackInbox = inbox;
        collaborators.clipboard = clipboard;
        collaborators.timings = timings;
        collaborators.localCompute = localCompute;
        collaborators.warmUpEngine = [this] { ++warmUps; };

        DictationController::Environment environment;
        environment.defaults = &defaults;
        environment.notifications = &notifications;
        environment.microphoneStatus = [this] { return microphone; };
        environment.isAccessibilityTrusted = [this] { return trusted; };
        environment.playSound = [this](audio::DictationSound sound) { sounds.push_back(audio::storedName(sound)); };
        environment.prepareForPaste = [](const std::string& text) { return text; };
        environment.readFile = [this](const std::filesystem::path& path) -> std::optional<std::vector<std::uint8_t>> {
            if (!fileExists) return std::nullopt;
            (void)path;
            return wavOfSeconds(3);
        };
        environment.reduceMotion = reduceMotion;
        if (lockable) {
            environment.sessionLocked = [this] { return locked; };
            environment.whenSessionUnlocked = [this](std::function<void()> then) {
                if (!locked) return then();
                onUnlock.push_back(std::move(then));
            };
        }
        environment.inputDeviceLossNames = {"audioDeviceSwitchRequired", "toggleRecorderPanel"};
        environment.inputDeviceNameProvider = [](audio::AudioDeviceID id) -> std::optional<std::string> {
            if (id == 7) return std::string("USB Microphone");
            return std::nullopt;
        };
        collaborators.logEvent = [this](const std::string& line) { log.push_back(line); };
        controller = DictationController::make(collaborators, environment, main);
        controller->addStageObserver(
            [this](const auto&, const DictationController::Stage& stage) { trail.push_back(stage.description()); });
    }

    void launch(bool withPolisher = true, bool withLive = false) {
        build(withPolisher, withLive);
        controller->start();
        engine->answerAvailability(true);
        main.runUntilIdle();
        trail.clear();
        log.clear();
    }

    void press(RecordingDestination destination = RecordingDestination::cursor) {
        controller->beginRecording(destination);
        main.runUntilIdle();
        if (recorder->onCaptureBegan) recorder->onCaptureBegan();
        main.runUntilIdle();
    }

    void release() {
        controller->confirm();
        main.runUntilIdle();
    }

    void settle(double seconds = 8) { main.advance(runtime::Seconds(seconds)); }

    std::vector<std::string> deliveryLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log)
            if (line.rfind("pill stage: ", 0) != 0) lines.push_back(line);
        return lines;
    }

    const DictationController::Stage& stage() const { return controller->stage(); }

    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter notifications;
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeHotkey> feedbackHotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeDeferredRecorder> recorder = std::make_shared<FakeDeferredRecorder>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(main);
    std::shared_ptr<FakeBias> bias = std::make_shared<FakeBias>();
    std::shared_ptr<FakePaster> paster = std::make_shared<FakePaster>(main);
    std::shared_ptr<FakePolisher> polisher = std::make_shared<FakePolisher>(main);
    std::shared_ptr<FakeLiveDelivery> live = std::make_shared<FakeLiveDelivery>(main);
    std::shared_ptr<FakeQuiet> quiet = std::make_shared<FakeQuiet>();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<history::DictationHistoryWriter> writer;  // when set, rows are filed through it
    std::shared_ptr<FakeInbox> inbox = std::make_shared<FakeInbox>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeTimings> timings = std::make_shared<FakeTimings>();
    std::shared_ptr<FakeLocalCompute> localCompute = std::make_shared<FakeLocalCompute>();
    DictationController::Collaborators collaborators;
    std::shared_ptr<DictationController> controller;

    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    bool trusted = true;
    bool fileExists = true;
    bool reduceMotion = false;
    bool lockable = false;
    bool locked = false;
    std::vector<std::function<void()>> onUnlock;
    int warmUps = 0;
    std::vector<std::string> trail, log, sounds, deleted;
};

TEST_F(DictationControllerTest, WholeFileDictationWalksEveryStageAndFilesTheRow) {
    launch();
    press();
    EXPECT_EQ(recorder->heldKeyWitness, nullptr);
    release();
    settle();

    EXPECT_EQ(trail, (std::vector<std::string>{"starting", "listening", "transcribing", "polishing", "idle"}));
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "pill stage: starting", "pill stage: listening", "pill stage: transcribing", "pill stage: polishing",
                  "final delivery: whole-file chars=12 polish=accepted posted=yes landed=yes",
                  "dictation timing: path=wholeFile transcribeMs=1000 polishMs=200 audioMs=5000", "pill stage: idle"}));
    ASSERT_EQ(history->rows.size(), 1u);
    const auto& row = history->rows[0];
    EXPECT_EQ(row.text, "hello world");
    EXPECT_EQ(row.enhancedText, "hello world.");
    EXPECT_DOUBLE_EQ(row.duration, 5.0);
    EXPECT_DOUBLE_EQ(*row.transcriptionDuration, 1.0);
    EXPECT_DOUBLE_EQ(*row.enhancementDuration, 0.2);
    EXPECT_EQ(row.dynamicContext, "whole dictionary");
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
    EXPECT_EQ(sounds, (std::vector<std::string>{"Tink", "Pop"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"/data/Recordings/Unfinished/staged-1.wav"}));
    ASSERT_TRUE(controller->lastDictation());
    EXPECT_EQ(controller->lastDictation()->deliveredText, "hello world.");
    EXPECT_EQ(controller->lastDeliveredText(), "hello world.");
    ASSERT_EQ(timings->recorded.size(), 1u);
    EXPECT_EQ(timings->recorded[0], (TimingSample{DictationPath::wholeFile, 1.0, 0.2, 5.0}));
    EXPECT_EQ(localCompute->starts, 1);
    EXPECT_EQ(localCompute->finished, (std::vector<std::pair<std::string, double>>{{"wholeFile", 5.0}}));
    EXPECT_EQ(quiet->begins, 1);
    EXPECT_EQ(quiet->ends, 1);
    EXPECT_EQ(warmUps, 1);
    EXPECT_FALSE(controller->progressTimeline());
}

// Commands from another process run the key's road with no key held: toggle starts and finishes,
// start and stop are the press and the release (each does nothing where it has nothing to do),
// cancel discards the recording; paste-last pastes the last dictation again.
TEST_F(DictationControllerTest, CommandsStartAndEndADictationAsTheKeyDoesWithNoKeyHeld) {
    using Command = DictationController::Command;
    launch();
    hotkey->witness = HotkeySource::Witness([] { return std::optional<bool>(false); });  // the key is up
    const auto run = [&](Command command) {
        controller->runCommand(command);
        main.runUntilIdle();
        if (recorder->onCaptureBegan && controller->capturePending()) recorder->onCaptureBegan();
        main.runUntilIdle();
    };
    run(Command::stop);  // nothing records: nothing to stop
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::idle));
    run(Command::toggle);
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::listening));
    EXPECT_EQ(recorder->heldKeyWitness, nullptr) << "a command holds no key that could end the recording";
    run(Command::start);  // already recording
    run(Command::toggle);
    settle();
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::idle));

    run(Command::start);
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::listening));
    run(Command::cancel);
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::idle));
    EXPECT_NE(std::find(log.begin(), log.end(), "discard: reason=command"), log.end());
    run(Command::start);
    run(Command::stop);
    settle();
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world.", "hello world."}));
    // The re-paste key's command pastes the last dictation again, recording nothing.
    run(Command::pasteLast);
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world.", "hello world.", "hello world."}));
    EXPECT_TRUE(stage().is(DictationController::Stage::Kind::idle));
    EXPECT_EQ(DictationController::commandNamed("toggle"), Command::toggle);
    EXPECT_EQ(DictationController::commandNamed("paste-last"), Command::pasteLast);
    EXPECT_EQ(DictationController::commandNamed("Toggle"), std::nullopt);
}

TEST_F(DictationControllerTest, LaunchCheckShowsTheEngineProblemOrIdle) {
    build();
    controller->start();
    EXPECT_TRUE(stage().is(Kind::starting));
    engine->answerAvailability(false);
    EXPECT_EQ(stage(), DictationController::Stage::problem("The engine isn't answering — quit and reopen Orvel"));

    trusted = false;
    build();
    controller->start();
    EXPECT_EQ(stage().message, "This display has no XTest extension — Orvel can't type the dictation into a field");
    trusted = true;
    hotkey->onTrustGained();
    EXPECT_TRUE(stage().is(Kind::idle));
}

TEST_F(DictationControllerTest, ShortPressIsDroppedOutsideHoldModeAndExplainedInHoldMode) {
    struct Case {
        const char* mode;
        bool explained;
    };
    for (Case c : {Case{"hybrid", false}, Case{"toggle", false}, Case{"hold", true}}) {
        SCOPED_TRACE(c.mode);
        defaults.set("primaryRecordingShortcutMode", std::string(c.mode));
        recorder->stopResult = {{}, audio::RecorderError::tooShort};
        launch();
        sounds.clear();
        press();
        release();
        settle();
        if (c.explained) {
            EXPECT_EQ(stage(), DictationController::Stage::problem(describe(audio::RecorderError::tooShort, defaults)));
            EXPECT_NE(stage().message.find("that hold was under half a second"), std::string::npos);
        } else {
            EXPECT_EQ(trail, (std::vector<std::string>{"starting", "listening", "idle"}));
        }
        EXPECT_TRUE(history->rows.empty());
        EXPECT_EQ(sounds, (std::vector<std::string>{"Tink"}));  // no stop cue for a refused recording
        EXPECT_TRUE(deliveryLines().empty());
    }
}

TEST_F(DictationControllerTest, EmptyAudioShowsTheNothingHeardNoticeAndStagesNothing) {
    recorder->stopResult = {{}, std::nullopt};
    launch();
    press();
    release();
    EXPECT_EQ(stage(), DictationController::Stage::problem(kNothingHeard));
    EXPECT_EQ(history->staged, 0);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(bias->cancels, 1);
    settle(10);
    EXPECT_TRUE(stage().is(Kind::idle));  // a transient notice ends after 10 s
}

// The real writer on a real store that refuses every insert: each dictation leaves exactly one
// recoverable copy of its audio in the staging folder (none in the archive), in every retention
// mode, and the first dictation filed once the store takes rows again leaves none.
TEST_F(DictationControllerTest, DictationsWhoseRowsCannotBeFiledLeaveOneStagedCopyEach) {
    for (const auto retention : {history::AudioRetentionPreference::forever, history::AudioRetentionPreference::off}) {
        SCOPED_TRACE(history::AudioRetention::rawValue(retention));
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-filing-XXXXXX").string();
        const std::filesystem::path folder = ::mkdtemp(pattern.data());
        const auto storeFile = folder / "default.store";
        history::AudioRecordingStore archive(folder / "Recordings");
        std::vector<std::string> historyLines;
        history::DictationHistoryWriter::Options options;
        options.makeContainer = [storeFile] { return history::DictationHistoryWriter::openStore(storeFile); };
        options.audio = archive;
        options.retention = [retention] { return retention; };
        options.log = [&historyLines](const std::string& line) { historyLines.push_back(line); };
        options.notifications = &notifications;
        writer = std::make_shared<history::DictationHistoryWriter>(options);
        auto refuseInserts = [&](bool refuse) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(storeFile.c_str(), &db), SQLITE_OK);
            const char* sql = refuse ? "CREATE TRIGGER refuse BEFORE INSERT ON ZTRANSCRIPTION "
                                       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"
                                     : "DROP TRIGGER refuse";
            EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        };
        refuseInserts(true);
        launch();

        for (int dictation = 1; dictation <= 2; ++dictation) {
            press();
            release();
            settle();
            EXPECT_EQ(historyLines.back(), "history: row save FAILED, took back the audio chars=11");
            EXPECT_EQ(archive.allUnfinishedOldestFirst().size(), static_cast<std::size_t>(dictation));
            EXPECT_TRUE(archive.allRecordingsOldestFirst().empty());
        }

        refuseInserts(false);
        press();
        release();
        settle();
        EXPECT_EQ(historyLines.back(), "history: row filed chars=11 storeRows=1");
        EXPECT_EQ(archive.allUnfinishedOldestFirst().size(), 2u);  // only the two unfiled dictations'
        EXPECT_EQ(archive.allRecordingsOldestFirst().size(),
                  retention == history::AudioRetentionPreference::off ? 0u : 1u);

        controller.reset();
        writer.reset();
        std::filesystem::remove_all(folder);
    }
}

// The store takes the row but the recordings folder refuses the recording (here a file stands where
// it should be): the dictation lands, the user is told once that its recording is kept aside, and the
// recording joins its row when the folder is back.
TEST_F(DictationControllerTest, ARowFiledWithoutItsRecordingIsToldOnceAndGetsItLater) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvel-aside-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto storeFile = folder / "default.store";
    history::AudioRecordingStore archive(folder / "Recordings");
    std::vector<std::string> historyLines;
    history::DictationHistoryWriter::Options options;
    options.makeContainer = [storeFile] { return history::DictationHistoryWriter::openStore(storeFile); };
    options.audio = archive;
    options.retention = [] { return history::AudioRetentionPreference::forever; };
    options.log = [&historyLines](const std::string& line) { historyLines.push_back(line); };
    options.notifications = &notifications;
    options.executor = &main;
    options.keepUnfiled = true;
    options.spareFolder = folder / "spare";
    writer = std::make_shared<history::DictationHistoryWriter>(options);
    launch();
    std::filesystem::create_directories(archive.directory().parent_path());
    std::ofstream(archive.directory()) << "in the way";
    for (int dictation = 1; dictation <= 2; ++dictation) {
        paster->pasted.clear();
        press();
        release();
        settle();
        EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
        const bool told =
            stage().is(Kind::problem) && stage().message.find("without its recording") != std::string::npos;
        EXPECT_EQ(told, dictation == 1) << stage().description();
        settle(12);
    }
    EXPECT_EQ(writer->recordingsKeptAsideCount(), 2u);
    std::filesystem::remove(archive.directory());
    settle(history::DictationHistoryWriter::kUnfiledRetryInterval.count());
    EXPECT_EQ(writer->recordingsKeptAsideCount(), 0u);
    EXPECT_EQ(archive.allRecordingsOldestFirst().size(), 2u);
    controller.reset();
    collaborators = DictationController::Collaborators();
    writer.reset();
    std::filesystem::remove_all(folder);
}

// The application's writer on a real 2 MiB tmpfs data folder that fills up, or is read-only at the
// next launch: the dictation is still delivered and reachable as the last one, the user is
// told once, and it is filed (its staged copy taken back) as soon as the folder takes writes again.
TEST_F(DictationControllerTest, ADictationTheDiskRefusesIsKeptToldOnceAndFiledWhenWritesReturn) {
    if (!testsupport::SmallDisk::available()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Case {
        const char* name;
        const char* told;
    };
    for (const Case c : {Case{"full", "The disk is full"}, Case{"read-only", "Orvel cannot write to "}}) {
        SCOPED_TRACE(c.name);
        testsupport::SmallDisk disk;
        ASSERT_TRUE(disk.mounted()) << disk.error();
        const std::filesystem::path& folder = disk.folder();
        const auto storeFile = folder / "default.store";
        history::AudioRecordingStore archive(folder / "Recordings");
        std::vector<std::string> historyLines;
        history::DictationHistoryWriter::Options options;
        options.makeContainer = [storeFile] { return history::DictationHistoryWriter::openStore(storeFile); };
        options.audio = archive;
        options.retention = [] { return history::AudioRetentionPreference::forever; };
        options.log = [&historyLines](const std::string& line) { historyLines.push_back(line); };
        options.notifications = &notifications;
        options.executor = &main;
        options.keepUnfiled = true;
        writer = std::make_shared<history::DictationHistoryWriter>(options);
        bool readOnly = false;
        auto rows = [&] {
            sqlite3* db = nullptr;
            // A read-only folder has no room for the reader's shared-memory file: read it as unchanging.
            const std::string uri = (readOnly ? "file:" + storeFile.string() + "?immutable=1" : storeFile.string());
            sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZTRANSCRIPTION", -1, &statement, nullptr);
            const int count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
            sqlite3_finalize(statement);
            sqlite3_close(db);
            return count;
        };
        auto dictate = [&] {
            press();
            release();
            settle();
        };
        launch();
        dictate();
        dictate();
        ASSERT_EQ(rows(), 2);

        const bool full = std::string(c.name) == "full";
        if (full) {
            disk.fill();
        } else {
            // A folder that is read-only when the application starts: the store cannot be prepared.
            controller.reset();
            collaborators = DictationController::Collaborators();
            writer.reset();
            ASSERT_TRUE(disk.setReadOnly(true)) << std::strerror(errno);
            readOnly = true;
            writer = std::make_shared<history::DictationHistoryWriter>(options);
            launch();
        }
        for (int dictation = 3; dictation <= 4; ++dictation) {
            paster->pasted.clear();
            dictate();
            EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
            ASSERT_TRUE(controller->lastDictation());
            EXPECT_EQ(controller->lastDictation()->deliveredText, "hello world.");
            EXPECT_EQ(rows(), 2);
            const bool told = stage().is(Kind::problem) && stage().message.find(c.told) != std::string::npos;
            EXPECT_EQ(told, dictation == 3) << stage().description();
            if (dictation == 3) {
                EXPECT_NE(stage().message.find(folder.string()), std::string::npos) << stage().message;
                EXPECT_EQ(stage().message.find("disk I/O error"), std::string::npos);
            }
            settle(12);  // the transient notice ends; the retries keep failing
        }
        EXPECT_EQ(writer->keptUnfiledCount(), 2u);

        if (full)
            disk.free();
        else
            ASSERT_TRUE(disk.setReadOnly(false));
        readOnly = false;
        settle(history::DictationHistoryWriter::kUnfiledRetryInterval.count());
        EXPECT_EQ(rows(), 4);
        EXPECT_EQ(writer->keptUnfiledCount(), 0u);
        EXPECT_TRUE(archive.allUnfinishedOldestFirst().empty());  // nothing left for a second filing
        EXPECT_EQ(archive.allRecordingsOldestFirst().size(), 4u);

        controller.reset();
        collaborators = DictationController::Collaborators();
        writer.reset();
    }
}

TEST_F(DictationControllerTest, NoSpeechIsDiscardedUnderThirtySecondsAndFiledFromThirty) {
    recorder->speechWindows = 0;
    recorder->stopResult = {wavOfSeconds(29.9), std::nullopt};
    launch();
    press();
    release();
    settle(1);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_EQ(deliveryLines(),
              (std::vector<std::string>{
                  "no speech: no window reached speech level -- not sent to the recogniser (ticket 424)",
                  "no speech: audio=30s discarded"}));
    EXPECT_EQ(deleted, (std::vector<std::string>{"/data/Recordings/Unfinished/staged-1.wav"}));
    EXPECT_TRUE(history->rows.empty());
    EXPECT_EQ(stage(), DictationController::Stage::problem(kNothingHeard));
    EXPECT_TRUE(timings->recorded.empty());

    settle(10);
    log.clear();
    deleted.clear();
    recorder->stopResult = {wavOfSeconds(30.0), std::nullopt};
    press();
    release();
    settle(1);
    EXPECT_EQ(deliveryLines(),
              (std::vector<std::string>{
                  "no speech: no window reached speech level -- not sent to the recogniser (ticket 424)",
                  "no speech: audio=30s endedItself=no row=filed recording=kept"}));
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_TRUE(history->rows[0].unrecognized);
    EXPECT_EQ(deleted.size(), 1u);
    auto notice = DictationController::unrecognizedKeptNotice(30);
    EXPECT_EQ(stage(), DictationController::Stage::problem(notice));
    settle(60);
    EXPECT_EQ(stage(), DictationController::Stage::problem(notice));  // held until the user closes it
    controller->dismissProblemBubble();
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_FALSE(controller->lastDictation());
}

TEST_F(DictationControllerTest, CaptureThatEndedItselfIsFinishedAtOnceAndAbsorbsTheRelease) {
    recorder->speechWindows = 0;
    recorder->stopResult = {wavOfSeconds(4), std::nullopt};
    launch();
    press();
    recorder->onAutoFinish(audio::CaptureAutoEnd{audio::CaptureAutoEndReason::idle, 90});
    main.runUntilIdle();
    EXPECT_EQ(hotkey->resyncs, 1);
    release();  // the key comes up afterwards
    settle(1);
    EXPECT_EQ(recorder->stopCount, 1);
    ASSERT_EQ(history->rows.size(), 1u);  // no words, but it ended by itself: filed whatever its length
    EXPECT_EQ(deliveryLines().back(), "no speech: audio=4s endedItself=yes row=filed recording=kept");
    EXPECT_EQ(stage().message, DictationController::unrecognizedKeptNotice(4));
    EXPECT_EQ(DictationController::captureEndNotice(audio::CaptureAutoEndReason::idle),
              "Recording ended by itself after 90 seconds without speech");
}

// A microphone route that dies 20 s into speech: the dictation finishes on what was heard, and
// the notice says why the recording stopped there.
TEST_F(DictationControllerTest, DeadRouteFinishesTheDictationOnWhatWasHeard) {
    recorder->stopResult = {wavOfSeconds(20), std::nullopt};
    launch();
    press();
    recorder->onAutoFinish(audio::CaptureAutoEnd{audio::CaptureAutoEndReason::routeDead, 20});
    main.runUntilIdle();
    settle();
    EXPECT_EQ(recorder->stopCount, 1);
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_DOUBLE_EQ(history->rows[0].duration, 20.0);
    const std::string notice = DictationController::captureEndNotice(audio::CaptureAutoEndReason::routeDead);
    EXPECT_EQ(notice, "Orvel lost the microphone, so the recording ended there — the text is what it heard until then");
    EXPECT_EQ(stage(), DictationController::Stage::problem(notice));
}

TEST_F(DictationControllerTest, SlowDecodeNoticeNeedsMoreThanHalfTheAudioAndMoreThanTheFloor) {
    struct Case {
        double audio, decode;
        bool notice;
    };
    for (Case c : {Case{9, 4.6, true}, Case{9, 4.5, false}, Case{10, 5.0, false}}) {
        SCOPED_TRACE(c.decode);
        recorder->stopResult = {wavOfSeconds(c.audio), std::nullopt};
        engine->decodeSeconds = c.decode;
        launch();
        press();
        release();
        settle();
        if (c.notice) {
            EXPECT_EQ(stage(), DictationController::Stage::problem(kSlowDecode));
            EXPECT_EQ(deliveryLines()[0], "notice: slow-decode decodeMs=4600 audioMs=9000");
        } else {
            EXPECT_TRUE(stage().is(Kind::idle));
            EXPECT_EQ(deliveryLines()[0].rfind("final delivery: whole-file", 0), 0u);
        }
    }
}

TEST_F(DictationControllerTest, RejectedPolishDeliversItsTextAndShowsItsReasonOverASlowDecode) {
    recorder->stopResult = {wavOfSeconds(9), std::nullopt};
    engine->decodeSeconds = 6;
    polisher->make = [](const std::string& text) {
        return PolishOutcome::rejected(text, "Polish changed the meaning");
    };
    launch();
    press();
    release();
    settle();
    EXPECT_EQ(stage(), DictationController::Stage::problem("Polish changed the meaning"));
    EXPECT_EQ(deliveryLines()[1], "final delivery: whole-file chars=11 polish=rejected posted=yes landed=yes");
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].enhancedText, "hello world");

    polisher->make = [](const std::string& text) { return PolishOutcome::rejected(text); };
    engine->decodeSeconds = 1;
    settle(10);
    press();
    release();
    settle();
    EXPECT_EQ(stage().message, "Polish was rejected — you got the raw text");
}

TEST_F(DictationControllerTest, PasteThatDidNotLandIsFiledAndNamedOverEveryOtherReason) {
    struct Case {
        PasteReport report;
        const char* message;  // none: no notice
    };
    Case cases[] = {
        {{true, PasteReport::Landing::unknown, false, std::nullopt}, nullptr},
        {{true, PasteReport::Landing::no, false, std::nullopt}, kUnseenPaste},
        {{false, PasteReport::Landing::unknown, false, std::nullopt}, kUnseenPaste},
        {{false, PasteReport::Landing::unknown, true, std::nullopt},
         "No text field to put it in — the dictation is in History"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.logFields());
        paster->nextReport = c.report;
        polisher->make = [](const std::string& text) { return PolishOutcome::rejected(text, "reason"); };
        launch();
        press();
        release();
        settle();
        EXPECT_EQ(stage(), DictationController::Stage::problem(c.message ? c.message : "reason"));
        EXPECT_EQ(deliveryLines()[0], "final delivery: whole-file chars=11 polish=rejected " + c.report.logFields());
        ASSERT_TRUE(controller->lastDictation());  // re-paste still has the text
        settle(10);
    }
    EXPECT_EQ(history->rows.size(), 4u);
}

// Into a password field History says only that a dictation went there (no text, no recording),
// nothing pastes it again, no log line holds a word of it, and the only notice is the paster's own
// where nothing reached the field.
TEST_F(DictationControllerTest, ADictationIntoAPasswordFieldIsKeptNowhere) {
    struct Case {
        PasteReport report;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {{true, PasteReport::Landing::unknown, false, std::nullopt, true}, std::nullopt},
        {{false, PasteReport::Landing::no, false, std::string("nothing reached the password field"), true},
         std::string("nothing reached the password field")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.logFields());
        paster->nextReport = c.report;
        paster->pasted.clear();
        history->rows.clear();
        deleted.clear();
        launch();
        press();
        release();
        settle();
        EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
        ASSERT_EQ(history->rows.size(), 1u);
        EXPECT_TRUE(history->rows[0].passwordField);
        EXPECT_EQ(history->rows[0].text, "");
        EXPECT_EQ(history->rows[0].audioBytes, 0u);
        // The copy staged while it was decoded goes, and none is staged again.
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(deleted[0].rfind("/data/Recordings/Unfinished/staged-", 0), 0u);
        EXPECT_FALSE(controller->lastDictation());
        EXPECT_EQ(controller->lastDeliveredText(), "");
        EXPECT_EQ(controller->lastText(), "");
        for (const auto& line : log) EXPECT_EQ(line.find("hello"), std::string::npos) << line;
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "final delivery: whole-file into a password field polish=accepted " + c.report.logFields()),
                  log.end());
        if (c.message)
            EXPECT_EQ(stage(), DictationController::Stage::problem(*c.message));
        else
            EXPECT_TRUE(stage().is(Kind::idle)) << stage().description();
        settle(10);
        controller->pasteLastDictation();
        settle(2);
        EXPECT_EQ(paster->pasted.size(), 1u) << "pasted again";
        settle(10);
    }
}

// The unseen-paste notice names the key whose double tap pastes again, as the shortcuts are set,
// or only History while that shortcut has no key.
TEST_F(DictationControllerTest, TheUnseenPasteNoticeNamesTheRePasteKeyOrOnlyHistory) {
    struct Case {
        std::vector<std::pair<const char*, runtime::SettingsValue>> settings;
        const char* message;
    };
    const char* history = "Orvel couldn't see the text arrive in the field. If it is missing, copy it from History.";
    const Case cases[] = {
        {{{"pasteLastShortcut", std::string("rightControl")}},
         "Orvel couldn't see the text arrive in the field. If it is missing, tap Right Control twice to paste it "
         "again, or copy it from History."},
        {{{"pasteLastShortcutEnabled", false}}, history},
        // The recording key holds Right Shift, so the double tap has no key.
        {{{"primaryRecordingShortcut", std::string("rightShift")}}, history},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (const auto& [key, value] : c.settings) defaults.set(key, value);
        paster->nextReport = {true, PasteReport::Landing::no, false, std::nullopt};
        launch();
        press();
        release();
        settle();
        EXPECT_EQ(stage().message, c.message);
        controller->pasteLastDictation();
        settle(1);
        EXPECT_EQ(stage().message, c.message);
        settle(10);
        for (const auto& [key, value] : c.settings) defaults.remove(key);
    }

    const testsupport::InterfaceLanguageScope interfaceLanguage;
    ASSERT_TRUE(text::InterfaceText::use("de"));
    paster->nextReport = {true, PasteReport::Landing::no, false, std::nullopt};
    launch();
    press();
    release();
    settle();
    EXPECT_EQ(
        stage().message,
        "Orvel konnte nicht sehen, dass der Text im Feld angekommen ist. Falls er fehlt, drücken Sie zweimal kurz "
        "Umschalt rechts, um ihn erneut einzufügen, oder kopieren Sie ihn aus dem Verlauf.");
}

TEST_F(DictationControllerTest, HeldNoticesJoinTheDeliveryProblemAndADeviceNoticeWinsAlone) {
    recorder->dropoutSeconds = 1.0;
    paster->nextReport = {true, PasteReport::Landing::no, false, std::nullopt};
    launch();
    press();
    release();
    settle();
    EXPECT_EQ(stage().message,
              std::string("Part of what you said didn't reach the recording, so the text may be incomplete\n") +
                  kUnseenPaste);

    settle(10);
    recorder->dropoutSeconds = 0.99;
    paster->nextReport = {true, PasteReport::Landing::yes, false, std::nullopt};
    log.clear();
    press();
    recorder->onInputDeviceFallback(7);
    release();
    settle();
    EXPECT_EQ(stage().message,
              "“USB Microphone” can't be used for dictation — recording with the system default microphone instead");
    EXPECT_EQ(deliveryLines()[0], "input device 7 could not be started, recording on the system default");
}

TEST_F(DictationControllerTest, EscapeArmsThenDiscardsWithinItsWindowOnly) {
    launch();
    press();
    controller->escapePressed();
    EXPECT_TRUE(controller->isEscapeArmed());
    settle(3);
    EXPECT_FALSE(controller->isEscapeArmed());
    controller->escapePressed();
    main.advance(runtime::Seconds(2.4));
    controller->escapePressed();
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_EQ(deliveryLines(), (std::vector<std::string>{"discard: reason=escape"}));
    EXPECT_EQ(recorder->cancelCount, 1);
    EXPECT_EQ(bias->cancels, 1);
    EXPECT_TRUE(history->rows.empty());
    EXPECT_EQ(sounds, (std::vector<std::string>{"Tink"}));

    // Escape outside a recording does nothing.
    controller->escapePressed();
    EXPECT_FALSE(controller->isEscapeArmed());
}

TEST_F(DictationControllerTest, RePastePastesTheSameTextEachTimeAndReportsAnUnseenLanding) {
    launch();
    controller->pasteLastDictation();
    EXPECT_EQ(stage().message, "Nothing to re-paste yet — no finished dictation in this session");
    settle(10);
    press();
    release();
    settle();
    log.clear();

    controller->pasteLastDictation();
    settle(1);
    paster->nextReport = {false, PasteReport::Landing::unknown, true, std::nullopt};
    controller->pasteLastDictation();
    settle(1);
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world.", "hello world.", "hello world."}));
    EXPECT_EQ(deliveryLines(), (std::vector<std::string>{"re-paste: chars=12 posted=yes landed=yes",
                                                         "re-paste: chars=12 posted=no landed=unknown"}));
    EXPECT_EQ(stage().message, kUnseenPaste);
    settle(10);
    // The paster says where the text went: its notice is the one shown.
    paster->nextReport = {true, PasteReport::Landing::no, false, "It stays on your clipboard"};
    controller->pasteLastDictation();
    settle(1);
    EXPECT_EQ(stage().message, "It stays on your clipboard");

    // Busy: nothing at all.
    settle(10);
    press();
    controller->pasteLastDictation();
    settle(1);
    EXPECT_EQ(paster->pasted.size(), 4u);
}

// Behind a locked screen no one sees a notice: the dictation's end goes idle, and what it would have
// said is shown once the screen is back, each notice of the lock's time in one.
TEST_F(DictationControllerTest, ANoticeBehindALockedScreenIsShownOnceTheScreenIsBack) {
    lockable = true;
    launch();
    press();
    release();
    settle();
    locked = true;
    paster->nextReport = {false, PasteReport::Landing::no, false, "It stays on your clipboard"};
    press();
    release();
    settle();
    paster->nextReport = {false, PasteReport::Landing::unknown, false, std::nullopt};
    controller->pasteLastDictation();
    settle(1);
    controller->pasteLastDictation();  // the same notice again is not said twice
    settle(1);
    EXPECT_TRUE(stage().is(Kind::idle)) << stage().message;
    ASSERT_EQ(onUnlock.size(), 1u);
    locked = false;
    onUnlock[0]();
    EXPECT_EQ(stage().message, std::string("It stays on your clipboard\n") + kUnseenPaste);
    settle(10);
    EXPECT_TRUE(stage().is(Kind::idle));
}

TEST_F(DictationControllerTest, RetranscribePutsThePolishedResultOnTheClipboardOnly) {
    launch();
    controller->retryLastDictation();
    EXPECT_EQ(stage().message, "No retained recording to retranscribe yet");
    settle(10);
    press();
    release();
    settle();
    auto rowsBefore = history->rows.size();

    engine->replies.push_back(std::string("  second try \n"));
    controller->retryLastDictation();
    controller->retryLastDictation();  // one at a time
    EXPECT_TRUE(controller->isRetrying());
    settle(5);
    EXPECT_EQ(clipboard->copies, (std::vector<std::string>{"second try."}));
    EXPECT_EQ(stage().message, "Retranscribed — the result is in your clipboard");
    EXPECT_EQ(engine->calls.back().prompt, "press snapshot");
    EXPECT_EQ(history->rows.size(), rowsBefore);
    EXPECT_EQ(controller->lastDictation()->deliveredText, "hello world.");

    struct Case {
        std::function<void()> arrange;
        std::string message;
    };
    std::vector<Case> failures = {
        {[&] { fileExists = false; }, "The retained recording could not be read"},
        {[&] { engine->replies.push_back(engineclient::EngineFailure::notRunning()); },
         "The engine isn't answering — quit and reopen Orvel"},
        {[&] { engine->replies.push_back(std::string(" \n ")); }, "The retranscription came back empty"},
        {[&] { clipboard->succeeds = false; }, "Could not copy the retranscription to the clipboard"},
    };
    for (auto& c : failures) {
        settle(10);
        fileExists = true;
        c.arrange();
        controller->retryLastDictation();
        settle(5);
        EXPECT_EQ(stage().message, c.message);
        EXPECT_FALSE(controller->isRetrying());
    }
}

TEST_F(DictationControllerTest, RetranscriptionFinishingDuringARecordingIsOnlyLogged) {
    launch();
    press();
    release();
    settle();
    settle(10);
    engine->decodeSeconds = 3;
    controller->retryLastDictation();
    main.runUntilIdle();
    press();
    settle(5);
    EXPECT_TRUE(stage().is(Kind::listening));
    EXPECT_EQ(clipboard->copies.size(), 1u);
}

TEST_F(DictationControllerTest, PressIsIgnoredWhileTheMicrophoneStartIsPendingOrTheStageIsBusy) {
    launch();
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_TRUE(stage().is(Kind::starting));
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_EQ(recorder->startCount, 1);
    // Released before the first audio: back to idle without a cue.
    release();
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_EQ(deliveryLines(), (std::vector<std::string>{"released before the microphone started"}));
    EXPECT_TRUE(sounds.empty());

    // A late second tap while the first transcribes starts the next recording, which its release
    // before the microphone drops; the first still files.
    press();
    release();
    EXPECT_TRUE(stage().is(Kind::transcribing));
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_EQ(recorder->startCount, 3);
    release();
    settle();
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
}

// Once the text is posted, what is left of the dictation (the landing check, the "Polishing…" dwell,
// the finishing pause) needs no microphone: a press then records at once, the earlier dictation
// still files, and its end never sets the new recording's stage to idle.
TEST_F(DictationControllerTest, APressOnceTheTextIsPostedRecordsWhileTheEarlierDictationFinishes) {
    // The paste is posted 1.2 s after the release (1 s decode, 0.2 s polish); its landing check
    // answers 0.6 s later, then the finishing pause.
    for (double afterPosted : {0.0, 0.2, 0.4, 0.7}) {
        SCOPED_TRACE(afterPosted);
        history->rows.clear();
        paster->pasted.clear();
        launch();
        press();
        release();
        main.advance(runtime::Seconds(1.2 + afterPosted));
        ASSERT_EQ(paster->pasted.size(), 1u);
        paster->pasted.clear();
        press();
        EXPECT_EQ(recorder->startCount, 2);
        EXPECT_TRUE(stage().is(Kind::listening));
        settle(3);
        // The first dictation filed while the second records, which its end left alone.
        EXPECT_TRUE(stage().is(Kind::listening));
        ASSERT_EQ(history->rows.size(), 1u);
        EXPECT_EQ(controller->destination(), RecordingDestination::cursor);
        release();
        settle();
        EXPECT_TRUE(stage().is(Kind::idle));
        EXPECT_EQ(history->rows.size(), 2u);
        EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
        recorder->startCount = 0;
    }
}

// While a stream's end still decides what is typed, a press cannot record: held, it waits and records
// as soon as the text is in; let go meanwhile, or with a key that cannot be held (a command), it is
// dropped, the delivery log says which, and the indicator says so once the last text is in.
TEST_F(DictationControllerTest, APressBeforeTheTextIsPostedWaitsWhileItsKeyIsHeld) {
    const std::string kNothingRecorded =
        "Your press came before the last dictation's text was in, so nothing was recorded — press again";
    bool held = true;
    hotkey->witness = HotkeySource::Witness([&held]() -> std::optional<bool> { return held; });
    launch(true, true);
    press();
    release();
    EXPECT_TRUE(stage().is(Kind::transcribing));
    controller->beginRecording(RecordingDestination::cursor);
    main.runUntilIdle();
    EXPECT_EQ(recorder->startCount, 1);
    EXPECT_EQ(deliveryLines().back(),
              "press waits: the last dictation is still transcribing, its text not yet in — the recording starts "
              "then if the key is still held");
    // The stream typed nothing: its recording goes the whole-file road after it (0.4 s, 1 s, 0.2 s).
    main.advance(runtime::Seconds(1.7));
    EXPECT_EQ(recorder->startCount, 2);
    if (recorder->onCaptureBegan) recorder->onCaptureBegan();
    main.runUntilIdle();
    EXPECT_TRUE(stage().is(Kind::listening));
    release();
    settle();
    EXPECT_EQ(history->rows.size(), 2u);

    // Let go before the text was in: the release drops the waiting press.
    log.clear();
    press();
    release();
    controller->beginRecording(RecordingDestination::cursor);
    release();
    settle();
    EXPECT_EQ(recorder->startCount, 3);
    EXPECT_EQ(stage(), DictationController::Stage::problem(kNothingRecorded));
    EXPECT_NE(
        std::find(log.begin(), log.end(), "press dropped: the key was let go before the last dictation's text was in"),
        log.end());

    // The key reads as let go though no release came: nothing records either.
    log.clear();
    press();
    release();
    controller->beginRecording(RecordingDestination::cursor);
    held = false;
    settle();
    EXPECT_EQ(recorder->startCount, 4);
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_NE(
        std::find(log.begin(), log.end(), "press dropped: the key was let go before the last dictation's text was in"),
        log.end());

    // No held key to wait for: refused, and said so.
    log.clear();
    held = true;
    press();
    release();
    controller->beginRecording(RecordingDestination::cursor, false);
    controller->beginRecording(RecordingDestination::cursor, false);
    settle();
    EXPECT_EQ(stage(), DictationController::Stage::problem(kNothingRecorded)) << "said once for two presses";
    EXPECT_EQ(recorder->startCount, 5);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "press refused: the last dictation is still transcribing, its text not yet in"),
              log.end());
    EXPECT_EQ(history->rows.size(), 5u);
}

// Once the recording has gone to the engine, the rest of the dictation needs no microphone: a press
// while it transcribes or polishes (slowly) records at once, the earlier dictation files without
// touching the new recording's stage, and a release before the earlier text is in holds the new
// dictation until it is, so the texts land in the order they were said.
TEST_F(DictationControllerTest, APressWhileTheLastDictationTranscribesOrPolishesRecordsAtOnce) {
    struct Case {
        const char* name;
        double pressAfter;     // seconds after the first release
        double secondHeldFor;  // how long the second key is held
    };
    polisher->polishSeconds = 3;
    for (const Case& c : {Case{"transcribing, released after the first lands", 0.5, 6},
                          Case{"polishing, released after the first lands", 1.5, 5},
                          Case{"transcribing, released while the first polishes", 0.5, 1},
                          Case{"polishing, released while the first polishes", 1.5, 0.5}}) {
        SCOPED_TRACE(c.name);
        history->rows.clear();
        paster->pasted.clear();
        recorder->startCount = 0;
        engine->replies = {std::string("first words"), std::string("second words")};
        launch();
        press();
        release();
        main.advance(runtime::Seconds(c.pressAfter));
        ASSERT_FALSE(stage().is(Kind::idle));
        press();
        EXPECT_EQ(recorder->startCount, 2);
        EXPECT_TRUE(stage().is(Kind::listening));
        main.advance(runtime::Seconds(c.secondHeldFor));
        // The first dictation's end left the running recording alone.
        EXPECT_TRUE(stage().is(Kind::listening));
        EXPECT_EQ(controller->destination(), RecordingDestination::cursor);
        release();
        settle(12);
        EXPECT_TRUE(stage().is(Kind::idle));
        EXPECT_EQ(paster->pasted, (std::vector<std::string>{"first words.", "second words."}));
        ASSERT_EQ(history->rows.size(), 2u);
        EXPECT_EQ(history->rows[0].text, "first words");
        EXPECT_EQ(history->rows[1].text, "second words");
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& line) {
                                    return line.rfind("press: the last dictation is still ", 0) == 0;
                                }),
                  1);
    }
}

// The earlier dictation fails at the engine while the next recording runs: the recording goes on,
// and the failure is shown when the next dictation ends, beside its text.
TEST_F(DictationControllerTest, AnEarlierDictationsFailureWaitsForTheNextOnesEnd) {
    engine->replies.push_back(engineclient::EngineFailure::notRunning());
    engine->replies.push_back(std::string("second words"));
    launch();
    press();
    release();
    main.advance(runtime::Seconds(0.5));
    press();
    settle(3);
    EXPECT_TRUE(stage().is(Kind::listening));
    release();
    settle();
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"second words."}));
    EXPECT_TRUE(stage().is(Kind::problem));
    EXPECT_EQ(history->rows.size(), 1u);
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& line) {
                               return line.rfind("notice held for the end of the next dictation: ", 0) == 0;
                           }),
              log.end());
}

// The earlier dictation's paste not seen in the field while the next recording runs: the new stage
// stands, and the notice is shown when the next dictation ends.
TEST_F(DictationControllerTest, TheEarlierDictationsNoticeWaitsForTheNextOnesEnd) {
    paster->nextReport = {true, PasteReport::Landing::no, false, std::nullopt};
    launch();
    press();
    release();
    main.advance(runtime::Seconds(1.3));
    paster->nextReport = {true, PasteReport::Landing::yes, false, std::nullopt};
    press();
    settle(3);
    EXPECT_TRUE(stage().is(Kind::listening));
    release();
    settle();
    EXPECT_EQ(stage(), DictationController::Stage::problem(kUnseenPaste));
    EXPECT_EQ(history->rows.size(), 2u);
}

// A press without a microphone to record from shows why instead of a recording that hears nothing.
TEST_F(DictationControllerTest, APressRecordsOnlyWithAMicrophone) {
    launch();
    microphone = MicrophonePermissionStatus::notDetermined;
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_EQ(recorder->accessRequests, 1);
    EXPECT_EQ(stage().message, "Orvel is still asking the sound server for a microphone — try again in a moment");
    EXPECT_EQ(recorder->startCount, 0);

    microphone = MicrophonePermissionStatus::denied;
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_TRUE(stage().is(Kind::problem));
    EXPECT_EQ(stage().message, "No microphone — connect one or choose an input in the sound settings, then try again");
    EXPECT_EQ(recorder->startCount, 0);
    settle(20);
    EXPECT_TRUE(stage().is(Kind::problem));

    microphone = MicrophonePermissionStatus::authorized;  // one was plugged in
    press();
    EXPECT_TRUE(stage().is(Kind::listening));
}

TEST_F(DictationControllerTest, StartFailureShowsTheHiccupForTenSecondsOrThePermissionSentence) {
    launch();
    controller->beginRecording(RecordingDestination::cursor);
    recorder->onStartFailure(audio::CaptureCouldNotStart(std::string("USB Mic"), audio::AudioError{}));
    EXPECT_TRUE(stage().is(Kind::problem));
    EXPECT_FALSE(controller->capturePending());
    settle(10);
    EXPECT_TRUE(stage().is(Kind::idle));

    controller->beginRecording(RecordingDestination::cursor);
    microphone = MicrophonePermissionStatus::denied;  // the input source went away while starting
    recorder->onStartFailure(audio::CaptureCouldNotStart(std::nullopt, audio::AudioError{}));
    EXPECT_EQ(stage().message, "No microphone — connect one or choose an input in the sound settings, then try again");
    settle(20);
    EXPECT_TRUE(stage().is(Kind::problem));
}

TEST_F(DictationControllerTest, DeviceLossSwitchesOrSalvagesTheRecording) {
    launch();
    press();
    notifications.post("audioDeviceSwitchRequired", {{"newDeviceID", "7"}});
    main.runUntilIdle();
    EXPECT_TRUE(stage().is(Kind::listening));
    EXPECT_EQ(recorder->switchedTo, (std::vector<audio::AudioDeviceID>{7}));
    release();
    settle();
    EXPECT_EQ(stage().message, "Switched to: USB Microphone");

    settle(10);
    press();
    notifications.post("toggleRecorderPanel");
    main.runUntilIdle();
    settle();
    EXPECT_EQ(history->rows.size(), 2u);  // what was said before is delivered
    EXPECT_EQ(stage().message, "The microphone went away — the recording stopped there.");
}

TEST_F(DictationControllerTest, FeedbackNoteGoesToTheInboxAndIsNeverPasted) {
    launch(true, true);
    press(RecordingDestination::feedbackInbox);
    EXPECT_EQ(live->prepares, 0);
    release();
    settle();
    EXPECT_EQ(inbox->notes, (std::vector<std::string>{"hello world"}));
    EXPECT_TRUE(paster->pasted.empty());
    EXPECT_EQ(deliveryLines(),
              (std::vector<std::string>{
                  "final delivery: destination=feedback-inbox chars=11 paste=none (raw note by design)"}));
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_TRUE(timings->recorded.empty());
    EXPECT_TRUE(localCompute->finished.empty());

    inbox->succeeds = false;
    press(RecordingDestination::feedbackInbox);
    release();
    settle();
    EXPECT_EQ(stage().message, "That note could not be saved to the feedback inbox");
}

// The report's question is answered later, without a loop of its own; a copy that then fails does
// not replace the stage of a dictation the user started meanwhile, and is shown over an idle one.
class DeferredFeedbackReport final : public FeedbackReportDelivering {
public:
    void deliver(const std::string& note, const std::optional<FeedbackDictationPart>&,
                 std::function<void(bool)> done) override {
        notes.push_back(note);
        pending = std::move(done);
    }
    std::vector<std::string> notes;
    std::function<void(bool)> pending;
};

TEST_F(DictationControllerTest, AFeedbackReportAnsweredLaterNeverOverwritesANewRecording) {
    auto report = std::make_shared<DeferredFeedbackReport>();
    collaborators.feedbackReport = report;
    launch(true, true);
    press(RecordingDestination::feedbackInbox);
    release();
    settle();
    ASSERT_EQ(report->notes, (std::vector<std::string>{"hello world"}));
    ASSERT_TRUE(report->pending);
    EXPECT_TRUE(stage().is(Kind::idle)) << "the question does not hold the controller";

    press();
    ASSERT_TRUE(stage().is(Kind::listening));
    std::exchange(report->pending, nullptr)(false);
    main.runUntilIdle();
    EXPECT_TRUE(stage().is(Kind::listening)) << stage().description();
    release();
    settle();

    press(RecordingDestination::feedbackInbox);
    release();
    settle();
    ASSERT_TRUE(report->pending);
    std::exchange(report->pending, nullptr)(false);
    main.runUntilIdle();
    EXPECT_EQ(stage().message, "The note was saved, but the report could not be copied");
}

// No microphone at launch: plugging one in clears the problem without a key press; any other
// problem stays for the user.
TEST_F(DictationControllerTest, AMicrophonePluggedInClearsTheNoMicrophoneProblem) {
    microphone = MicrophonePermissionStatus::denied;
    launch();
    ASSERT_TRUE(stage().is(Kind::problem));
    notifications.post(runtime::notifications::kAudioDeviceChanged);  // another device, still no source
    main.runUntilIdle();
    EXPECT_TRUE(stage().is(Kind::problem));
    microphone = MicrophonePermissionStatus::authorized;
    notifications.post(runtime::notifications::kAudioDeviceChanged);
    main.runUntilIdle();
    EXPECT_TRUE(stage().is(Kind::idle)) << stage().description();

    build();  // a problem the device list cannot fix
    controller->start();
    engine->answerAvailability(false);
    main.runUntilIdle();
    ASSERT_TRUE(stage().is(Kind::problem));
    const std::string shown = stage().message;
    notifications.post(runtime::notifications::kAudioDeviceChanged);
    main.runUntilIdle();
    EXPECT_EQ(stage().message, shown);
}

TEST_F(DictationControllerTest, StreamedDictationFilesTheDeliveredTextAndHoldsPolishingUntilItSettles) {
    live->nextOutcome = {"Hello there.", "hello there", std::nullopt, 2, false, false, {}, {}, {}, {}};
    live->finishPolishWillBePending = true;
    launch(true, true);
    press();
    EXPECT_EQ(live->preparedPrompt, "fresh words");
    release();
    settle(5);
    EXPECT_TRUE(stage().is(Kind::polishing));
    EXPECT_TRUE(controller->finishPolishHoldsPill());
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].text, "hello there");
    EXPECT_EQ(history->rows[0].enhancedText, "Hello there.");
    EXPECT_EQ(history->rows[0].dynamicContext, "fresh words");
    EXPECT_EQ(deliveryLines()[0], "final delivery: streamed deliveredChars=12 chunks=2 unverified=no problem=none");
    EXPECT_TRUE(engine->calls.empty());

    live->settle(std::string("Hello there!"));
    settle(1);
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_EQ(history->rows[0].finalDeliveredText, "Hello there!");
    EXPECT_EQ(controller->lastDeliveredText(), "Hello there!");
    EXPECT_EQ(deliveryLines().back(), "dictation timing: path=streaming transcribeMs=400 polishMs=4600 audioMs=none");
    EXPECT_EQ(localCompute->finished, (std::vector<std::pair<std::string, double>>{{"streaming", 5.0}}));
}

// Nothing typed: the recording goes whole, naming the stream that heard it, and what the user waited
// for (the timing line, the row, the timing store) runs from the release, through the live finish
// and the engine's answer; the delivery log says how the engine came by the text.
TEST_F(DictationControllerTest, StreamedDictationThatDeliveredNothingGoesTheWholeFileRoad) {
    struct Case {
        const char* what;
        std::optional<std::string> stream;
        std::string streamFinal;
        std::optional<std::string> line;
    } cases[] = {
        {"answered from the stream's final", "0123456789abcdef", "answered",
         "whole-file road: stream 01234567 answered from its final"},
        {"decoded", "0123456789abcdef", "decoded: its stream's end did not come within 2 s",
         "whole-file road: stream 01234567 decoded: its stream's end did not come within 2 s"},
        {"no stream opened", std::nullopt, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine = std::make_shared<FakeEngine>(main);
        live = std::make_shared<FakeLiveDelivery>(main);
        history = std::make_shared<FakeHistory>();
        timings = std::make_shared<FakeTimings>();
        paster = std::make_shared<FakePaster>(main);
        live->nextOutcome = {};
        live->nextOutcome.streamSession = c.stream;
        engine->streamFinal = c.streamFinal;
        launch(true, true);
        press();
        release();
        settle();
        EXPECT_EQ(live->finishes, 1);
        ASSERT_EQ(engine->calls.size(), 1u);
        EXPECT_EQ(engine->calls[0].streamSession, c.stream);
        const auto lines = deliveryLines();
        EXPECT_EQ(std::find(lines.begin(), lines.end(), c.line.value_or("-")) != lines.end(), c.line.has_value());
        // The live finish (0.4 s) and the request (1 s), from the release.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "dictation timing: path=wholeFile transcribeMs=1400 polishMs=200 audioMs=5000"),
                  lines.end());
        ASSERT_EQ(history->rows.size(), 1u);
        EXPECT_DOUBLE_EQ(*history->rows[0].transcriptionDuration, 1.4);
        ASSERT_EQ(timings->recorded.size(), 1u);
        EXPECT_DOUBLE_EQ(timings->recorded[0].transcribeSeconds, 1.4);
        EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
        EXPECT_TRUE(stage().is(Kind::idle));
    }
}

// A stream that may miss words leaves its partial text in the field, but the notice sends the user
// to History: the row holds a transcription of the whole recording (or, when that fails too, the
// streamed text, so nothing is lost).
TEST_F(DictationControllerTest, IncompleteStreamFilesTheRowFromTheWholeRecording) {
    live->nextOutcome = {"First part.",
                         "first part",
                         std::string("The end of that dictation didn't reach"),
                         1,
                         false,
                         true,
                         {},
                         {},
                         {},
                         {}};
    launch(true, true);
    press();
    release();
    settle(5);
    ASSERT_EQ(engine->calls.size(), 1u);
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].text, "hello world");
    EXPECT_TRUE(paster->pasted.empty());  // the field is not typed into a second time
}

TEST_F(DictationControllerTest, IncompleteStreamKeepsTheStreamedRowWhenTheWholeRecordingFailsToo) {
    live->nextOutcome = {"First part.",
                         "first part",
                         std::string("The end of that dictation didn't reach"),
                         1,
                         false,
                         true,
                         {},
                         {},
                         {},
                         {}};
    engine->replies.push_back(AsyncTranscriptionEngine::TranscriptResult(engineclient::EngineFailure::notRunning()));
    launch(true, true);
    press();
    release();
    settle(5);
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].text, "first part");
    EXPECT_EQ(history->rows[0].enhancedText, "First part.");
}

// The engine stopped twice under a whole-file dictation: the notice says so in plain words, the
// staged recording stays for the next launch, and "Retranscribe Last Recording" reaches it now.
TEST_F(DictationControllerTest, ADictationTheEngineNeverTranscribedIsOfferedForRetranscription) {
    engine->replies.push_back(AsyncTranscriptionEngine::TranscriptResult(
        engineclient::EngineFailure::engineStopped("Server returned nothing (no headers, no data)")));
    launch();
    press();
    release();
    settle(2);
    EXPECT_EQ(stage(), DictationController::Stage::problem(engineclient::kEngineStoppedText));
    EXPECT_EQ(stage().message.find("Server returned nothing"), std::string::npos);
    EXPECT_TRUE(deleted.empty());  // the staged copy is kept
    ASSERT_TRUE(controller->lastDictation());
    EXPECT_EQ(controller->lastDictation()->audioURL, std::filesystem::path("/data/Recordings/Unfinished/staged-1.wav"));
    EXPECT_TRUE(paster->pasted.empty());

    settle(10);
    controller->pasteLastDictation();  // no text to paste: nothing is typed
    main.runUntilIdle();
    EXPECT_TRUE(paster->pasted.empty());
    controller->retryLastDictation();
    main.runUntilIdle();
    settle(2);
    EXPECT_EQ(engine->calls.size(), 2u);
    EXPECT_EQ(clipboard->copies, (std::vector<std::string>{"hello world."}));
}

// The capture lost its sound before the release: the text it heard is delivered and filed, and
// the pill names the cut instead of passing it for the whole dictation.
TEST_F(DictationControllerTest, ACaptureCutShortIsDeliveredAndNamed) {
    recorder->endedBeforeStop = 2.1;
    launch();
    press();
    release();
    settle();
    EXPECT_EQ(paster->pasted, (std::vector<std::string>{"hello world."}));
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_TRUE(history->rows[0].captureEndedEarly) << "the row says the capture ended before the release";
    EXPECT_EQ(stage(), DictationController::Stage::problem(
                           "The microphone stopped sending sound before you let go — the text is what it heard until "
                           "then"));

    recorder->endedBeforeStop.reset();
    press();
    release();
    settle();
    ASSERT_EQ(history->rows.size(), 2u);
    EXPECT_FALSE(history->rows[1].captureEndedEarly);
}

// The engine gave the stream to another start after some text was typed: the whole recording is
// transcribed, handed to the delivery to type what follows, and the row is filed from what it gave.
TEST_F(DictationControllerTest, AStreamTakenMidDictationIsFinishedFromTheWholeRecording) {
    std::vector<std::optional<std::string>> handed;
    live->nextOutcome = {};
    live->nextOutcome.deliveredText = "Hello";
    live->nextOutcome.finishFromWholeRecording = [&handed](std::optional<std::string> whole,
                                                           std::function<void(LiveDeliveryOutcome)> done) {
        handed.push_back(whole);
        LiveDeliveryOutcome finished;
        finished.deliveredText = "Hello world.";
        finished.rawText = "hello world";
        done(finished);
    };
    launch(true, true);
    press();
    release();
    settle(5);
    ASSERT_EQ(engine->calls.size(), 1u);
    EXPECT_EQ(handed, (std::vector<std::optional<std::string>>{std::string("hello world")}));
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].text, "hello world");
    EXPECT_EQ(history->rows[0].enhancedText, "Hello world.");
    EXPECT_TRUE(paster->pasted.empty()) << "the delivery types the rest, not the whole-file paste";
}

TEST_F(DictationControllerTest, PolishingStaysHalfASecondUnlessSkipped) {
    polisher->polishSeconds = 0;
    paster->landingWait = 0.1;
    launch();
    press();
    release();
    main.advance(runtime::Seconds(1.0));  // decode done, polishing begins and ends at once
    EXPECT_TRUE(stage().is(Kind::polishing));
    main.advance(runtime::Seconds(0.5 + 0.149));  // 0.5 s of dwell, then most of the finishing pause
    EXPECT_TRUE(stage().is(Kind::polishing));
    main.advance(runtime::Seconds(0.002));
    EXPECT_TRUE(stage().is(Kind::idle));

    // Skipped: only the finishing pause.
    polisher->make = [](const std::string& text) { return PolishOutcome::skipped(text); };
    press();
    release();
    main.advance(runtime::Seconds(1.0 + 0.1 + 0.149));
    EXPECT_TRUE(stage().is(Kind::polishing));
    main.advance(runtime::Seconds(0.002));
    EXPECT_TRUE(stage().is(Kind::idle));
    EXPECT_EQ(history->rows.back().enhancementDuration, std::nullopt);
}

TEST_F(DictationControllerTest, TransientProblemReplacedByAnotherIsNotClearedByTheFirstTimer) {
    launch();
    controller->pasteLastDictation();
    main.advance(runtime::Seconds(5));
    controller->retryLastDictation();
    main.advance(runtime::Seconds(6));
    EXPECT_EQ(stage().message, "No retained recording to retranscribe yet");
    main.advance(runtime::Seconds(4));
    EXPECT_TRUE(stage().is(Kind::idle));
}

}  // namespace
}  // namespace orvel::dictation
