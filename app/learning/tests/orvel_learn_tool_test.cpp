// The review command orvel-learn as a user runs it, on real log files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/tests/temp_dir.h"
#include "orvel_build_paths.h"

namespace orvel::learning {
namespace {

// Runs the built orvel-learn binary in a child process, then checks its exit status, its standard
// output and the files it leaves behind. The tests start it through runTool, which hands back a
// Run. State passes from one run to the next only through the log and taught-spellings files in a
// test's TempDir, so the order of runs inside a test matters.
struct Run {
    // Stays -1 when no pipe could be made or the child did not exit normally; a real exit status
    // is 0 to 255.
    int status = -1;
    std::string out;
};

// `folder`: the working folder (none: this process's).
Run runTool(std::vector<std::string> args, const std::filesystem::path& folder = {}) {
    // The tool's path becomes argv[0], which execv below also uses as the file to run.
    args.insert(args.begin(), ORVEL_LEARN_TOOL);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 126 for a failed chdir and 127 for a failed exec stay apart from the tool's own codes
        // tested here, 0 and 2. _exit skips the exit handlers and buffered output the child
        // inherited from the test process.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        // execv wants a null-terminated array of mutable pointers. These point into the strings of
        // `args`, which must stay unchanged until the call.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Run run;
    char buffer[4096];
    // The output is drained before waitpid: a child that fills the pipe would block while the
    // parent waited for it. The loop ends only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(OrvelLearnTool, PrintsEachCandidateThenTheSummaryAndRefusals) {
    const auto run = runTool({"--pasted", "we use cooper netties daily and das Protokol", "--edited",
                              "we use Kubernetes daily and das Protokoll", "--history-count", "0"});
    EXPECT_EQ(run.status, 0);
    // 'Protokol' lacks one of the nine letters of 'Protokoll', and 1/9 prints as 0.111. It ends
    // the text, hence "edge", while 'cooper netties' has unchanged words on both sides.
    EXPECT_EQ(run.out,
              "interior 'cooper netties' -> 'Kubernetes' gate=too-distant measurement=- distance=0.500\n"
              "edge 'Protokol' -> 'Protokoll' gate=accepted measurement=- distance=0.111\n"
              "summary: accepted×1 too-distant×1\n"
              "refusals: too-distant(d=0.500, interior)\n");
    const auto known = runTool(
        {"--pasted", "we use cooper netties daily", "--edited", "we use Kubernetes daily", "--known", "Kubernetes"});
    // The same correction was too distant above; naming the term with --known is what lets it
    // through. The trailing space keeps a longer gate name from matching.
    EXPECT_NE(known.out.find("gate=accepted-curated-term "), std::string::npos) << known.out;
    // A pass without --edited is a usage error.
    EXPECT_EQ(runTool({"--pasted", "x"}).status, 2);
}

TEST(OrvelLearnTool, RecordedRefusalsTeachAcrossDeliveries) {
    TempDir dir;
    const std::string log = (dir.path() / "learning-gates.jsonl").string();
    const std::vector<std::string> pass{
        "--pasted", "we use cooper netties daily", "--edited", "we use Kubernetes daily", "--log", log, "--record",
        "Editor"};
    // Both runs take identical arguments, so only the refusal logged by the first can change the
    // second's outcome: one logged plus the current one gives occurrences=2.
    EXPECT_NE(runTool(pass).out.find("gate=too-distant"), std::string::npos);
    const auto second = runTool(pass);
    EXPECT_NE(second.out.find("gate=accepted-repeated-correction-across-deliveries measurement=occurrences=2"),
              std::string::npos)
        << second.out;
    // The accepted second pass is logged as well, not just the refusal.
    EXPECT_EQ(LearnerDiagnosticsLog::entries(*LearnerDiagnosticsLog::read(log)).size(), 2u);
}

// A log named relative to the working folder is written there, as a shell user expects.
TEST(OrvelLearnTool, ALogNamedRelativeToTheWorkingFolderIsWritten) {
    TempDir dir;
    const auto run = runTool({"--pasted", "we use cooper netties daily", "--edited", "we use Kubernetes daily", "--log",
                              "learning-gates.jsonl", "--record", "Editor"},
                             dir.path());
    EXPECT_EQ(run.status, 0);
    // Only the child changed its working folder, so the test reads the log by its full path.
    const auto read = LearnerDiagnosticsLog::read(dir.path() / "learning-gates.jsonl");
    ASSERT_TRUE(read);
    EXPECT_EQ(LearnerDiagnosticsLog::entries(*read).size(), 1u);
    EXPECT_EQ(
        runTool({"punctuation", "--pasted", "It works.", "--edited", "It works?", "--log", "edits.jsonl"}, dir.path())
            .status,
        0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "edits.jsonl"));
}

TEST(OrvelLearnTool, PunctuationAndBackfillSubcommandsWorkOnFiles) {
    TempDir dir;
    const std::string edits = (dir.path() / "punctuation-edits.jsonl").string();
    const auto punctuation = runTool({"punctuation", "--pasted", "It works.", "--edited", "It works?", "--log", edits});
    // Nothing follows the final mark, so the right-hand context is empty.
    EXPECT_EQ(punctuation.out, "end '.' -> '?' between 'It works' and ''\n");
    EXPECT_TRUE(std::filesystem::exists(edits));

    const std::string log = (dir.path() / "learning-gates.jsonl").string();
    const std::string taught = (dir.path() / "taught-spellings.json").string();
    for (int k = 0; k < 3; ++k)
        runTool({"--pasted", "我在家里", "--edited", "我再家里", "--known", "再", "--log", log, "--record", "Editor"});
    // The third pass is already accepted as taught (two refusals before it), so only two refusals are logged.
    EXPECT_EQ(runTool({"backfill", "--log", log, "--taught", taught, "--known", "再"}).out, "added: 0\n");
    // Without --known this pass is refused and logged again, which brings the pair to three
    // refusals, enough for the next backfill to add it.
    runTool({"--pasted", "我在家里", "--edited", "我再家里", "--log", log, "--record", "Editor"});
    EXPECT_EQ(runTool({"backfill", "--log", log, "--taught", taught, "--known", "再"}).out,
              "pending '在' -> '再'\nadded: 1\n");
    std::ifstream in(taught);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(nlohmann::json::parse(text.str()), nlohmann::json::parse(R"({"再":["在"]})"));
}

}  // namespace
}  // namespace orvel::learning
