// The two learning logs on real files: the line format, the cap and its trim, the creation rules and
// the counting readers; and the punctuation-only edit detection.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/learning/dictation_edit_observer.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/punctuation_edit_log.h"
#include "app/runtime/logger.h"
#include "app/learning/tests/temp_dir.h"
#include "app/text/unicode_text.h"
#include "testsupport/small_disk.h"
#include "testsupport/log_capture.h"

namespace orvel::learning {
namespace {

namespace fs = std::filesystem;
using Candidate = LearnerDiagnosticsLog::Entry::Candidate;

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

LearnerDiagnosticsLog::Entry entryWith(std::vector<Candidate> candidates) {
    LearnerDiagnosticsLog::Entry entry;
    entry.at = "2026-12-16T09:00:00Z";
    entry.app = "Editor";
    entry.pastedChars = 10;
    entry.editedChars = 11;
    entry.candidates = std::move(candidates);
    return entry;
}

void append(const fs::path& file, const LearnerDiagnosticsLog::Entry& entry) {
    LearnerDiagnosticsLog::appendLine(entry.toJson(), file, LearnerDiagnosticsLog::kMaxBytes);
}

TEST(LearnerDiagnosticsLog, FirstAppendCreatesAPrivateFolderAndOneLineFile) {
    TempDir dir;
    const fs::path file = dir.path() / "nested" / "learning-gates.jsonl";
    append(file, entryWith({{"too-distant", "a/b", "c", true, std::nullopt, std::nullopt}}));
    const std::string text = slurp(file);
    EXPECT_EQ(text, R"({"at":"2026-12-16T09:00:00Z","app":"Editor","pastedChars":10,"editedChars":11,"sampled":false,)"
                    R"("candidates":[{"gate":"too-distant","from":"a/b","to":"c","interior":true}]})"
                    "\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LearnerDiagnosticsLog, EntryOfAReportCarriesGatesMeasurementsAndTheBlock) {
    LearnerReport report;
    report.candidates = {{"在", "再", true, 1.0, LearnerVerdict::of(LearnerVerdict::Kind::correctedTooShort, 1)}};
    const auto entry = LearnerDiagnosticsLog::Entry::of(report, "gedit", "我在家", "我再家!", true, {});
    EXPECT_EQ(entry.pastedChars, 3);
    EXPECT_EQ(entry.editedChars, 4);
    EXPECT_TRUE(entry.sampled);
    EXPECT_FALSE(entry.blocked);
    EXPECT_EQ(entry.candidates, (std::vector<Candidate>{{"corrected-too-short", "在", "再", true, 1.0, "chars=1"}}));
    const auto blocked = LearnerDiagnosticsLog::Entry::of({LearnerBlock::fieldEmpty, {}}, "gedit", "a", "", false, {});
    EXPECT_EQ(blocked.blocked, "field-empty");
    const auto back = LearnerDiagnosticsLog::Entry::fromJson(entry.toJson().dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, entry);
}

// What the user typed inside a dictation stays out of the log where nothing reads it back.
TEST(LearnerDiagnosticsLog, StretchesNothingReadsBackKeepTheirLengthsNotTheirText) {
    LearnerReport report;
    report.candidates = {
        {"", "4711", true, std::nullopt, LearnerVerdict::of(LearnerVerdict::Kind::oneSideEmpty)},
        {"the door", "code is 2 5 8 0", true, 0.9, LearnerVerdict::of(LearnerVerdict::Kind::spanTooLong, 2, 5)},
        {"cooper", "Kubernetes", true, 0.5, LearnerVerdict::of(LearnerVerdict::Kind::tooDistant)}};
    const auto entry = LearnerDiagnosticsLog::Entry::of(report, "gedit", "a", "b", false, {});
    const std::string line = entry.toJson().dump();
    for (const char* secret : {"4711", "2 5 8 0", "door"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    ASSERT_EQ(entry.candidates.size(), 3u);
    EXPECT_EQ(entry.candidates[0].fromChars, 0);
    EXPECT_EQ(entry.candidates[0].toChars, 4);
    EXPECT_EQ(entry.candidates[1].fromChars, 8);
    EXPECT_EQ(entry.candidates[1].toChars, 15);
    EXPECT_EQ(entry.candidates[2].from, "cooper") << "a pair read back across deliveries keeps its text";
    EXPECT_FALSE(entry.candidates[2].fromChars);
    const auto back = LearnerDiagnosticsLog::Entry::fromJson(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, entry);
}

TEST(LearnerDiagnosticsLog, TrimsOnlyPastTheCapAndKeepsWholeNewestLines) {
    TempDir dir;
    const fs::path file = dir.path() / "log.jsonl";
    const std::int64_t cap = LearnerDiagnosticsLog::kMaxBytes;
    // Lines of 1,024 bytes each; exactly the cap.
    const std::string line = std::string(1023, 'x') + "\n";
    {
        std::ofstream out(file, std::ios::binary);
        for (std::int64_t k = 0; k < cap / 1024; ++k) out << line;
    }
    LearnerDiagnosticsLog::trimIfNeeded(file, cap);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(file)), cap);

    // One byte over: cut to the whole lines of the newest half.
    { std::ofstream(file, std::ios::binary | std::ios::app) << "y"; }
    LearnerDiagnosticsLog::trimIfNeeded(file, cap);
    const std::string kept = slurp(file);
    EXPECT_LE(static_cast<std::int64_t>(kept.size()), cap / 2);
    EXPECT_EQ(kept.front(), 'x');
    EXPECT_EQ(kept.back(), 'y');
    EXPECT_EQ(kept.size() % 1024, 1u);

    // An append that takes the file over the cap trims it too.
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (std::int64_t k = 0; k < cap / 1024; ++k) out << line;
    }
    append(file, entryWith({}));
    const std::string afterAppend = slurp(file);
    EXPECT_LE(static_cast<std::int64_t>(afterAppend.size()), cap / 2);
    EXPECT_NE(afterAppend.find("\"app\":\"Editor\""), std::string::npos);
}

TEST(LearnerDiagnosticsLog, ALastHalfWithoutLineFeedIsNotTrimmed) {
    TempDir dir;
    const fs::path file = dir.path() / "log.jsonl";
    { std::ofstream(file, std::ios::binary) << std::string(3000, 'z'); }
    LearnerDiagnosticsLog::trimIfNeeded(file, 2000);
    EXPECT_EQ(fs::file_size(file), 3000u);
}

TEST(LearnerDiagnosticsLog, AnExistingLogThatCannotBeOpenedIsLeftAloneAndTheFailureLogged) {
    TempDir dir;
    testsupport::LogCapture logs;
    // A folder where the file should be cannot be opened for writing, even by root.
    const fs::path folder = dir.path() / "log.jsonl";
    fs::create_directories(folder / "inside");
    append(folder, entryWith({}));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    if (::geteuid() != 0) {
        const fs::path file = dir.path() / "readonly.jsonl";
        { std::ofstream(file, std::ios::binary) << "{\"earlier\":1}\n"; }
        ::chmod(file.c_str(), 0400);
        append(file, entryWith({}));
        ::chmod(file.c_str(), 0600);
        EXPECT_EQ(slurp(file), "{\"earlier\":1}\n");
    }
    const auto logged = logs.lines();
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(text::startsWith(logged.front(), "learning: could not append gate diagnostics: ")) << logged.front();
    EXPECT_EQ(
        std::count_if(fs::directory_iterator(dir.path()), fs::directory_iterator(), [](const auto&) { return true; }),
        ::geteuid() != 0 ? 2 : 1);
}

// A line that does not fit on a full disk is cut back, so the log keeps whole lines only and the next
// line, once there is room, is read as its own.
TEST(LearnerDiagnosticsLog, AnAppendThatDoesNotFitIsCutBackToTheLastWholeLine) {
    TempDir dir;
    testsupport::SmallDisk disk(dir.path() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const fs::path file = disk.folder() / "learning-gates.jsonl";
    append(file, entryWith({{"too-distant", "a", "b", true, std::nullopt, std::nullopt}}));
    const std::string before = slurp(file);
    disk.fill(4096);
    std::vector<LearnerDiagnosticsLog::Entry::Candidate> many;
    for (int i = 0; i < 300; ++i) many.push_back({"too-distant", "from" + std::to_string(i), "to", true, 0.5, {}});
    append(file, entryWith(many));
    EXPECT_EQ(slurp(file), before);
    disk.free();
    append(file, entryWith({{"too-distant", "d", "e", true, std::nullopt, std::nullopt}}));
    const auto entries = LearnerDiagnosticsLog::entries(slurp(file));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].candidates.at(0).from, "d");
}

// A half line an earlier build left is closed before the next line, which reads as its own.
TEST(LearnerDiagnosticsLog, ALineIsNeverGluedOntoAHalfOne) {
    TempDir dir;
    const fs::path file = dir.path() / "learning-gates.jsonl";
    { std::ofstream(file, std::ios::binary) << "{\"at\":\"2026-12-16T09:0"; }
    append(file, entryWith({{"too-distant", "d", "e", true, std::nullopt, std::nullopt}}));
    const auto entries = LearnerDiagnosticsLog::entries(slurp(file));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].candidates.at(0).from, "d");
}

TEST(LearnerDiagnosticsLog, CountingReaders) {
    TempDir dir;
    const fs::path file = dir.path() / "log.jsonl";
    EXPECT_EQ(LearnerDiagnosticsLog::priorTooDistantRejections("a", "b", file), 0);  // no file
    append(file, entryWith({{"too-distant", "Cooper Netties", "kubernetes", true, 0.5, std::nullopt},
                            {"too-distant", "cooper netties", "Kubernetes", false, 0.5, std::nullopt},
                            {"accepted-taught-homophone", "在", "再", true, 1.0, "corrections=3"},
                            {"corrected-too-short", "在", "再", true, 1.0, "chars=1"},
                            {"corrected-too-short", "jonas", "Jona", true, 0.2, "chars=1"}}));
    {
        std::ofstream(file, std::ios::app)
            << "not "
               "json\n\n{\"at\":\"x\",\"pastedChars\":1,\"editedChars\":1,\"sampled\":false,\"candidates\":[{\"gate\":"
               "\"too-distant\",\"from\":\"cooper netties\",\"to\":\"Kubernetes\",\"interior\":true}]}\n";
    }
    append(file, entryWith({{"accepted", "在", "再", false, 1.0, std::nullopt},
                            {"chinese-trigger-too-common", "在", "再", true, 1.0, "dictations=4"}}));
    // Extra keys are fine; a line without "app" is skipped.
    {
        std::ofstream(file, std::ios::app)
            << R"({"at":"x","app":"y","pastedChars":1,"editedChars":1,"sampled":false,"extra":true,)"
               R"("candidates":[{"gate":"too-distant","from":"cooper netties","to":"kubernetes","interior":true}]})"
            << "\n";
    }

    EXPECT_EQ(LearnerDiagnosticsLog::priorTooDistantRejections("cooper netties", "Kubernetes", file), 2);
    EXPECT_EQ(LearnerDiagnosticsLog::priorAcceptedCorrections("在", "再", file), 2);
    EXPECT_EQ(LearnerDiagnosticsLog::priorCommonTriggerRefusals("在", "再", file), 2);
    EXPECT_EQ(LearnerDiagnosticsLog::priorCommonTriggerRefusals("Jonas", "Jona", file), 0);  // exact comparison
    EXPECT_EQ(LearnerDiagnosticsLog::priorCommonTriggerRefusals("jonas", "Jona", file), 1);

    const fs::path empty = dir.path() / "empty.jsonl";
    { std::ofstream(empty) << ""; }
    EXPECT_EQ(LearnerDiagnosticsLog::priorAcceptedCorrections("在", "再", empty), 0);
}

TEST(LearnerDiagnosticsLog, TimestampIsInternetDateTimeWithTheZone) {
    const auto stamp = LearnerDiagnosticsLog::timestamp(std::chrono::system_clock::from_time_t(0));
    EXPECT_TRUE(text::Regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)").fullMatch(stamp)) << stamp;
}

using Position = PunctuationEditLog::Position;
using Edit = PunctuationEditLog::Edit;

TEST(PunctuationEditLog, FindsPunctuationOnlyEdits) {
    struct Case {
        const char* name;
        std::string pasted, edited;
        std::optional<std::vector<Edit>> expected;
    };
    const std::vector<Case> cases{
        {"comma added", "we went home and slept", "we went home, and slept",
         std::vector<Edit>{{"", ",", "ent home", "and slep", Position::middle}}},
        {"final stop removed", "It works.", "It works", std::vector<Edit>{{".", "", "It works", "", Position::end}}},
        {"question for stop", "It works.", "It works?", std::vector<Edit>{{".", "?", "It works", "", Position::end}}},
        {"short text start", "Hi there", "¡Hi there", std::vector<Edit>{{"", "¡", "", "Hi there", Position::start}}},
        {"spaces only", "a b c", "a  b c", std::nullopt},
        {"a letter changed", "a b c", "a b d", std::nullopt},
        {"capitalised", "hello there", "Hello there", std::nullopt},
        {"delivered twice", "ok", "ok. ok", std::nullopt},
        {"only punctuation delivered", "?!", "?", std::nullopt},
        {"identical", "same.", "same.", std::nullopt},
        {"text before and after the dictation", "see you then", "Hello. see you, then! Bye",
         std::vector<Edit>{{"", ",", "see you", "then", Position::middle}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PunctuationEditLog::edits(c.pasted, c.edited), c.expected);
    }
}

// The harvest reads punctuation only in the window the alignment chose: at the delivery's start, in
// it and at its end it finds what a reading of the whole field finds, and the user's own text around
// it stays out.
TEST(PunctuationEditLog, TheHarvestReadsOnlyTheAlignedWindow) {
    const LearnerEvidence none{[](const std::string&) { return std::int64_t{0}; },
                               [](const std::string&, const std::string&) { return std::int64_t{0}; },
                               [](const std::string&) { return false; }, [](const std::string&) { return false; },
                               [](const std::string&, const std::string&) { return std::int64_t{0}; }};
    const std::string own(3000, 'x');  // the user's own text: one long word before and after
    struct Case {
        std::string pasted, field;
    };
    const Case cases[] = {
        {"we need more time.", "we need more time!"},
        {"we need more time", "we need, more time"},
        {"we need more time", "\"we need more time\""},
        {"we need more time.", "we need more time."},
    };
    for (const auto& c : cases) {
        const std::string field = own + " " + c.field + " " + own;
        const auto report = DictationEditLearner::report(c.pasted, field, {}, none);
        ASSERT_TRUE(report.fieldWindow) << c.field;
        EXPECT_LT(report.fieldWindow->second - report.fieldWindow->first, 40u) << "only the delivery and its gaps";
        EXPECT_EQ(DictationEditObserver::punctuationEdits(c.pasted, field, report),
                  PunctuationEditLog::edits(c.pasted, " " + c.field + " "))
            << c.field;
    }
    EXPECT_FALSE(DictationEditObserver::punctuationEdits("a", "b", DictationEditLearner::report("a", "", {}, none)));
}

TEST(PunctuationEditLog, RecordsAllKeysOnOneLine) {
    TempDir dir;
    const fs::path file = dir.path() / "punctuation-edits.jsonl";
    PunctuationEditLog::record({{"", ",", "a", "b", Position::middle}}, "Editor", std::chrono::system_clock::now(),
                               file);
    const std::string text = slurp(file);
    const auto object = nlohmann::json::parse(text.substr(0, text.size() - 1));
    EXPECT_EQ(object["app"], "Editor");
    EXPECT_EQ(object["edits"][0],
              nlohmann::json::parse(R"({"before":"","after":",","left":"a","right":"b","position":"middle"})"));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace orvel::learning
