// orvel-history: files dictations into a history store, sweeps its recordings and reads it back,
// through the same writer, archive and raw reader the application uses. For review and support.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/history/audio_backlog_decision.h"
#include "app/history/dictation_history_writer.h"
#include "app/history/history_data_folder.h"
#include "app/history/sqlite_history_store.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/random_id.h"
#include "app/runtime/review_data_folder.h"
#include "app/runtime/settings_store.h"

namespace {

using namespace orvel;
using namespace orvel::history;
namespace fs = std::filesystem;

// Two raw strings that the compiler joins into one. Each ends at the first closing parenthesis
// followed directly by a double quote, so that pair must not appear inside the text.
constexpr const char* kUsage =
    R"(usage: orvel-history [--data-dir DIR | --user-folders] [--now TIME] [--retention off|1|7|30|forever] COMMAND

Like every review command it works in a scratch data folder of this run, removed when it ends,
unless asked: --data-dir DIR names a data folder, --user-folders the application's own
($XDG_DATA_HOME/com.orvelapp.orvel). The store is DIR/default.store and the recordings DIR/Recordings/.
--now (ISO 8601 UTC, e.g. 2027-01-01T00:00:00.000Z)
files, dates recordings and sweeps as if it were that time. --retention overrides the stored )"
    R"(choice ("AudioRetentionDays").

Commands:
  file --text T [--enhanced E] [--wav FILE] [--duration S] [--context C]   file a dictation
  unrecognized [--wav FILE] [--duration S]      file a recording that yielded no text
  stage --wav FILE                              stage the audio of a dictation in flight
  final --id UUID --text T                      file the text that finally stayed
  sweep                                         apply the retention choice to the recordings now
  preview [--unfinished]                        what the retention choice would delete
  usage                                         recordings kept and staged
  survey                                        the backlog figures (kept recordings only)
  list [--search TERM] [--offset N] [--limit N] rows newest first
  count TERM                                    rows whose recognised text contains TERM
  newest                                        the newest row key
  samples                                       usage samples for the Home page
)";

// The command line split in three. Options are keyed by the whole word, dashes included, and a
// repeated option keeps its last value. The first bare word is the command and later bare words
// are its positional arguments.
struct Arguments {
    std::string command;
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool has(const std::string& name) const { return options.count(name) > 0; }
    // Gives a copy of the value, or nothing when the option was not given. A flag is stored with
    // an empty value, so flags are tested with has() instead.
    std::optional<std::string> get(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
};

// The options that stand alone. Any other word starting with two dashes takes the word after it as
// its value, so a new flag must be listed here or it would swallow the next argument.
bool isFlag(const std::string& name) {
    return name == "--unfinished" || name == "--help" || name == runtime::ReviewDataFolder::kUserFoldersOption;
}

// Options may stand before or after the command: "--now T list --limit 5" gives the command list
// with --now = T and --limit = 5. Option names are not checked against a list here, so an unknown
// one is stored like the rest.
std::optional<Arguments> parse(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (isFlag(word)) {
                args.options[word] = "";
            } else if (i + 1 < argc) {
                // The next word is taken as it stands, even when it starts with dashes: "--text
                // --help" files the text "--help" and does not ask for help.
                args.options[word] = argv[++i];
            } else {
                std::cerr << "orvel-history: " << word << " needs a value\n";
                return std::nullopt;
            }
        } else if (args.command.empty()) {
            args.command = word;
        } else {
            args.positional.push_back(word);
        }
    }
    return args;
}

// Nothing means the file could not be opened. An empty file that opens gives an empty vector,
// which callers treat as a recording that was supplied.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Seconds of a 16 kHz mono 16-bit WAV: whole samples after the 44-byte header.
double wavDuration(const std::vector<std::uint8_t>& wav) {
    constexpr std::size_t kHeaderBytes = 44;
    constexpr double kSampleRate = 16000.0;
    // The sizes are unsigned, so subtracting the header from a shorter file would wrap to a huge
    // length. For a file of 32044 bytes the next line gives 32000 / 2 = 16000 samples, which is
    // 1.0 s; an odd last byte is dropped by the integer division.
    if (wav.size() < kHeaderBytes) return 0;
    return static_cast<double>((wav.size() - kHeaderBytes) / 2) / kSampleRate;
}

void printTally(const char* what, const RecordingTally& tally) {
    std::cout << what << " count=" << tally.count << " bytes=" << tally.bytes << "\n";
}

// The listings print one row per line with tabs between the columns, so a newline or tab inside a
// text would break the row apart. It works on its own copy, leaving the caller's text as it was.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

// Under --now a kept recording is dated at that time too, so a later sweep with a later --now sees
// it age the way a real recording would.
void dateRecording(const std::optional<fs::path>& kept, const std::optional<runtime::WallTime>& at) {
    // Nothing to date when no recording was kept, and without --now the file keeps the time it was
    // written.
    if (!kept || !at) return;
    std::error_code ec;
    // The error code keeps a failed date change from throwing. By now the recording is already
    // written, so the command still reports it as done.
    fs::last_write_time(*kept, fs::file_time_type::clock::from_sys(*at), ec);
}

// Returns the exit code so that callers can write "return fail(...)". Code 1 is for a request that
// failed; a command line answered with the usage text, or a refused write, ends with 2.
int fail(const std::string& message) {
    std::cerr << "orvel-history: " << message << "\n";
    return 1;
}

}  // namespace

// Settles the folder, the time and the retention choice first, then refuses writes without a named
// folder. Commands that need only the reader or the archive return before the writer is built; the
// rest go through the writer. Number options may throw from here, and main catches that.
int run(int argc, char** argv) {
    const std::optional<Arguments> parsed = parse(argc, argv);
    // Help ends with 0 whatever command stands beside it, but a command line that could not be
    // parsed ends with 2 even if it contains --help.
    if (!parsed || parsed->command.empty() || parsed->has("--help")) {
        std::cerr << kUsage;
        return parsed && parsed->has("--help") ? 0 : 2;
    }
    const Arguments& args = *parsed;

    // The real data folder only when asked: a sweep or a filing in it acts on the user's history.
    if (args.has("--data-dir") && args.has(runtime::ReviewDataFolder::kUserFoldersOption))
        return fail("--data-dir and --user-folders exclude each other");
    // The store and the recordings both hang off this one folder, so a single choice moves them
    // together and a row never lands apart from its audio.
    const fs::path dataDir =
        args.has(runtime::ReviewDataFolder::kUserFoldersOption)
            ? HistoryDataFolder::applicationSupport()
            : fs::path(args.get("--data-dir").value_or(runtime::AppSupportLocation::containerURL().string()));
    const fs::path storeFile = dataDir / HistoryDataFolder::kStoreFileName;
    const AudioRecordingStore archive(dataDir / AudioRecordingStore::kRecordingsFolderName);

    std::shared_ptr<runtime::Clock> clock = runtime::SystemClock::shared();
    // Stays empty without --now. When set, it drives both the writer's clock and the dates put on
    // kept files, so the two agree.
    std::optional<runtime::WallTime> fixedNow;
    if (auto now = args.get("--now")) {
        fixedNow = runtime::DeliveryLogRotation::parseIsoStamp(*now);
        if (!fixedNow) return fail("--now wants an ISO 8601 UTC time such as 2027-01-01T00:00:00.000Z");
        clock = std::make_shared<runtime::ManualClock>(*fixedNow);
    }
    // Empty means the stored choice applies, both in the writer's retention source and in the
    // choice passed to sweep and preview.
    std::optional<AudioRetentionPreference> retention;
    if (auto raw = args.get("--retention")) {
        retention = AudioRetention::fromRawValue(*raw);
        if (!retention) return fail("--retention is one of off, 1, 7, 30, forever");
    }

    const bool named = args.has("--data-dir") || args.has(runtime::ReviewDataFolder::kUserFoldersOption);
    static const std::vector<std::string> writes = {"file", "unrecognized", "stage", "final", "sweep"};
    // This check stands before any folder or writer is made, so a refused command leaves nothing
    // behind. A new command that writes must be added to the list above, or it would run without a
    // named folder.
    if (!named && std::find(writes.begin(), writes.end(), args.command) != writes.end()) {
        std::cerr << "orvel-history "
                  << runtime::ReviewDataFolder::unnamedWriteRefusal(args.command, "a data folder with --data-dir DIR")
                  << "\n";
        return 2;
    }

    // Readers need no writer (and must not create the store). Where no store is yet (a fresh
    // installation, or this run's scratch folder) there is nothing to read: an empty answer.
    const SQLiteHistoryStore reader(storeFile);
    const std::string& command = args.command;
    std::error_code absent;
    // With an error code this call does not throw: a path that cannot be examined counts as
    // missing, just like one that is not there.
    const bool storeMissing = !fs::exists(storeFile, absent);
    // These two print nothing for a missing store. count and newest have an answer to print even
    // then, 0 and none, so they handle the case in their own branches.
    if (storeMissing && (command == "list" || command == "samples")) return 0;
    if (command == "list") {
        // Without options this is the first 50 rows with an empty search term. std::stoi throws on
        // text that does not start with a number, but reads "20x" as 20.
        const auto page = reader.page(args.get("--search").value_or(""), std::stoi(args.get("--offset").value_or("0")),
                                      std::stoi(args.get("--limit").value_or("50")));
        if (!page) return fail(page.error().description());
        for (const HistoryEntry& entry : page.value()) {
            std::cout << entry.id << "\t" << runtime::DeliveryLogRotation::isoStamp(entry.timestamp) << "\t"
                      << oneLine(entry.text) << "\t" << oneLine(entry.enhancedText.value_or("-")) << "\t"
                      << entry.audioFileURL.value_or("-") << "\n";
        }
        return 0;
    }
    if (command == "count") {
        // Only the first positional word is used, so a term containing spaces has to be quoted in
        // the shell.
        if (args.positional.empty()) return fail("count needs a term");
        if (storeMissing) {
            std::cout << "0\n";
            return 0;
        }
        const auto count = SQLiteHistoryStore::occurrenceCount(args.positional.front(), storeFile);
        if (!count) return fail(count.error().description());
        std::cout << count.value() << "\n";
        return 0;
    }
    if (command == "newest") {
        if (storeMissing) {
            std::cout << "none\n";
            return 0;
        }
        const auto newest = reader.newestRowID();
        if (!newest) return fail(newest.error().description());
        // Two layers: the outer result has already been checked for failure, and the inner
        // optional is empty when there is no newest row. That prints the same "none" as a missing
        // store.
        std::cout << (newest.value() ? std::to_string(*newest.value()) : "none") << "\n";
        return 0;
    }
    if (command == "samples") {
        const auto samples = reader.usageSamples();
        if (!samples) return fail(samples.error().description());
        for (const HomeUsageSample& s : samples.value()) {
            std::cout << runtime::DeliveryLogRotation::isoStamp(s.timestamp) << "\t" << s.duration << "\t"
                      << (s.isWholeFile ? "polished" : "raw") << "\t" << oneLine(s.landedText) << "\n";
        }
        return 0;
    }
    // Goes through the recordings archive alone, so it needs no check for a missing store.
    if (command == "survey") {
        const auto survey = AudioBacklogDecision::survey(archive);
        std::cout << "survey count=" << survey.count << " bytes=" << survey.bytes
                  << " oldest=" << (survey.oldest ? runtime::DeliveryLogRotation::isoStamp(*survey.oldest) : "none")
                  << "\n";
        return 0;
    }

    // A preview and a tally only read: they make neither the data folder nor a store where none is.
    const bool reads = command == "preview" || command == "usage";
    std::error_code missing;
    // Set for preview and usage only. For a command that writes, a missing store is no obstacle
    // and the opener below is still handed to the writer.
    const bool noStore = reads && !fs::exists(storeFile, missing);
    if (!reads && !runtime::Paths::ensurePrivateFolder(dataDir))
        return fail("cannot create the data folder " + dataDir.string());
    // The delivery log lives in the logs folder the application creates at launch; a write makes it
    // too, a read leaves a fresh home as it found it (its lines are dropped where no folder is).
    if (!reads) runtime::Paths::ensureLogsFolder();
    DictationHistoryWriter::Options options;
    // The path is captured by value because the writer keeps this function and calls it on its own
    // schedule. Without a store it stays unset, so a read has nothing that could create one.
    if (!noStore) options.makeContainer = [storeFile] { return DictationHistoryWriter::openStore(storeFile); };
    options.audio = archive;
    // The process's settings file lives for the whole run: a non-owning handle.
    options.retention = retention
                            ? DictationHistoryWriter::RetentionSource([choice = *retention] { return choice; })
                            : DictationHistoryWriter::storedRetention(std::shared_ptr<const runtime::SettingsStore>(
                                  std::shared_ptr<void>(), &runtime::Settings::standard()));
    // Echoed lines go to standard error, which keeps standard output to the results a script may
    // parse.
    options.log = [noStore](const std::string& line) {
        if (noStore) return;  // no store to open is what a reader expects, not a failure
        runtime::DeliveryLog::logDelivery(line);
        std::cerr << line << "\n";
    };
    options.clock = clock;
    DictationHistoryWriter writer(std::move(options));

    std::optional<std::vector<std::uint8_t>> wav;
    // Loaded before any command branch runs, so an unreadable file stops the command before
    // anything is filed.
    if (auto path = args.get("--wav")) {
        wav = readFile(*path);
        if (!wav) return fail("cannot read " + *path);
    }
    // No --wav gives no span at all, while an empty file gives a span of length zero. The span
    // only views the bytes in wav, which must stay alive and unchanged while the writer uses it.
    const auto audioSpan = [&]() -> std::optional<std::span<const std::uint8_t>> {
        if (!wav) return std::nullopt;
        return std::span<const std::uint8_t>(*wav);
    };
    // A given --duration wins over the length of the file: --duration 2.5 with a one-second WAV
    // files 2.5. With neither, the duration is 0.
    const double duration = args.has("--duration") ? std::stod(*args.get("--duration")) : (wav ? wavDuration(*wav) : 0);

    if (command == "file") {
        if (!args.has("--text")) return fail("file needs --text");
        const auto kept = writer.record(*args.get("--text"), args.get("--enhanced"), duration, std::nullopt,
                                        std::nullopt, args.get("--context"), audioSpan());
        // The row id is the test of success, not the returned path: a row can be filed without a
        // recording being kept, and is then printed with "recording none".
        if (!writer.lastRecordedRowID()) return fail("nothing was filed");
        dateRecording(kept, fixedNow);
        std::cout << "row " << writer.lastRecordedRowID()->string() << " recording " << (kept ? kept->string() : "none")
                  << "\n";
        return 0;
    }
    if (command == "unrecognized") {
        const auto kept = writer.recordUnrecognized(duration, std::nullopt, audioSpan());
        if (!writer.lastRecordedRowID()) return fail("nothing was filed");
        dateRecording(kept, fixedNow);
        std::cout << "row " << writer.lastRecordedRowID()->string() << " recording " << (kept ? kept->string() : "none")
                  << "\n";
        return 0;
    }
    if (command == "stage") {
        if (!wav) return fail("stage needs --wav");
        // Staging is judged by the returned path, unlike the filing commands, and prints only that
        // path.
        const auto staged = writer.stageUnfinishedAudio(*wav);
        if (!staged) return fail("nothing was staged");
        dateRecording(staged, fixedNow);
        std::cout << staged->string() << "\n";
        return 0;
    }
    if (command == "final") {
        const auto id = runtime::Uuid::parse(args.get("--id").value_or(""));
        if (!id || !args.has("--text")) return fail("final needs --id UUID and --text");
        // The call returns nothing, so exit code 0 says that the arguments were well formed, not
        // that a row with this id was found.
        writer.setFinalDeliveredText(*args.get("--text"), *id);
        return 0;
    }
    // Sweep and preview share this value, so under the same options a preview is worked out from
    // the same choice a sweep would apply.
    const AudioRetentionPreference choice = retention.value_or(AudioRetention::current(runtime::Settings::standard()));
    if (command == "sweep") {
        printTally("evicted", writer.enforceAudioBudget(choice));
        return 0;
    }
    if (command == "preview") {
        printTally("would delete", writer.retentionPreview(choice, args.has("--unfinished")));
        return 0;
    }
    if (command == "usage") {
        printTally("recordings", writer.recordingUsage());
        return 0;
    }
    // Reached by a command word that matched no branch above.
    std::cerr << kUsage;
    return 2;
}

int main(int argc, char** argv) {
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {  // a number option that is not a number
        // The catch takes every standard exception, so a failure other than a bad number is also
        // reported with this prefix and exit code 1.
        return fail(std::string("bad argument: ") + error.what());
    }
}
