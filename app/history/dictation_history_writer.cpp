#include "app/history/dictation_history_writer.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <utility>

#include "app/history/filing_trouble.h"
#include "app/history/history_data_folder.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"
#include "app/store/file_url.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::history {

namespace {

const runtime::Logger& storeLogger() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "history");
    return logger;
}

std::string roundedSeconds(double duration) {
    // Halves away from zero: a 30.5 s recording reads as 31s.
    const long long seconds = std::isfinite(duration) ? std::llround(duration) : 0;
    return std::to_string(seconds) + "s";
}

}  // namespace

DictationHistoryWriter::KeptRecordings::KeptRecordings(const Transcription& row) {
    if (row.id) ids.insert(*row.id);
    if (row.audioFileURL) {
        if (auto path = store::FileURL::path(*row.audioFileURL))
            paths.insert(store::FileURL::standardized(*path).string());
    }
}

void DictationHistoryWriter::KeptRecordings::formUnion(const KeptRecordings& other) {
    ids.insert(other.ids.begin(), other.ids.end());
    paths.insert(other.paths.begin(), other.paths.end());
}

DictationHistoryWriter::RetentionSource DictationHistoryWriter::storedRetention(
    std::shared_ptr<const runtime::SettingsStore> settings) {
    return [settings = std::move(settings)] { return AudioRetention::current(*settings); };
}

DictationHistoryWriter::DictationHistoryWriter(Options options)
    : logger_(runtime::kSharedSubsystem, "history"),
      audio_(options.audio ? std::move(*options.audio)
                           : AudioRecordingStore(AudioRecordingStore::applicationSupportDirectory())),
      retention_(options.retention ? std::move(options.retention)
                                   : RetentionSource([] { return AudioRetention::defaultChoice(); })),
      log_(std::move(options.log)),
      // Without an executor there is nothing to run a delayed sweep on: it runs at once instead.
      budgetSweepDelay_(options.executor != nullptr ? options.budgetSweepDelay : std::nullopt),
      executor_(options.executor),
      notifications_(options.notifications),
      polishLog_(options.polishLog),
      makeContainer_(std::move(options.makeContainer)),
      keepsUnfiled_(options.keepUnfiled) {
    if (options.spareFolder) spare_.emplace(*options.spareFolder);
    if (options.clock) {
        clockHolder_ = std::move(options.clock);
        clock_ = clockHolder_.get();
    } else if (executor_ != nullptr) {
        clock_ = &executor_->clock();
    } else {
        clockHolder_ = runtime::SystemClock::shared();
        clock_ = clockHolder_.get();
    }
    container_ = makeContainer_ ? makeContainer_() : nullptr;
    noteRepair();
    if (!container_) {
        log_(keepsUnfiled_ ? "history: store container FAILED to open — tried again when a dictation is filed"
                           : "history: store container FAILED to open — dictations will NOT be filed until relaunch");
    }
    adoptRecordingsKeptAsideEarlier();
}

void DictationHistoryWriter::adoptRecordingsKeptAsideEarlier() {
    if (!keepsUnfiled_ || !spare_) return;
    for (const AudioRecordingStore::AsideRecording& earlier : spare_->allAsideOldestFirst()) {
        std::ifstream in(earlier.url, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.empty()) continue;
        aside_.push_back({earlier.rowID, std::move(bytes), earlier.url});
    }
    if (aside_.empty()) return;
    // Their rows were filed in an earlier run: each recording joins its row, nothing is filed anew.
    log_("history: " + std::to_string(aside_.size()) +
         " recording(s) kept aside in an earlier run wait to join their rows");
    archiveRecordingsKeptAside();
    if (!aside_.empty()) scheduleUnfiledRetry();
}

DictationHistoryWriter::~DictationHistoryWriter() {
    pendingBudgetSweep_.cancel();
    pendingUnfiledRetry_.cancel();
    if (!unfiled_.empty()) {
        log_("history: " + std::to_string(unfiled_.size()) +
             " kept dictation(s) still unfiled at the end of the run (staged copies left for the next launch)");
    }
    if (!aside_.empty()) {
        log_("history: " + std::to_string(aside_.size()) +
             " recording(s) kept aside still not archived at the end of the run (spare copies left for the next "
             "launch)");
    }
}

bool DictationHistoryWriter::ensureContainer() {
    if (container_) return true;
    if (!keepsUnfiled_ || !makeContainer_) return false;
    container_ = makeContainer_();
    if (container_) log_("history: store container opened on a later try");
    noteRepair();
    return container_ != nullptr;
}

void DictationHistoryWriter::noteRepair() {
    if (!container_ || !container_->repair() || container_->repairCount() == repairsNoted_) return;
    // A new container, or a repair in this run: told once each.
    repairsNoted_ = container_->repairCount();
    const StoreRepair& repair = *container_->repair();
    // Several writers share one container; each tells its own log, the application tells the user once.
    log_("history: the store was damaged, set aside as " + repair.damagedCopy.filename().string() + "; " +
         std::to_string(repair.rowsCarried) + " readable row(s) carried into a fresh store");
    // TRANSLATORS: {0} is the path of the damaged copy, {1} a number of dictations.
    repairNotice_ = text::fill(text::tx("Orvel found the History store damaged and set it aside as {0}. The dictations "
                                        "it could still read ({1}) are in a new store, and new dictations are saved "
                                        "there."),
                               {repair.damagedCopy.string(), std::to_string(repair.rowsCarried)});
}

std::optional<std::string> DictationHistoryWriter::takeStoreRepairNotice() {
    // Another writer over the same container may have made the repair.
    noteRepair();
    std::optional<std::string> notice = std::move(repairNotice_);
    repairNotice_.reset();
    return notice;
}

std::shared_ptr<HistoryStoreContainer> DictationHistoryWriter::openDefaultStore(
    const std::optional<std::filesystem::path>& applicationDataFolder) {
    // A tool or test process has no application data folder, so it never creates or touches the store file.
    if (!applicationDataFolder) return nullptr;
    return openStore(*applicationDataFolder / HistoryDataFolder::kStoreFileName);
}

std::shared_ptr<HistoryStoreContainer> DictationHistoryWriter::openStore(const std::filesystem::path& file) {
    auto opened = HistoryStoreContainer::open(file);
    if (!opened) {
        storeLogger().error("Could not open the transcript store for writing: " + opened.error().description);
        return nullptr;
    }
    return opened.value();
}

std::optional<std::filesystem::path> DictationHistoryWriter::record(
    const std::string& text, const std::optional<std::string>& enhancedText, double duration,
    std::optional<double> transcriptionDuration, std::optional<double> enhancementDuration,
    const std::optional<std::string>& dynamicContext, std::optional<std::span<const std::uint8_t>> audioData) {
    return recordAt(now(), text, enhancedText, duration, transcriptionDuration, enhancementDuration, dynamicContext,
                    audioData);
}

std::optional<std::filesystem::path> DictationHistoryWriter::recordDated(
    runtime::WallTime recordedAt, const std::string& text, const std::optional<std::string>& enhancedText,
    double duration, std::optional<double> transcriptionDuration, std::optional<double> enhancementDuration,
    std::optional<std::span<const std::uint8_t>> audioData) {
    return recordAt(recordedAt, text, enhancedText, duration, transcriptionDuration, enhancementDuration, std::nullopt,
                    audioData);
}

std::optional<std::filesystem::path> DictationHistoryWriter::recordAt(
    runtime::WallTime at, const std::string& text, const std::optional<std::string>& enhancedText, double duration,
    std::optional<double> transcriptionDuration, std::optional<double> enhancementDuration,
    const std::optional<std::string>& dynamicContext, std::optional<std::span<const std::uint8_t>> audioData) {
    lastRecordedRowID_.reset();
    const bool captureEndedEarly = std::exchange(captureEndedEarly_, false);
    std::string trimmed = text::trim(text);
    lastKeptUnfiled_ = false;
    if (trimmed.empty()) return std::nullopt;
    if (!keepsUnfiled_ && !container_) return std::nullopt;
    // The row holds the dictation, not the space that set it apart from the field's earlier text.
    std::optional<std::string> enhanced;
    if (enhancedText) enhanced = text::trim(*enhancedText);
    if (enhanced && (enhanced->empty() || *enhanced == trimmed)) enhanced.reset();

    Transcription::Init init;
    init.text = trimmed;
    init.duration = duration;
    init.enhancedText = enhanced;
    init.transcriptionDuration = transcriptionDuration;
    init.enhancementDuration = enhancementDuration;
    init.transcriptionStatus = captureEndedEarly ? kStatusCaptureEndedEarly : kStatusCompleted;
    Transcription row = Transcription::make(std::move(init), at);
    row.dynamicContextComposed = dynamicContext;
    if (enhanced) {
        // Only the request whose result is exactly this polished text belongs on this row.
        if (std::optional<PolishRequestLog::Entry> request =
                polishLog_ ? polishLog_->request(*enhanced) : std::nullopt) {
            row.aiRequestSystemMessage = request->systemMessage;
            row.aiRequestUserMessage = request->userMessage;
        }
    }
    const std::string description = "chars=" + std::to_string(text::graphemeCount(trimmed));
    return file(std::move(row), audioData, description);
}

std::optional<std::filesystem::path> DictationHistoryWriter::recordUnrecognized(
    double duration, const std::optional<std::string>& dynamicContext,
    std::optional<std::span<const std::uint8_t>> audioData) {
    lastRecordedRowID_.reset();
    lastKeptUnfiled_ = false;
    if (!keepsUnfiled_ && !container_) return std::nullopt;
    Transcription::Init init;
    init.duration = duration;
    init.transcriptionStatus = kStatusFailed;
    Transcription row = Transcription::make(std::move(init), now());
    row.dynamicContextComposed = dynamicContext;
    return file(std::move(row), audioData, "unrecognized audio=" + roundedSeconds(duration));
}

void DictationHistoryWriter::recordPasswordField(double duration) {
    lastRecordedRowID_.reset();
    lastKeptUnfiled_ = false;
    captureEndedEarly_ = false;
    if (!keepsUnfiled_ && !container_) return;
    Transcription::Init init;
    init.duration = duration;
    init.transcriptionStatus = kStatusPasswordField;
    file(Transcription::make(std::move(init), now()), std::nullopt, "password field");
}

std::optional<std::filesystem::path> DictationHistoryWriter::file(
    Transcription row, std::optional<std::span<const std::uint8_t>> audioData, const std::string& description) {
    // Kept dictations go first, so History keeps the order they were spoken in.
    if (keepsUnfiled_) fileKeptDictations();
    std::optional<std::filesystem::path> kept;
    const bool filed = (keepsUnfiled_ && !unfiled_.empty()) ? false : fileRow(row, audioData, description, kept);
    if (filed) {
        lastRecordedRowID_ = row.id;
        return kept;
    }
    if (keepsUnfiled_) keepUnfiled(std::move(row), audioData, description);
    return std::nullopt;
}

bool DictationHistoryWriter::fileRow(Transcription row, std::optional<std::span<const std::uint8_t>> audioData,
                                     const std::string& description, std::optional<std::filesystem::path>& kept) {
    kept.reset();
    const std::optional<runtime::Uuid> rowID = row.id;
    if (!ensureContainer()) {
        log_("history: row NOT filed, no store " + description);
        return false;
    }
    if (!container_->stillNamesItsFile()) {
        // The data folder was removed or its store replaced: filing on would write into a file
        // that no later launch reads.
        const std::filesystem::path storeFile = container_->file();
        log_("history: the store file is gone or replaced under the running application — opening it anew");
        runtime::Paths::ensurePrivateFolder(storeFile.parent_path());
        auto reopened = HistoryStoreContainer::open(storeFile);
        if (!reopened) {
            logger_.error("Could not open the transcript store anew: " + reopened.error().description);
            log_("history: row NOT filed, the store could not be opened anew " + description);
            return false;
        }
        container_ = reopened.value();
        noteRepair();
    }
    auto context = container_->makeContext();
    const AudioRetentionPreference retention = retention_();
    std::optional<std::filesystem::path> saved;
    if (audioData && retention != AudioRetentionPreference::off) {
        saved = audio_.write(*audioData);
        if (saved) row.audioFileURL = store::FileURL::absoluteString(*saved);
    }

    auto before = context->countRows();
    std::int64_t storeRowsBeforeSave = before ? before.value() : -1;
    TranscriptionRef filed = context->insert(row);
    auto saveResult = context->save();
    if (!saveResult && saveResult.error().damaged) {
        // The store was damaged under the running application: it takes the launch's road now (set
        // aside, its readable rows carried into a fresh store, the user told) and this row goes into
        // the fresh store. Retrying into the damaged file could never succeed in this run.
        if (replaceDamagedStore(saveResult.error())) {
            context = container_->makeContext();
            before = context->countRows();
            storeRowsBeforeSave = before ? before.value() : -1;
            filed = context->insert(std::move(row));
            saveResult = context->save();
        }
    }
    if (!saveResult) {
        logger_.error("Could not file this dictation in history: " + saveResult.error().description);
        // The archive copy is taken back: the one recoverable copy of the dictation is the caller's
        // (the audio dictation control staged before transcribing, the file being imported or
        // recovered). Keeping this one as well would file the dictation twice at the next launch.
        if (saved) audio_.deleteRecording(*saved);
        log_("history: row save FAILED, took back the audio " + description);
        return false;
    }

    auto after = context->countRows();
    const std::int64_t storeRowsAfterSave = after ? after.value() : -1;
    log_("history: row filed " + description + " storeRows=" + std::to_string(storeRowsAfterSave));
    if (std::optional<std::string> alarm = counterAlarmLine(storeRowsBeforeSave, storeRowsAfterSave)) log_(*alarm);

    if (budgetSweepDelay_) {
        scheduleBudgetSweep(*budgetSweepDelay_, context, KeptRecordings(*filed));
    } else {
        enforceAudioBudget(*context, KeptRecordings(*filed), std::nullopt);
    }
    postDidAppendRow();
    kept = saved;
    // Filed through the store's open files while the archive refused the recording: the row must
    // not lose it for good.
    if (keepsUnfiled_ && audioData && retention != AudioRetentionPreference::off && !saved && rowID)
        keepRecordingAside(*rowID, *audioData);
    return true;
}

void DictationHistoryWriter::keepRecordingAside(const runtime::Uuid& rowID, std::span<const std::uint8_t> audio) {
    AsideRecording aside{rowID, std::vector<std::uint8_t>(audio.begin(), audio.end()), std::nullopt};
    // A copy that outlives the run, named for its row: the next launch joins it to that row.
    if (spare_) aside.spare = spare_->writeAside(rowID, audio);
    aside_.push_back(std::move(aside));
    // The recordings folder is the one that refused; the store's folder took the row.
    const std::filesystem::path folder = audio_.directory();
    const FilingTrouble trouble = filingTroubleOf(folder);
    log_("history: row filed WITHOUT its recording, the archive refused it; kept aside trouble=" +
         std::string(filingTroubleLogWord(trouble)) + " spare=" + (aside_.back().spare ? "yes" : "no") +
         " waiting=" + std::to_string(aside_.size()));
    if (!toldOfAside_) {
        toldOfAside_ = true;
        unfiledNotice_ = recordingKeptAsideNotice(trouble, folder);
    }
    scheduleUnfiledRetry();
}

void DictationHistoryWriter::archiveRecordingsKeptAside() {
    if (!aside_.empty()) ensureContainer();
    while (!aside_.empty() && container_) {
        AsideRecording& next = aside_.front();
        const std::optional<std::filesystem::path> saved = audio_.write(next.audio);
        if (!saved) break;
        auto context = container_->makeContext();
        auto rows = context->fetchRows(next.rowID);
        if (!rows) {
            // Unreadable now is not gone: the recording waits for the next try.
            audio_.deleteRecording(*saved);
            break;
        }
        if (!rows.value().empty()) {
            rows.value().front()->audioFileURL = store::FileURL::absoluteString(*saved);
            if (!context->save()) {
                audio_.deleteRecording(*saved);
                break;
            }
        } else {
            // The row is gone (deleted by the user meanwhile): its recording goes with it.
            audio_.deleteRecording(*saved);
        }
        log_("history: a recording kept aside is filed with its row waiting=" + std::to_string(aside_.size() - 1));
        if (spare_ && next.spare) spare_->deleteRecording(*next.spare);
        aside_.erase(aside_.begin());
    }
    if (aside_.empty()) toldOfAside_ = false;
}

bool DictationHistoryWriter::replaceDamagedStore(const StoreError& error) {
    log_("history: the store is damaged (" + error.description + ") — setting it aside and filing into a fresh store");
    auto replaced = container_->replaceDamaged(error.description);
    if (!replaced) {
        logger_.error("Could not replace the damaged transcript store: " + replaced.error().description);
        // Opened anew at the next filing (a writer that keeps its dictations tries again).
        container_.reset();
        return false;
    }
    noteRepair();
    if (notifications_) notifications_->post(runtime::notifications::kHistoryStoreReplaced);
    return true;
}

void DictationHistoryWriter::keepUnfiled(Transcription row, std::optional<std::span<const std::uint8_t>> audioData,
                                         const std::string& description) {
    Unfiled kept{std::move(row), std::nullopt, description, std::nullopt, std::nullopt};
    if (audioData) {
        kept.audio.emplace(audioData->begin(), audioData->end());
        // A copy that outlives a crash of this run, outside the folder that refused the row; the
        // next launch's recovery brings it home.
        // On the same disk too: a data folder replaced by a file or made read-only refuses what
        // another folder of the disk still takes.
        if (spare_) kept.spare = spare_->writeUnfinished(*audioData);
    }
    unfiled_.push_back(std::move(kept));
    lastKeptUnfiled_ = true;
    const std::filesystem::path folder = audio_.directory().parent_path();
    const FilingTrouble trouble = filingTroubleOf(folder);
    log_("history: kept an unfiled dictation in memory " + description + " trouble=" + filingTroubleLogWord(trouble) +
         " waiting=" + std::to_string(unfiled_.size()));
    if (!toldOfUnfiled_) {
        toldOfUnfiled_ = true;
        unfiledNotice_ = unfiledDictationNotice(trouble, folder);
    }
    scheduleUnfiledRetry();
}

void DictationHistoryWriter::entrustStagedAudio(const std::filesystem::path& staged) {
    if (!lastKeptUnfiled_ || unfiled_.empty()) return;
    unfiled_.back().staged = staged;
    // The staged copy in the data folder is the lasting one: the spare copy is not needed.
    takeBackSpare(unfiled_.back());
}

void DictationHistoryWriter::takeBackSpare(Unfiled& unfiled) {
    if (spare_ && unfiled.spare) spare_->deleteRecording(*unfiled.spare);
    unfiled.spare.reset();
}

std::optional<std::string> DictationHistoryWriter::takeUnfiledNotice() {
    std::optional<std::string> notice = std::move(unfiledNotice_);
    unfiledNotice_.reset();
    return notice;
}

std::size_t DictationHistoryWriter::fileKeptDictations() {
    archiveRecordingsKeptAside();
    while (!unfiled_.empty()) {
        Unfiled& next = unfiled_.front();
        std::optional<std::filesystem::path> kept;
        std::optional<std::span<const std::uint8_t>> audio;
        if (next.audio) audio = std::span<const std::uint8_t>(*next.audio);
        if (!fileRow(next.row, audio, next.description, kept)) break;
        log_("history: filed a kept dictation " + next.description + " waiting=" + std::to_string(unfiled_.size() - 1));
        if (next.staged) {
            stagedInFlight_.erase(store::FileURL::standardized(*next.staged).string());
            audio_.deleteRecording(*next.staged);
        }
        takeBackSpare(next);
        unfiled_.erase(unfiled_.begin());
    }
    // A new spell of trouble is told again.
    if (unfiled_.empty()) {
        toldOfUnfiled_ = false;
        if (!toldOfAside_) unfiledNotice_.reset();
    }
    if (!unfiled_.empty() || !aside_.empty()) scheduleUnfiledRetry();
    return unfiled_.size();
}

void DictationHistoryWriter::scheduleUnfiledRetry() {
    if (executor_ == nullptr || pendingUnfiledRetry_.valid()) return;
    std::weak_ptr<int> alive = lifetime_;
    pendingUnfiledRetry_ = executor_->postAfter(kUnfiledRetryInterval, [this, alive] {
        if (alive.expired()) return;
        pendingUnfiledRetry_ = runtime::TaskHandle();
        fileKeptDictations();
    });
}

std::optional<std::string> DictationHistoryWriter::counterAlarmLine(std::int64_t storeRowsBeforeSave,
                                                                    std::int64_t storeRowsAfterSave) {
    auto unreadable = [](const char* word) {
        return std::string("history: ALARM storeRows unreadable ") + word +
               " a successful save (count failed) — the pk counter may have diverged; relaunch Orvel now";
    };
    if (storeRowsAfterSave < 0) return unreadable("after");
    if (storeRowsBeforeSave < 0) return unreadable("before");
    if (storeRowsAfterSave > storeRowsBeforeSave) return std::nullopt;
    return "history: ALARM storeRows did not advance after a successful save (storeRows=" +
           std::to_string(storeRowsAfterSave) + ", before=" + std::to_string(storeRowsBeforeSave) +
           ") — the pk counter has diverged and this row may have overwritten an older one; relaunch Orvel now";
}

std::optional<std::filesystem::path> DictationHistoryWriter::stageUnfinishedAudio(
    std::span<const std::uint8_t> audioData) {
    // Staged whatever the retention choice: until its row is filed this is the only copy of the
    // dictation. Dictation control deletes it once the row is filed, and the launch recovery treats
    // a file left under "off" as it does any other.
    std::optional<std::filesystem::path> staged = audio_.writeUnfinished(audioData);
    if (staged) stagedInFlight_.insert(store::FileURL::standardized(*staged).string());
    if (!staged) {
        log_("history: could not stage the audio of a dictation in flight bytes=" + std::to_string(audioData.size()));
    }
    return staged;
}

void DictationHistoryWriter::setFinalDeliveredText(const std::string& text, const runtime::Uuid& rowID) {
    if (!container_) return;
    auto context = container_->makeContext();
    auto rows = context->fetchRows(rowID);
    if (!rows || rows.value().empty()) {
        logger_.error("No history row to file the final delivered text against");
        return;
    }
    const std::string delivered = text::trim(text);  // without the separator the field took with it
    rows.value().front()->finalDeliveredText = delivered;
    auto saved = context->save();
    if (!saved && saved.error().damaged && replaceDamagedStore(saved.error())) {
        // The row was carried into the fresh store under its key when it could still be read.
        context = container_->makeContext();
        rows = context->fetchRows(rowID);
        if (!rows || rows.value().empty()) {
            logger_.error("The damaged store's row was not carried; its final delivered text is not filed");
            return;
        }
        rows.value().front()->finalDeliveredText = delivered;
        saved = context->save();
    }
    if (!saved) logger_.error("Could not file the final delivered text: " + saved.error().description);
}

void DictationHistoryWriter::postDidAppendRow() {
    if (notifications_) notifications_->post(runtime::notifications::kHistoryDidAppendRow);
}

}  // namespace orvel::history
