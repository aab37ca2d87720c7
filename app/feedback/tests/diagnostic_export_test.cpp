// The diagnostics report: budgets, redaction of dictated text in every log section, and the home
// folder and account names hidden everywhere.
#include <gtest/gtest.h>

#include <fstream>

#include "app/feedback/diagnostic_export.h"
#include "app/updates/tests/update_fixtures.h"

namespace orvel::feedback {
namespace {

namespace fs = std::filesystem;
using DE = DiagnosticExport;

// Both limits are in bytes, counting a line break for each line, and lines are kept from the
// newest end backwards.
TEST(DiagnosticBudget, NewestLinesWithinTheBudget) {
    const std::vector<std::string> lines(5, "123456789");  // 10 bytes each with the line break
    // Three lines take 30 of the 33 bytes and a fourth would need 40, so two are left out. The
    // omission note goes in front and is not charged to the budget.
    EXPECT_EQ(DE::newest(lines, 33),
              (std::vector<std::string>{"[2 older unified log lines omitted]", lines[0], lines[0], lines[0]}));
    // Five times 10 is exactly 50: a log that just fits is kept whole and gets no note.
    EXPECT_EQ(DE::newest(lines, 50), lines);
    // A line is not cut to fit: 41 bytes against 33 leaves the note alone, which reads "lines"
    // even for a count of one.
    EXPECT_EQ(DE::newest({std::string(40, 'x')}, 33), std::vector<std::string>{"[1 older unified log lines omitted]"});
}

// The engine log is cut by bytes, not by lines, so the tail may begin inside a line; that first
// piece is dropped up to its line break.
TEST(DiagnosticBudget, EngineLogTailStartsAtAWholeLine) {
    const std::string log = "aaaa\nbbbb\ncccc\n";
    // The log is 15 bytes long and the budget is the same, so it comes back unchanged.
    EXPECT_EQ(DE::sanitizedEngineLog(log, log.size()), "aaaa\nbbbb\ncccc\n");
    // With "x" in front there are 16 bytes. The last 15 begin at "aaaa", which is the rest of
    // "xaaaa", so those 5 bytes go as well: 6 omitted, 10 kept.
    EXPECT_EQ(DE::sanitizedEngineLog("x" + log, log.size()),
              "[older engine log omitted: 6 of 16 bytes; newest 10 bytes kept]\nbbbb\ncccc\n");
    // Each byte that is not valid UTF-8 becomes one U+FFFD (three bytes, EF BF BD), so the report
    // stays readable as UTF-8.
    EXPECT_EQ(DE::sanitizedEngineLog(std::string("ok \xff\xfe end"), 100), "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// The cases pin the thresholds. Two Han characters stay and three are removed; two Korean words of
// two syllables with a space between count as one run and go together. Latin letters with accents
// stay, so ordinary messages remain legible.
TEST(DiagnosticRedaction, LinesOfEveryLog) {
    // For quotes the limit is also three characters: "ab" stays, "abc" goes. The count in the
    // replacement leaves out the quote marks, so 'meet me at noon' gives 15. The path in a Python
    // traceback line is quoted too but kept, since it tells where the failure was.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"decoded 你好", "decoded 你好"},
        {"decoded 你好吗", "decoded [text removed]"},
        {"text 안녕하세요 end", "text [text removed] end"},
        {"text 안녕 세계 end", "text [text removed] end"},
        {"Привет мир", "[text removed]"},
        {"said \"ab\"", "said \"ab\""},
        {"said \"abc\" and 'meet me at noon'", "said [quoted 3 chars removed] and [quoted 15 chars removed]"},
        {"  File \"/usr/lib/x.py\", line 12, in run", "  File \"/usr/lib/x.py\", line 12, in run"},
        {"Café résumé naïve", "Café résumé naïve"},
    };
    // The input is printed on a failure, because the cases share one expectation.
    for (const auto& c : cases) EXPECT_EQ(DE::redactedLogLine(c.in), c.out) << c.in;
    // A quote spanning a line break is no match.
    EXPECT_EQ(DE::sanitizedEngineLog("a \"one\ntwo\" b", 100), "a \"one\ntwo\" b");
}

// The home folder here lies outside /home and /Users, so it can be hidden only because the
// identity names it. Homes of other accounts are recognised by their parent folder.
TEST(DiagnosticRedaction, IdentityIsHiddenEverywhere) {
    DE::Identity id{"/srv/people/kim", "kimlee", "Kim Lee"};
    // "/Users/Shared" is no account and stays, while "/Users/Sharedfoo" is hidden, so the whole
    // component is compared. "kimleex" stays for the same reason: the account name must stand as a
    // word of its own.
    const std::string in =
        "/srv/people/kim/x /home/alex/y /Users/bo/z /Users/Shared/s /Users/Sharedfoo/t kimlee Kim Lee kimleex";
    EXPECT_EQ(DE::hideIdentity(in, id), "~/x ~/y ~/z /Users/Shared/s ~/t [user] [name] kimleex");
}

struct Report : ::testing::Test {
    // The process number keeps test processes running at the same time out of each other's folder;
    // SetUp clears what an earlier run with that number may have left.
    fs::path root = fs::temp_directory_path() / ("orvel-diag-test-" + std::to_string(::getpid()));
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
};

TEST_F(Report, SectionsInOrderWithTheDayOfTheApplicationLog) {
    using updates::testing::writeFile;
    // Read once and used both for the log stamps and for the report, so the ages of the entries
    // are exact.
    const auto now = std::chrono::system_clock::now();
    // Writes a time as the application log does, in local time; the milliseconds are fixed at
    // zero.
    auto stamp = [](runtime::WallTime t) {
        const std::time_t s = std::chrono::system_clock::to_time_t(t);
        std::tm local{};
        ::localtime_r(&s, &local);
        char b[40];
        std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S.000", &local);
        return std::string(b);
    };
    // Two entries are to be dropped, one for its age of 30 hours and one for its foreign
    // subsystem. The other two come from the two subsystems named in the section heading, and each
    // carries text to be redacted.
    writeFile(root / "logs/orvel.log",
              stamp(now - std::chrono::hours(30)) + " info [com.orvelapp.orvel.shell:old] too old\n" +
                  stamp(now - std::chrono::hours(1)) +
                  " notice [com.orvelapp.orvel.shell:dictation] delivered 'the purple giraffe' to /home/kimlee/doc\n" +
                  stamp(now - std::chrono::hours(1)) + " info [org.other:x] not ours\n" +
                  stamp(now - std::chrono::minutes(5)) + " error [com.orvelapp.orvel:engine] 日本語のテキスト\n");
    writeFile(root / "logs/orvel-engine.log", "12:00 [transcribe] text=\"purple giraffe\" for kimlee\n");
    DE::Sources sources;
    sources.appLogFile = root / "logs/orvel.log";
    sources.logsDirectory = root / "logs";
    sources.systemVersion = "Debian GNU/Linux 12 (bookworm)";
    sources.identity = {"/home/kimlee", "kimlee", ""};
    // The full name in this identity is empty, which must hide nothing.
    const auto report = DE::gather(now, DE::kBugReportLogBytes, DE::kBugReportEngineLogBytes, sources);
    // The counts follow from the quoted text: "the purple giraffe" has 18 characters, "purple
    // giraffe" 14.
    for (const char* expected :
         {"=== Orvel diagnostics ===\nExported: ", "\nSystem: Debian GNU/Linux 12 (bookworm)\n",
          "Other copies of Orvel on this computer: none found\n\n--- Unified log (subsystems com.orvelapp.orvel, "
          "com.orvelapp.orvel.shell) ---\n",
          "[NOTICE] [dictation] delivered [quoted 18 chars removed] to ~/doc\n", "[ERROR] [engine] [text removed]\n",
          "--- orvel-engine.log ---\n12:00 [transcribe] text=[quoted 14 chars removed] for [user]\n",
          "--- Deliberately not included ---\n", "  orvel-delivery.log \u2014 ", "learning-gates.jsonl",
          "Send one only after looking at it and deciding to.\n"}) {
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n---\n" << report;
    }
    // The dropped entries, the dictated words and the account name must not turn up in another
    // section either, so the whole report is searched.
    for (const char* absent : {"too old", "not ours", "purple", "giraffe", "kimlee", "/home/"}) {
        EXPECT_EQ(report.find(absent), std::string::npos) << absent;
    }
    EXPECT_EQ(report.back(), '\n');
}

// SetUp removed the root and nothing is written here, so neither log exists; the report is still
// made and says so in each section.
TEST_F(Report, MissingLogsSayNoEntriesAndNotFound) {
    DE::Sources sources;
    sources.appLogFile = root / "none.log";
    sources.logsDirectory = root / "logs";
    // With the root as home folder, the expected path reads "~/logs/..." wherever the temporary
    // folder is.
    sources.identity = {root, "nobody-here", ""};
    const auto report = DE::gather(std::chrono::system_clock::now(), std::nullopt, 100, sources);
    EXPECT_NE(report.find(") ---\nNo entries.\n"), std::string::npos);
    EXPECT_NE(report.find("Not found at ~/logs/orvel-engine.log."), std::string::npos) << report;
}

// Of the four folders beside each other, the running copy itself and the app made with
// "org.example" are left out. The empty "orvel.APP" is listed although it has no Info.json to
// read, with its version given as unknown.
TEST_F(Report, OtherCopiesAreListedWithTheirVersions) {
    using updates::testing::writeFile;
    const auto own = root / "apps/Orvel.app";
    writeFile(own / "Contents/Info.json", updates::testing::infoJson("1.0"));
    writeFile(root / "apps/Old Orvel.app/Contents/Info.json", updates::testing::infoJson("0.8"));
    fs::create_directories(root / "apps/orvel.APP");
    writeFile(root / "apps/Other.app/Contents/Info.json", updates::testing::infoJson("3", "org.example"));
    // The second argument is a home folder that does not exist, which must not disturb the search.
    const auto copies = DE::otherCopies(own, root / "home");
    EXPECT_EQ(DE::otherCopyLines(copies),
              (std::vector<std::string>{"  " + (root / "apps/Old Orvel.app").string() + " \u2014 version 0.8",
                                        "  " + (root / "apps/orvel.APP").string() + " \u2014 version unknown"}));
}

}  // namespace
}  // namespace orvel::feedback
