// orvel-dictionary and orvel-bias end to end: real processes over real store files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/dictionary/tests/dictionary_test_support.h"
#include "app/history/history_store_container.h"
#include "orvel_build_paths.h"
#include "testsupport/shell_command.h"

namespace orvel::dictionary {
namespace {

namespace fs = std::filesystem;
using orvel::testsupport::shellQuoted;

// Starts the built command line tools as child processes and checks their exit status and printed
// text against store files in a scratch folder. The tests go through one helper that quotes the
// arguments, runs the command in a shell and collects everything it prints. State passes between
// the steps of a test only through the files on disk, so the order of the commands matters. The
// lock test also keeps a second process alive through a pipe, and the bias test fills its stores
// in-process before the tool reads them.
struct CommandRun {
    int status = -1;
    std::string output;
};

CommandRun run(const std::string& program, const std::vector<std::string>& args) {
    std::string command = shellQuoted(program);
    // Each argument is quoted by itself, so 'cube nettis' reaches the tool as one argument.
    for (const auto& arg : args) command += " " + shellQuoted(arg);
    // Error text joins the normal output, so refusals can be checked in the same string.
    command += " 2>&1";
    CommandRun result;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    // pclose waits for the child and returns a wait status, not the exit code. A child ended by a
    // signal is reported as -1, which no test expects.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The store flag goes in front of the subcommand. The arguments are taken by value, so the
// caller's list is not changed.
CommandRun dictionary(const fs::path& store, std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", store.string()});
    return run(ORVEL_DICTIONARY_TOOL, args);
}

TEST(OrvelDictionaryCommand, WritesThroughVerifiedBackupsAndStopsWhileAnotherProcessHoldsTheLock) {
    const fs::path store = testing::scratchFolder() / "dictionary.store";
    EXPECT_EQ(dictionary(store, {"add-word", "Kubernetes", "--pin"}).output, "added (pinned)\n");
    // Differs from the stored word only in case, and is refused as a duplicate.
    EXPECT_EQ(dictionary(store, {"add-word", "kubernetes"}).status, 1);
    EXPECT_EQ(dictionary(store, {"add-rule", "cube nettis", "Kubernetes"}).status, 0);
    EXPECT_EQ(dictionary(store, {"disable", "cube nettis"}).output, "disabled\n");
    EXPECT_EQ(dictionary(store, {"unpin", "Kubernetes"}).output, "unpinned\n");
    const CommandRun listed = dictionary(store, {"list"});
    EXPECT_NE(listed.output.find("  Kubernetes  (added "), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("[disabled] cube nettis -> Kubernetes"), std::string::npos) << listed.output;
    // The same figure is checked again after the refused delete, which shows that the refusal
    // added no backup.
    EXPECT_EQ(DictionaryStoreBackup::automaticBackups(store).size(), 4u);
    for (const auto& backup : DictionaryStoreBackup::automaticBackups(store))
        EXPECT_EQ(DictionaryStoreBackup::verifyReadable(backup), std::nullopt);

    // Another process holds the application lock: every write is refused and leaves no backup.
    int toHolder[2];
    ASSERT_EQ(pipe(toHolder), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(toHolder[0], STDIN_FILENO);
        // The child must drop its copy of the write end. Otherwise it would keep its own input
        // open, never see the end of it, and the waitpid below would hang.
        close(toHolder[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execl(ORVEL_DICTIONARY_TOOL, ORVEL_DICTIONARY_TOOL, "--store", store.c_str(), "hold",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. The child must not carry on as a second copy of the test,
        // and _exit skips the exit handlers and output buffers it inherited.
        _exit(127);
    }
    close(toHolder[0]);
    LiveDictionaryWriteGate gate(store);
    // The holder takes the lock at some point after the fork, so this polls: 500 tries of 10 ms
    // give it about five seconds.
    for (int i = 0; i < 500 && !gate.isMainAppRunning(); ++i) usleep(10'000);
    ASSERT_TRUE(gate.isMainAppRunning());
    const CommandRun refused = dictionary(store, {"delete-word", "Kubernetes"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("refused"), std::string::npos);
    EXPECT_EQ(DictionaryStoreBackup::automaticBackups(store).size(), 4u);
    close(toHolder[1]);  // the holder ends when its input closes
    // The holder must be gone before the next write, or that write could still meet the lock.
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(dictionary(store, {"delete-word", "Kubernetes"}).output, "deleted\n");
}

// Without a named store the run's scratch folder is one nobody else uses: a hold there guards
// nothing, so it is refused as a write is, naming the flags the usage line lists too.
TEST(OrvelDictionaryCommand, AHoldWithoutANamedStoreIsRefusedAsAWriteIs) {
    const fs::path home = testing::scratchFolder() / "home";
    fs::create_directories(home);
    const std::string env = "HOME=" + home.string();
    // HOME points into the scratch folder and XDG_DATA_HOME is unset, so the tool cannot find the
    // real data folder of whoever runs the test.
    const CommandRun refused = run("/usr/bin/env", {"-u", "XDG_DATA_HOME", env, ORVEL_DICTIONARY_TOOL, "hold"});
    EXPECT_EQ(refused.status, 2) << refused.output;
    // Exactly one newline means the refusal is a single line, without the usage text after it.
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
    EXPECT_NE(refused.output.find("hold refused: "), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("--store FILE or --data-dir DIR, or --user-folders"), std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("holding"), std::string::npos) << refused.output;

    const CommandRun help = run(ORVEL_DICTIONARY_TOOL, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: orvel-dictionary [--store FILE | --data-dir DIR | --user-folders] list"),
              std::string::npos)
        << help.output;
}

TEST(OrvelBiasCommand, PrintsTheTierLineAndThePromptWithFreshWordsFromTheHistory) {
    const fs::path folder = testing::scratchFolder();
    const fs::path store = folder / "dictionary.store";
    {
        // The inner scope closes the store before the tool opens the same file from another
        // process.
        auto opened = testing::openStore(store);
        const runtime::WallTime recent = std::chrono::system_clock::now() - std::chrono::hours(24);
        for (const char* word : {"Alpha", "Beta"}) {
            VocabularyWord w(word, recent, false);
            ASSERT_TRUE(opened->insert(w).ok());
        }
    }
    const fs::path historyFile = folder / "default.store";
    {
        auto container = history::HistoryStoreContainer::open(historyFile);
        ASSERT_TRUE(container.ok());
        auto context = container.value()->makeContext();
        history::Transcription::Init row;
        // Lower case on purpose: usage is counted without regard to case, so these rows count for
        // 'Beta'.
        row.text = "beta release";
        for (int i = 0; i < 3; ++i)
            context->insert(history::Transcription::make(row, std::chrono::system_clock::now()));
        ASSERT_TRUE(context->save().ok());
    }
    // Of the context, Deploy, Grafana, GPU and nodes are kept and 'on' is not, which gives
    // screen=4. The character headroom is the limit less what is used: 760 - 152 = 608.
    const CommandRun composed = run(ORVEL_BIAS_TOOL, {"--dictionary", store.string(), "--history", historyFile.string(),
                                                      "--context", "Deploy Grafana on GPU nodes", "--fresh"});
    EXPECT_EQ(composed.status, 0) << composed.output;
    // Beta was used in three dictations, so it is no longer a recently added word; Alpha still is.
    EXPECT_NE(composed.output.find("bias tiers pinned=0 dict=1 builtin=10 screen=4 chars=152/760 headroom=75t/608c\n"),
              std::string::npos)
        << composed.output;
    // The one dictionary word comes first, ahead of the built-in terms; the screen terms close the
    // prompt in the order of the context.
    EXPECT_NE(composed.output.find("prompt: Alpha, Finanzamt"), std::string::npos) << composed.output;
    EXPECT_NE(composed.output.find("Antrag, Deploy, Grafana, GPU, nodes\n"), std::string::npos) << composed.output;
}

}  // namespace
}  // namespace orvel::dictionary
