// Taught spellings and kept corrections on real files, and the launch backfill from a learning-gates
// log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/learning/kept_corrections_file.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/taught_spellings.h"
#include "app/learning/tests/temp_dir.h"

namespace orvel::learning {
namespace {

namespace fs = std::filesystem;

// Checks on real files that taught spellings are kept as a JSON object from each term to its
// misheard forms, that damaged files are moved aside with their contents intact, and that repeated
// refusals in a log become taught spellings. Each test passes paths in its own TempDir, so tests
// share no state. readJson gives a discarded value instead of throwing on a missing or broken
// file, so a comparison then simply fails. refusalLine writes log lines through
// LearnerDiagnosticsLog::Entry, which keeps the backfill input in the log's own format.
nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, false);
}

// Argument-dependent lookup from gtest's templates does not reach into this unnamed namespace, so
// the tests write == themselves inside EXPECT_TRUE instead of using EXPECT_EQ on pairs.
bool operator==(const TaughtSpellingPair& a, const TaughtSpellingPair& b) {
    return a.spelling == b.spelling && a.term == b.term;
}

TEST(TaughtSpellings, AddAndRemoveKeepOneSortedPrivateFile) {
    TempDir dir;
    const fs::path file = dir.path() / "data" / "taught-spellings.json";
    // The "data" folder does not exist yet, so add has to create it; the spaces around the
    // spelling are trimmed before it is stored.
    EXPECT_TRUE(TaughtSpellings::add(" 在 ", "再", file));
    EXPECT_EQ(readJson(file), nlohmann::json::parse(R"({"再":["在"]})"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Taken before the three refused adds, so an unchanged time afterwards shows that none of them
    // rewrote the file.
    const auto modified = fs::last_write_time(file);
    EXPECT_FALSE(TaughtSpellings::add("在", "再", file));  // already listed: no write
    // A spelling equal to its term teaches nothing, and one that is blank after trimming is
    // refused too.
    EXPECT_FALSE(TaughtSpellings::add("再", "再", file));
    EXPECT_FALSE(TaughtSpellings::add("  ", "再", file));
    EXPECT_EQ(fs::last_write_time(file), modified);

    EXPECT_TRUE(TaughtSpellings::add("丽娜", "李娜", file));
    EXPECT_TRUE(TaughtSpellings::add("载", "再", file));
    // JSON equality respects the order of arrays but not of object keys, so this fixes 在 before 载
    // and says nothing about the order of the terms.
    EXPECT_EQ(readJson(file), nlohmann::json::parse(R"({"再":["在","载"],"李娜":["丽娜"]})"));

    EXPECT_FALSE(TaughtSpellings::remove("X", "再", file));
    EXPECT_TRUE(TaughtSpellings::remove("丽娜", "李娜", file));
    // Removing a term's last spelling removes the term's key too, rather than leaving an empty
    // list.
    EXPECT_EQ(readJson(file), nlohmann::json::parse(R"({"再":["在","载"]})"));
}

TEST(TaughtSpellings, PairsOnlyForTermsStillInTheVocabulary) {
    TempDir dir;
    const fs::path file = dir.path() / "taught-spellings.json";
    { std::ofstream(file) << R"({"李娜": ["丽娜"], "再": ["在"]})"; }
    // 李娜 is absent from the vocabulary passed here, so its pair is left out of the result.
    const auto pairs = TaughtSpellings::pairs(file, {"再"});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_TRUE(pairs[0] == (TaughtSpellingPair{"在", "再"}));
    // The filter applies to the result alone: both terms stay in the file, so a term that returns
    // to the vocabulary still has its spellings.
    EXPECT_EQ(readJson(file).size(), 2u);
    EXPECT_TRUE(TaughtSpellings::pairs(dir.path() / "missing.json", {"再"}).empty());
}

TEST(TaughtSpellings, ADamagedFileIsMovedAsideBeforeTheNextAdd) {
    TempDir dir;
    const fs::path file = dir.path() / "taught-spellings.json";
    { std::ofstream(file) << R"({"再": ["在", 3]})"; }
    // One entry of the wrong type spoils the whole file; the valid 在 beside it is not returned
    // either.
    EXPECT_TRUE(TaughtSpellings::pairs(file, {"再"}).empty());
    EXPECT_TRUE(TaughtSpellings::add("载", "再", file));
    // The add starts from an empty list, so 在 now survives only in the copy set aside.
    EXPECT_EQ(readJson(file), nlohmann::json::parse(R"({"再":["载"]})"));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (entry.path().filename().string().rfind("taught-spellings.json.corrupt-", 0) != 0) continue;
        ++aside;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        // The text is compared byte for byte, including its spacing, so a parsed and rewritten
        // copy would fail.
        EXPECT_EQ(text.str(), R"({"再": ["在", 3]})");
    }
    EXPECT_EQ(aside, 1);
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the folder holds beside the live file, each name's contents.
std::vector<std::string> filesSetAside(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) contents.push_back(fileText(entry.path()));
    // Directory iteration has no defined order, so sorting is what makes the comparison with a
    // fixed list possible.
    std::sort(contents.begin(), contents.end());
    return contents;
}

// Each damaged file is kept under a name of its own, however quickly the next one follows, and a
// file that is there but will not open is never taken as empty and saved over.
TEST(TaughtSpellings, EveryUnreadableFileIsSetAsideUnderANewNameNeverWrittenOver) {
    TempDir dir;
    const fs::path file = dir.path() / "taught-spellings.json";
    // The first text is valid JSON with a wrong element type, the second is cut off inside a
    // string. The rounds follow so closely that both may get the same time stamp, yet both texts
    // must be found afterwards.
    for (const char* damaged : {R"({"再": ["在", 3]})", R"({"李娜": ["丽)"}) {
        { std::ofstream(file) << damaged; }
        EXPECT_TRUE(TaughtSpellings::add("载", "再", file));
    }
    EXPECT_EQ(filesSetAside(dir.path(), "taught-spellings.json.corrupt-"),
              (std::vector<std::string>{R"({"再": ["在", 3]})", R"({"李娜": ["丽)"}));

    // Unreadable for the account that runs the application: as root, in a child that is not.
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    const fs::path lockedFile = locked / "taught-spellings.json";
    const std::string taught = R"({"再": ["在"]})";
    { std::ofstream(lockedFile) << taught; }
    ::chmod(lockedFile.c_str(), 0);
    // Mode 0 does not stop root from opening a file, so under root the add must run as another
    // account. That happens in a child because the switch could not be undone in the test process.
    const auto addAs = [&](uid_t account) {
        if (account == ::geteuid()) return TaughtSpellings::add("载", "再", lockedFile);
        ::chown(locked.c_str(), account, account);
        ::chmod(dir.path().c_str(), 0711);  // the way to its own folder
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first: once the user id is no longer root, the process may not change
            // its group. Exit code 2 marks a failed switch, apart from 1 for an add that returned
            // false.
            const bool ok = ::setgid(account) == 0 && ::setuid(account) == 0;
            ::_exit(ok ? (TaughtSpellings::add("载", "再", lockedFile) ? 0 : 1) : 2);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_TRUE(addAs(::geteuid() == 0 ? 65534 : ::geteuid()));
    ::chmod(lockedFile.c_str(), 0600);
    // A rename keeps the file's mode, so the copy set aside still has mode 0 and must be opened up
    // before its text can be read.
    for (const auto& entry : fs::directory_iterator(locked)) ::chmod(entry.path().c_str(), 0600);
    EXPECT_EQ(filesSetAside(locked, "taught-spellings.json.corrupt-"), (std::vector<std::string>{taught}));
    EXPECT_EQ(readJson(lockedFile), nlohmann::json::parse(R"({"再":["载"]})"));
}

TEST(KeptCorrectionsFile, ASecondDamagedFileNeverReplacesTheFirstSetAside) {
    TempDir dir;
    const fs::path file = dir.path() / KeptCorrectionsFile::kFileName;
    for (const char* damaged : {R"([{"original": 7}])", R"([{"original": "kube", "corr)"}) {
        { std::ofstream(file) << damaged; }
        // Reading alone moves the damaged file away; no save is needed first.
        EXPECT_TRUE(KeptCorrectionsFile::read(file).empty());
        EXPECT_FALSE(fs::exists(file));
    }
    // The list is sorted by text, not by time: after the shared start a quote sorts before the
    // digit 7, so the file damaged second comes first.
    EXPECT_EQ(filesSetAside(dir.path(), std::string(KeptCorrectionsFile::kFileName) + ".unreadable-"),
              (std::vector<std::string>{R"([{"original": "kube", "corr)", R"([{"original": 7}])"}));
}

// Time, app and distance are fixed, so the lines differ only in pair, gate and whether the change
// was interior.
std::string refusalLine(const std::string& from, const std::string& to, const std::string& gate, bool interior = true) {
    LearnerDiagnosticsLog::Entry entry;
    entry.at = "2026-12-16T09:00:00Z";
    entry.app = "Editor";
    entry.candidates = {{gate, from, to, interior, 1.0, std::nullopt}};
    return entry.toJson().dump() + "\n";
}

TEST(TaughtHomophoneBackfill, AddsAPairAfterThreeInteriorRefusalsOnce) {
    TempDir dir;
    const fs::path file = dir.path() / "taught-spellings.json";
    // Only two of these lines count, one for each gate. The garbage and the blank line are
    // skipped, and the last refusal is at an edge.
    const std::string two = refusalLine("在", "再", "corrected-too-short") + "garbage\n\n" +
                            refusalLine("在", "再", "chinese-trigger-too-common") +
                            refusalLine("在", "再", "corrected-too-short", false);
    EXPECT_TRUE(TaughtHomophoneBackfill::qualifyingPairs(two, {"再"}).empty());
    EXPECT_EQ(TaughtHomophoneBackfill::run({"再"}, two, file), 0);
    // With nothing to add, the file is not even created.
    EXPECT_FALSE(fs::exists(file));

    const std::string three = two + refusalLine("在", "再", "corrected-too-short");
    EXPECT_EQ(TaughtHomophoneBackfill::run({"再"}, three, file), 1);
    EXPECT_EQ(readJson(file), nlohmann::json::parse(R"({"再":["在"]})"));
    // The pair is already listed after the first run, so the same log adds nothing more.
    EXPECT_EQ(TaughtHomophoneBackfill::run({"再"}, three, file), 0);
    EXPECT_TRUE(TaughtHomophoneBackfill::qualifyingPairs("", {"再"}).empty());
}

TEST(TaughtHomophoneBackfill, OnlySoundAlikePairsToAVocabularyTerm) {
    // Exactly the number of interior refusals a pair needs, so whatever is missing from the result
    // was dropped for another reason.
    const auto thrice = [](const std::string& from, const std::string& to) {
        return refusalLine(from, to, "corrected-too-short") + refusalLine(from, to, "corrected-too-short") +
               refusalLine(from, to, "chinese-trigger-too-common");
    };
    // The term is found ignoring case and written as the vocabulary writes it.
    TempDir dir;
    // 好 and X do not sound like 在, so those two pairs drop out although both terms are in the
    // vocabulary (X as "x").
    const std::string log = thrice("在", "再") + thrice("在", "好") + thrice("丽娜", "李娜") + thrice("在", "X");
    const auto pending = TaughtHomophoneBackfill::pending({"再", "李娜", "好", "x"}, log, dir.path() / "t.json");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_TRUE(pending[0] == (TaughtSpellingPair{"在", "再"}));
    EXPECT_TRUE(pending[1] == (TaughtSpellingPair{"丽娜", "李娜"}));
    // The misheard form being a vocabulary word itself blocks the pair.
    EXPECT_TRUE(TaughtHomophoneBackfill::qualifyingPairs(thrice("在", "再"), {"再", "在"}).empty());
}

}  // namespace
}  // namespace orvel::learning
