/*
 * Keeps a JSON object that maps each term to a list of spellings, and fills it from refusals in
 * the learning-gates log. A change reads the whole file, edits the map and writes it back whole,
 * with no lock taken here, so calls that change the same file must not overlap. The backfill runs
 * from runAtLaunch through run and pending to qualifyingPairs, which counts and filters the logged
 * pairs. Pending then drops those already in the file, and run stores the rest one by one through
 * TaughtSpellings::add.
 */
#include "app/learning/taught_spellings.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/unreadable_file.h"
#include "app/runtime/logger.h"
#include "app/runtime/private_file.h"
#include "app/runtime/utc_stamp.h"
#include "app/text/unicode_text.h"

namespace orvel::learning {

namespace fs = std::filesystem;

namespace {

using Spellings = std::map<std::string, std::vector<std::string>>;

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "TaughtSpellings");
    return instance;
}

// A missing file gives no spellings and damaged false, so a first add goes straight to saving.
// When damaged is true the spellings are empty, even if part of the file parsed.
struct Contents {
    Spellings spellings;
    bool damaged = false;  // the file exists and reads, but is not an object of spelling lists
};

Contents readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that is there but will not open is as damaged as one that does not parse: taken as empty
    // and saved over, it would lose every spelling in it.
    if (!in) return {{}, UnreadableFile::existsButCannotBeOpened(file)};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return {{}, true};
    // Parsing without exceptions yields a discarded value on bad input; an empty file is bad input
    // too and so counts as damaged.
    const auto parsed = nlohmann::json::parse(bytes.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {{}, true};
    Contents out;
    for (const auto& [term, list] : parsed.items()) {
        // One malformed list condemns the whole file: returning the part read so far would let the
        // next save drop the rest.
        if (!list.is_array()) return {{}, true};
        auto& spellings = out.spellings[term];
        for (const auto& spelling : list) {
            if (!spelling.is_string()) return {{}, true};
            spellings.push_back(spelling.get<std::string>());
        }
    }
    return out;
}

// A file that does not read as spellings is kept beside its place, never overwritten, so what the
// user taught can still be recovered by hand. False when it could not be moved: nothing is written.
bool moveAsideIfDamaged(const Contents& contents, const fs::path& file) {
    if (!contents.damaged) return true;
    const auto aside = UnreadableFile::setAside(file, "corrupt");
    if (!aside) {
        logger().error("taught spellings " + file.string() + " do not read and could not be set aside: " +
                       std::strerror(errno) + "; nothing is written over them");
        return false;
    }
    logger().error("taught spellings " + file.string() + " do not read; kept as " + aside->string());
    return true;
}

bool save(const Spellings& spellings, const fs::path& file) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [term, list] : spellings) object[term] = list;  // the map keeps the keys sorted
    std::string data;
    try {
        // dump throws on text that is not valid UTF-8; it runs before the file is touched, so that
        // failure leaves the old contents in place.
        data = object.dump(2);
    } catch (...) {
        return false;
    }
    return runtime::PrivateFile::replace(file, data);
}

bool listed(const Spellings& spellings, const std::string& term, const std::string& spelling) {
    const auto it = spellings.find(term);
    return it != spellings.end() && std::find(it->second.begin(), it->second.end(), spelling) != it->second.end();
}

bool sameSyllables(const std::string& a, const std::string& b) {
    const auto x = textcleanup::HomophoneVocabularyMatcher::syllables(a);
    if (!x) return false;
    const auto y = textcleanup::HomophoneVocabularyMatcher::syllables(b);
    return y && *x == *y;
}

}  // namespace

std::optional<fs::path> TaughtSpellings::liveURL(const std::optional<fs::path>& applicationDataFolder) {
    if (!applicationDataFolder) return std::nullopt;
    return *applicationDataFolder / kFileName;
}

bool TaughtSpellings::add(const std::string& spelling, const std::string& term, const fs::path& at) {
    const std::string trimmed = text::trim(spelling);
    if (trimmed.empty() || trimmed == term) return false;
    Contents contents = readFile(at);
    if (listed(contents.spellings, term, trimmed)) return false;
    contents.spellings[term].push_back(trimmed);
    // A damaged file was read as empty, so it has to be moved away before save, which then writes
    // just the new pair.
    if (!moveAsideIfDamaged(contents, at)) return false;
    return save(contents.spellings, at);
}

bool TaughtSpellings::remove(const std::string& spelling, const std::string& term, const fs::path& at) {
    Contents contents = readFile(at);
    // A damaged file reads as empty and stops here, so the save below cannot overwrite it.
    if (!listed(contents.spellings, term, spelling)) return false;
    auto& list = contents.spellings[term];
    list.erase(std::remove(list.begin(), list.end(), spelling), list.end());
    // Erasing the entry ends the life of what list refers to, so list must not be used past this
    // point.
    if (list.empty()) contents.spellings.erase(term);
    return save(contents.spellings, at);
}

std::vector<TaughtSpellingPair> TaughtSpellings::pairs(const fs::path& at, const std::vector<std::string>& dictionary) {
    const std::set<std::string> vocabulary(dictionary.begin(), dictionary.end());
    std::vector<TaughtSpellingPair> out;
    for (const auto& [term, list] : readFile(at).spellings) {
        // Terms missing from the dictionary are skipped but stay in the file, so their spellings
        // come back if the word does.
        if (!vocabulary.count(term)) continue;
        for (const auto& spelling : list) out.push_back({spelling, term});
    }
    return out;
}

const std::set<std::string>& TaughtHomophoneBackfill::refusalGates() {
    static const std::set<std::string> gates{"corrected-too-short", "chinese-trigger-too-common"};
    return gates;
}

std::vector<TaughtSpellingPair> TaughtHomophoneBackfill::qualifyingPairs(std::string_view logData,
                                                                         const std::vector<std::string>& dictionary) {
    std::set<std::string> vocabulary;
    for (const auto& word : dictionary) vocabulary.insert(text::toLower(word));
    std::map<std::pair<std::string, std::string>, int> counts;
    std::vector<std::pair<std::string, std::string>> firstSeen;
    for (const auto& entry : LearnerDiagnosticsLog::entries(logData)) {
        for (const auto& c : entry.candidates) {
            if (!c.interior || !refusalGates().count(c.gate)) continue;
            // Counted per exact pair, case included; firstSeen holds each pair once, in log order,
            // which fixes the order of the result.
            if (counts[{c.from, c.to}]++ == 0) firstSeen.emplace_back(c.from, c.to);
        }
    }
    std::vector<TaughtSpellingPair> out;
    for (const auto& pair : firstSeen) {
        const auto& [from, to] = pair;
        // A pair needs at least three refusals; two are not enough.
        if (counts[pair] < 3 || from == to) continue;
        if (text::graphemeCount(from) != text::graphemeCount(to)) continue;
        // The corrected text must be a vocabulary word and the refused one must not be, so one
        // term is not recorded as a misspelling of another. Both tests ignore case.
        if (!vocabulary.count(text::toLower(to)) || vocabulary.count(text::toLower(from))) continue;
        if (!sameSyllables(from, to)) continue;
        out.push_back({from, to});
    }
    return out;
}

std::vector<TaughtSpellingPair> TaughtHomophoneBackfill::pending(const std::vector<std::string>& dictionary,
                                                                 std::string_view logData, const fs::path& taughtAt) {
    std::vector<TaughtSpellingPair> out;
    for (const auto& pair : qualifyingPairs(logData, dictionary)) {
        // The log may write the term in another case than the dictionary. Since pairs() matches
        // terms exactly, the dictionary's form is stored: "abc" in the log becomes "ABC" if that
        // is the first entry that matches.
        const auto word = std::find_if(dictionary.begin(), dictionary.end(), [&](const std::string& w) {
            return text::toLower(w) == text::toLower(pair.term);
        });
        if (word == dictionary.end()) continue;
        if (listed(readFile(taughtAt).spellings, *word, pair.spelling)) continue;
        out.push_back({pair.spelling, *word});
    }
    return out;
}

int TaughtHomophoneBackfill::run(const std::vector<std::string>& dictionary, std::string_view logData,
                                 const fs::path& taughtAt) {
    int added = 0;
    // The pending list is fixed before the first add, but add reads the file again, so a pair that
    // occurs twice once its term takes the dictionary's case is counted once.
    for (const auto& pair : pending(dictionary, logData, taughtAt))
        if (TaughtSpellings::add(pair.spelling, pair.term, taughtAt)) ++added;
    return added;
}

std::optional<int> TaughtHomophoneBackfill::runAtLaunch(const std::vector<std::string>& dictionary,
                                                        const std::optional<fs::path>& applicationDataFolder) {
    const auto file = TaughtSpellings::liveURL(applicationDataFolder);
    // liveURL gives none exactly when the folder is absent, so this check also covers the
    // dereference below. None means the backfill did not run; 0 means it ran and added nothing.
    if (!file) return std::nullopt;
    const auto log = LearnerDiagnosticsLog::read(LearnerDiagnosticsLog::url(*applicationDataFolder));
    if (!log) return std::nullopt;
    return run(dictionary, *log, *file);
}

}  // namespace orvel::learning
