/*
 * Keeps a size-limited log of what the learner decided about each candidate, one JSON object per
 * line, and answers questions about the past from it. Entry::of turns a report into a record,
 * toJson and appendLine put it at the end of the file, and trimming follows each successful
 * append. The prior… functions read the whole file back through entries and count matching
 * candidates, so their answers reach back no further than trimming has left. The gate names are
 * the contract between the writing and the counting side: renaming one makes older lines stop
 * counting.
 */
#include "app/learning/learner_diagnostics_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "app/runtime/xdg_paths.h"
#include "app/runtime/logger.h"
#include "app/runtime/private_file.h"
#include "app/text/unicode_text.h"

namespace orvel::learning {

namespace fs = std::filesystem;

namespace {

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "LearnerDiagnostics");
    return instance;
}

// A write may take just part of the bytes: if 60 of 100 go out, the loop continues with the other
// 40. An interrupted call is repeated, and on failure errno is left for the caller to report.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

template <typename T>
bool take(const nlohmann::json& object, const char* key, T& out) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_number_integer()) return false;
    }
    out = it->get<T>();
    return true;
}

std::optional<LearnerDiagnosticsLog::Entry::Candidate> candidateFrom(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    LearnerDiagnosticsLog::Entry::Candidate c;
    if (!take(object, "gate", c.gate) || !take(object, "from", c.from) || !take(object, "to", c.to) ||
        !take(object, "interior", c.interior))
        return std::nullopt;
    // The optional fields may be absent or null, which both mean unset, but a value of the wrong
    // type rejects the candidate.
    if (const auto it = object.find("distance"); it != object.end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        c.distance = it->get<double>();
    }
    if (const auto it = object.find("measurement"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        c.measurement = it->get<std::string>();
    }
    for (auto [key, field] : {std::pair{"fromChars", &c.fromChars}, std::pair{"toChars", &c.toChars}}) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) continue;
        if (!it->is_number_integer()) return std::nullopt;
        *field = it->get<std::int64_t>();
    }
    return c;
}

template <typename Counts>
std::int64_t countCandidates(const fs::path& file, Counts counts) {
    const auto data = LearnerDiagnosticsLog::read(file);
    // A log that is missing or cannot be read counts as no history.
    if (!data) return 0;
    std::int64_t total = 0;
    for (const auto& entry : LearnerDiagnosticsLog::entries(*data))
        for (const auto& candidate : entry.candidates)
            if (counts(candidate)) ++total;
    return total;
}

}  // namespace

LearnerDiagnosticsLog::Entry LearnerDiagnosticsLog::Entry::of(const LearnerReport& report, const std::string& app,
                                                              const std::string& pasted, const std::string& edited,
                                                              bool sampled, std::chrono::system_clock::time_point now) {
    Entry entry;
    entry.at = timestamp(now);
    entry.app = app;
    entry.pastedChars = static_cast<std::int64_t>(text::graphemeCount(pasted));
    entry.editedChars = static_cast<std::int64_t>(text::graphemeCount(edited));
    entry.sampled = sampled;
    if (report.blocked) entry.blocked = rawValue(*report.blocked);
    for (const auto& c : report.candidates) {
        const std::string gate = c.verdict.gate();
        // For these two gates the texts are left out and their lengths in characters are stored
        // instead. Such candidates therefore cannot match a non-empty pair in the counting
        // functions. For the other gates the texts are kept and the lengths stay unset.
        if (gate == "one-side-empty" || gate == "span-too-long") {
            entry.candidates.push_back({gate, "", "", c.isInterior, c.normalizedDistance, c.verdict.measurement(),
                                        static_cast<std::int64_t>(text::graphemeCount(c.original)),
                                        static_cast<std::int64_t>(text::graphemeCount(c.corrected))});
            continue;
        }
        entry.candidates.push_back(
            {gate, c.original, c.corrected, c.isInterior, c.normalizedDistance, c.verdict.measurement()});
    }
    return entry;
}

nlohmann::ordered_json LearnerDiagnosticsLog::Entry::toJson() const {
    // The ordered type writes keys in the order they are set, so the lines share one layout. Unset
    // optionals are omitted, which fromJson reads back as unset.
    nlohmann::ordered_json object;
    object["at"] = at;
    object["app"] = app;
    object["pastedChars"] = pastedChars;
    object["editedChars"] = editedChars;
    object["sampled"] = sampled;
    if (blocked) object["blocked"] = *blocked;
    object["candidates"] = nlohmann::ordered_json::array();
    for (const auto& c : candidates) {
        nlohmann::ordered_json item;
        item["gate"] = c.gate;
        item["from"] = c.from;
        item["to"] = c.to;
        item["interior"] = c.interior;
        if (c.distance) item["distance"] = *c.distance;
        if (c.measurement) item["measurement"] = *c.measurement;
        if (c.fromChars) item["fromChars"] = *c.fromChars;
        if (c.toChars) item["toChars"] = *c.toChars;
        object["candidates"].push_back(std::move(item));
    }
    return object;
}

std::optional<LearnerDiagnosticsLog::Entry> LearnerDiagnosticsLog::Entry::fromJson(std::string_view line) {
    // With exceptions turned off, a broken line yields a discarded value, not a throw, so one
    // damaged line does not stop the reading of the log.
    const auto object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    Entry entry;
    if (!take(object, "at", entry.at) || !take(object, "app", entry.app) ||
        !take(object, "pastedChars", entry.pastedChars) || !take(object, "editedChars", entry.editedChars) ||
        !take(object, "sampled", entry.sampled))
        return std::nullopt;
    if (const auto it = object.find("blocked"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        entry.blocked = it->get<std::string>();
    }
    const auto candidates = object.find("candidates");
    if (candidates == object.end() || !candidates->is_array()) return std::nullopt;
    for (const auto& item : *candidates) {
        auto candidate = candidateFrom(item);
        // One bad candidate rejects the whole entry, so a count does not rest on a half-read line.
        if (!candidate) return std::nullopt;
        entry.candidates.push_back(std::move(*candidate));
    }
    return entry;
}

fs::path LearnerDiagnosticsLog::url(const fs::path& dataFolder) { return dataFolder / "learning-gates.jsonl"; }

// Local time in whole seconds with its distance from UTC, in ISO 8601 form.
std::string LearnerDiagnosticsLog::timestamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(stamp) + "Z";
    // The sign is written separately, so the division works on a positive number. An offset of
    // -12600 seconds gives 12600 / 3600 = 3 and 1800 / 60 = 30, printed as -03:30.
    const long magnitude = offset < 0 ? -offset : offset;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return std::string(stamp) + zone;
}

void LearnerDiagnosticsLog::appendLine(const nlohmann::ordered_json& record, const fs::path& file,
                                       std::int64_t maxBytes) {
    std::string line;
    try {
        // Without an indent, dump gives a single line and escapes line feeds inside strings, which
        // is what lets entries split the file at line feeds.
        line = record.dump();  // throws on text that is not UTF-8: the entry is dropped
    } catch (...) {
        return;
    }
    line.push_back('\n');
    const auto fail = [&](const std::string& why) {
        logger().notice("learning: could not append gate diagnostics: " + why);
    };
    if (!runtime::Paths::ensurePrivateFolder(file.parent_path())) {
        fail("could not create " + file.parent_path().string() + ": " + std::strerror(errno));
        return;
    }
    // Created only when absent: an existing log that cannot be opened must not be replaced.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(file.string() + ": " + std::strerror(errno));
        return;
    }
    ::fchmod(fd, 0600);
    // A line that does not fit (a full disk) is cut back to the last whole one, so the next line is
    // never glued onto a half; a half line an earlier build left gets a line feed first.
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    // Starts as a line feed so that an empty file, or a last byte that cannot be read, adds no
    // extra one.
    char last = '\n';
    // In a file of 120 bytes this reads the byte at 119. The added line feed turns a half line
    // into a line of its own, which entries drops without harming the new record.
    if (sized && before.st_size > 0 && ::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n')
        line.insert(line.begin(), '\n');
    const bool written = writeAll(fd, line);
    // Saved at once, because ftruncate and close may overwrite errno before the message is built.
    const int error = errno;
    // Without a known size, st_size would still be 0 and the cut would empty the log.
    if (!written && sized) (void)!::ftruncate(fd, before.st_size);
    ::close(fd);
    if (!written) {
        fail(file.string() + ": " + std::strerror(error));
        return;
    }
    trimIfNeeded(file, maxBytes);
}

void LearnerDiagnosticsLog::trimIfNeeded(const fs::path& file, std::int64_t maxBytes) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return;
    // A file of exactly maxBytes is left alone.
    if (static_cast<std::int64_t>(info.st_size) <= maxBytes) return;
    const auto data = read(file);
    if (!data) return;
    // Cutting to half and not to the limit leaves room for many appends before the next rewrite.
    const auto half = static_cast<std::size_t>(maxBytes / 2);
    const std::string_view tail = std::string_view(*data).substr(data->size() > half ? data->size() - half : 0);
    // The tail usually begins in the middle of a line, so everything up to its first line feed is
    // dropped. With a limit of 1000 and a file of 1010 bytes, the tail starts at byte 510 and what
    // is kept starts with the next full line. Without a line feed the file stays as it is.
    const auto newline = tail.find('\n');
    if (newline == std::string_view::npos) return;
    // Written aside and renamed into place, readable by the user only.
    (void)runtime::PrivateFile::write(file, tail.substr(newline + 1));
}

std::vector<LearnerDiagnosticsLog::Entry> LearnerDiagnosticsLog::entries(std::string_view data) {
    std::vector<Entry> out;
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        // A last line without a line feed is still tried.
        if (end == std::string_view::npos) end = data.size();
        if (end > start) {
            // Lines that do not parse are skipped without notice, and the order of the file is
            // kept.
            if (auto entry = Entry::fromJson(data.substr(start, end - start))) out.push_back(std::move(*entry));
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::string> LearnerDiagnosticsLog::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Just a real read error gives no value. An empty file gives an empty string, because copying
    // no characters marks the output stream as failed and not the input.
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

std::int64_t LearnerDiagnosticsLog::priorTooDistantRejections(const std::string& original, const std::string& corrected,
                                                              const fs::path& file) {
    // Case is ignored on both sides, so "Orvel" in the log matches "orvel" in the question.
    const std::string from = text::toLower(original), to = text::toLower(corrected);
    return countCandidates(file, [&](const Entry::Candidate& c) {
        // Candidates that are not interior are left out here, while the count of accepted
        // corrections below takes them in.
        return c.gate == "too-distant" && c.interior && text::toLower(c.from) == from && text::toLower(c.to) == to;
    });
}

std::int64_t LearnerDiagnosticsLog::priorAcceptedCorrections(const std::string& original, const std::string& corrected,
                                                             const fs::path& file) {
    const std::string from = text::toLower(original), to = text::toLower(corrected);
    return countCandidates(file, [&](const Entry::Candidate& c) {
        // Tests the beginning of the gate name, so every gate starting with "accepted" counts.
        return text::startsWith(c.gate, "accepted") && text::toLower(c.from) == from && text::toLower(c.to) == to;
    });
}

std::int64_t LearnerDiagnosticsLog::priorCommonTriggerRefusals(const std::string& original,
                                                               const std::string& corrected, const fs::path& file) {
    return countCandidates(file, [&](const Entry::Candidate& c) {
        // Either gate counts, and the texts must match exactly, case included, unlike in the two
        // counts above.
        return (c.gate == "chinese-trigger-too-common" || c.gate == "corrected-too-short") && c.interior &&
               c.from == original && c.to == corrected;
    });
}

}  // namespace orvel::learning
