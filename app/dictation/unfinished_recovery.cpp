#include "app/dictation/unfinished_recovery.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "app/text/interface_text.h"

namespace orvel::dictation {

using history::AudioRetentionPreference;

std::map<std::string, std::int64_t> UnfinishedRecoveryFailures::counts() const {
    std::map<std::string, std::int64_t> result;
    const auto stored = defaults_.dictionaryValue(kKey);
    if (!stored) return result;
    for (const auto& [name, value] : *stored) {
        if (const auto* number = std::get_if<std::int64_t>(&value.value)) result[name] = *number;
    }
    return result;
}

std::int64_t UnfinishedRecoveryFailures::count(const std::filesystem::path& file) const {
    const auto all = counts();
    const auto found = all.find(file.filename().string());
    return found == all.end() ? 0 : found->second;
}

void UnfinishedRecoveryFailures::write(const std::map<std::string, std::int64_t>& counts) {
    runtime::SettingsDictionary dictionary;
    for (const auto& [name, count] : counts) dictionary[name] = runtime::SettingsValue(count);
    defaults_.set(kKey, runtime::SettingsValue(std::move(dictionary)));
}

void UnfinishedRecoveryFailures::keepOnly(const std::vector<std::filesystem::path>& files) {
    auto all = counts();
    const std::size_t before = all.size();
    std::erase_if(all, [&](const auto& entry) {
        for (const auto& file : files)
            if (file.filename().string() == entry.first) return false;
        return true;
    });
    if (all.size() != before) write(all);
}

void UnfinishedRecoveryFailures::clear(const std::filesystem::path& file) {
    auto all = counts();
    if (all.erase(file.filename().string()) > 0) write(all);
}

std::int64_t UnfinishedRecoveryFailures::noteFailure(const std::filesystem::path& file) {
    auto all = counts();
    const std::int64_t raised = ++all[file.filename().string()];
    write(all);
    return raised;
}

std::vector<std::filesystem::path> UnfinishedDictationRecovery::start(Dependencies dependencies) {
    history::AudioRecordingStore store(dependencies.recordingsFolder);
    const AudioRetentionPreference retention =
        dependencies.retention ? dependencies.retention() : AudioRetentionPreference::sevenDays;
    const runtime::WallTime now = dependencies.main->clock().now();
    // A crash in the middle of writing a recording leaves a hidden half-written file nothing lists.
    if (const auto swept = store.sweepAbandonedPartialWrites(now); !swept.empty())
        dependencies.log("history: removed " + std::to_string(swept.size()) +
                         " half-written recording file(s) a crash left");
    if (dependencies.spareRecordingsFolder) {
        if (const int adopted =
                store.adoptStagedFrom(history::AudioRecordingStore(*dependencies.spareRecordingsFolder)))
            dependencies.log("history: brought " + std::to_string(adopted) +
                             " unfiled dictation(s) over from the spare folder");
    }
    store.forgetTypedNotesWithoutAudio();
    auto files = store.recoverableUnfinished(retention, now);
    if (files.empty()) return files;

    UnfinishedRecoveryFailures(*dependencies.defaults).keepOnly(files);
    dependencies.log("history: " + std::to_string(files.size()) + " unfinished dictation(s) from the previous run");

    std::shared_ptr<UnfinishedDictationRecovery> recovery(
        new UnfinishedDictationRecovery(std::move(dependencies), files, retention));
    std::weak_ptr<UnfinishedDictationRecovery> weak = recovery;
    // The recovery keeps itself alive through the closures it hands out; a launch check that never
    // answers (the application going away) leaves every file for the next launch.
    auto begin = [recovery] { recovery->next(); };
    if (recovery->d_.whenStartupChecked) {
        recovery->d_.whenStartupChecked(begin);
    } else {
        recovery->d_.main->post(begin);
    }
    return files;
}

UnfinishedDictationRecovery::UnfinishedDictationRecovery(Dependencies dependencies,
                                                         std::vector<std::filesystem::path> files,
                                                         AudioRetentionPreference retention)
    : d_(std::move(dependencies)),
      store_(d_.recordingsFolder),
      failures_(*d_.defaults),
      files_(std::move(files)),
      retention_(retention) {}

bool UnfinishedDictationRecovery::takeBack(const std::filesystem::path& file) {
    if (!store_.deleteRecording(file)) return false;
    history::AudioRecordingStore::forgetTypedBeforeTheEnd(file);
    failures_.clear(file);
    return true;
}

void UnfinishedDictationRecovery::next() {
    while (index_ < files_.size()) {
        const auto& file = files_[index_];
        const std::int64_t failed = failures_.count(file);
        if (failed >= failures_.limit()) {
            if (keepsRecordings()) {
                d_.log("history: an unfinished dictation has failed every launch, left alone");
            } else {
                // Kept no longer than a kept recording would be retried; then the user's choice
                // of keeping no recordings applies.
                takeBack(file);
                d_.log("history: an unfinished dictation could not be recovered, taken back (recordings are not kept)");
            }
            ++index_;
            continue;
        }
        attempt(file, 0);
        return;
    }
    finish();
}

void UnfinishedDictationRecovery::attempt(const std::filesystem::path& file, int busyWaits) {
    auto self = shared_from_this();
    d_.runImport(file, [self, file, busyWaits](Outcome outcome) { self->settle(file, busyWaits, outcome); });
}

void UnfinishedDictationRecovery::settle(const std::filesystem::path& file, int busyWaits, const Outcome& outcome) {
    using Kind = Outcome::Kind;
    switch (outcome.kind) {
        case Kind::imported:
            if (const auto typed = history::AudioRecordingStore::typedBeforeTheEnd(file)) {
                ++partlyTypedCount_;
                const std::string end = endNotTyped(*typed, outcome.enhancedText.value_or(outcome.text));
                if (!end.empty()) untypedEnds_ += (untypedEnds_.empty() ? "" : "\n\n") + end;
            }
            takeBack(file);
            ++filedCount_;
            d_.log("history: recovered an unfinished dictation");
            break;
        case Kind::noSpeech:
            takeBack(file);
            d_.log("history: an unfinished dictation held no speech, taken back");
            break;
        case Kind::failed: {
            if (outcome.notFiled) {
                // The store refused the row: a fault of the store, not of the recording, so it
                // is not counted against the file, which stays the dictation's only copy.
                d_.log(
                    "history: an unfinished dictation could not be filed (the store refused it), left for the next "
                    "launch");
                break;
            }
            // Both modes keep a failed file for the same number of launches: deleting it at once when
            // recordings are not kept would throw away the only copy of the dictation.
            const std::int64_t failed = failures_.noteFailure(file);
            if (!keepsRecordings() && failed >= failures_.limit()) {
                takeBack(file);
                d_.log("history: an unfinished dictation could not be recovered, taken back (recordings are not kept)");
            } else {
                d_.log("history: could not recover an unfinished dictation, left for the next launch");
            }
            break;
        }
        case Kind::busy:
            if (!keepsRecordings()) {
                d_.log(
                    "history: an unfinished dictation was deferred by a dictation, left for the next launch (never "
                    "attempted, so nothing is dropped)");
                break;
            }
            if (busyWaits < kBusyWaits) {
                auto self = shared_from_this();
                d_.main->postAfter(kBusyWait, [self, file, busyWaits] { self->attempt(file, busyWaits + 1); });
                return;
            }
            d_.log("history: unfinished dictations deferred, a dictation was on");
            finish();
            return;
    }
    ++index_;
    next();
}

void UnfinishedDictationRecovery::finish() {
    // Where the quit came after typing began, the field holds the start and History the whole:
    // that is what the user needs to hear.
    if (filedCount_ >= 1 && partlyTypedCount_ > 0 && !untypedEnds_.empty() && d_.announceOffering)
        d_.announceOffering(text::tx(kPartlyTypedAnnouncement), untypedEnds_);
    else if (filedCount_ >= 1 && d_.announce)
        d_.announce(text::tx(partlyTypedCount_ > 0 ? kPartlyTypedAnnouncement : kAnnouncement));
    index_ = files_.size();
}

namespace {
struct Word {
    std::size_t at;        // where it begins in its text
    std::string compared;  // lower case, without punctuation
};

std::vector<Word> wordsOf(const std::string& text) {
    std::vector<Word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        Word word{i, {}};
        for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Bytes of other scripts are kept as they are; ASCII punctuation is not a word's.
            if (c >= 0x80 || std::isalnum(c)) word.compared += static_cast<char>(std::tolower(c));
        }
        words.push_back(std::move(word));
    }
    return words;
}
}  // namespace

std::string UnfinishedDictationRecovery::endNotTyped(const std::string& typed, const std::string& filed) {
    const auto t = wordsOf(typed);
    const auto f = wordsOf(filed);
    if (f.empty()) return {};
    if (t.empty()) return filed;
    // Beyond this a dictation is hours long: the end is then counted by words, not aligned.
    constexpr std::size_t kMostCells = 4'000'000;
    std::size_t after = 0;  // filed words up to here are in the field
    if (t.size() * f.size() > kMostCells) {
        after = std::min(t.size(), f.size());
    } else {
        // The longest common subsequence of the words, filled from the ends so the walk below
        // runs forward.
        const std::size_t cols = f.size() + 1;
        std::vector<std::uint32_t> lcs((t.size() + 1) * cols, 0);
        for (std::size_t i = t.size(); i-- > 0;)
            for (std::size_t j = f.size(); j-- > 0;)
                lcs[i * cols + j] = t[i].compared == f[j].compared && !t[i].compared.empty()
                                        ? lcs[(i + 1) * cols + j + 1] + 1
                                        : std::max(lcs[(i + 1) * cols + j], lcs[i * cols + j + 1]);
        std::size_t i = 0, j = 0;
        while (i < t.size() && j < f.size()) {
            if (t[i].compared == f[j].compared && !t[i].compared.empty()) {
                after = ++j;
                ++i;
            } else if (lcs[(i + 1) * cols + j] >= lcs[i * cols + j + 1]) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    if (after >= f.size()) return {};
    return filed.substr(f[after].at);
}

}  // namespace orvel::dictation
