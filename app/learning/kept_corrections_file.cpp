/*
 * Stores term corrections as a JSON array and loads them back, all or nothing. Reading tells a
 * missing file, which is simply empty, from a damaged one, which is moved away so that a later
 * write cannot overwrite it. Writing an empty list deletes the file, so its presence normally
 * means that something is waiting.
 */
#include "app/learning/kept_corrections_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/learning/unreadable_file.h"
#include "app/runtime/logger.h"
#include "app/runtime/private_file.h"

namespace orvel::learning {

namespace fs = std::filesystem;

namespace {

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "KeptCorrections");
    return instance;
}

// nullopt means damaged, while an empty vector is a valid result: `[]` loads as no corrections and
// the file stays in place.
std::optional<std::vector<TermCorrection>> parse(const std::string& bytes) {
    // The last argument turns exceptions off; bad syntax gives a discarded value, tested on the
    // next line.
    const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<TermCorrection> out;
    for (const auto& item : parsed) {
        // One bad entry rejects the whole file. Loading just the good ones would lose the rest at
        // the next write.
        if (!item.is_object()) return std::nullopt;
        const auto original = item.find("original");
        const auto corrected = item.find("corrected");
        if (original == item.end() || !original->is_string() || corrected == item.end() || !corrected->is_string())
            return std::nullopt;
        TermCorrection c{original->get<std::string>(), corrected->get<std::string>()};
        // Flags are lenient where the two texts are not: a missing key or a non-boolean such as 1
        // reads as false, so an entry without flags still loads.
        const auto flag = [&item](const char* key) {
            const auto found = item.find(key);
            return found != item.end() && found->is_boolean() && found->get<bool>();
        };
        c.admitsOrdinaryTrigger = flag("admitsOrdinaryTrigger");
        c.vocabularyOnly = flag("vocabularyOnly");
        c.taughtHomophone = flag("taughtHomophone");
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

std::vector<TermCorrection> KeptCorrectionsFile::read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file is the normal case and returns quietly; one that exists but cannot be opened
    // goes on to be set aside.
    if (!in && !UnreadableFile::existsButCannotBeOpened(file)) return {};
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (in && !in.bad()) {
        // A file of zero bytes is not valid JSON, so it ends up set aside too, unlike one holding
        // `[]`.
        if (auto corrections = parse(bytes.str())) return *corrections;
    }
    // Each damaged file under a name of its own: a second one never replaces the first set aside.
    if (const auto aside = UnreadableFile::setAside(file, "unreadable")) {
        logger().error("kept corrections " + file.string() + " do not read as corrections; moved to " +
                       aside->string());
    } else {
        logger().error("kept corrections " + file.string() +
                       " do not read and could not be set aside: " + std::strerror(errno));
    }
    return {};
}

bool KeptCorrectionsFile::write(const fs::path& file, const std::vector<TermCorrection>& corrections) {
    if (corrections.empty()) {
        std::error_code error;
        // Removing a file that is not there sets no error, so clearing twice still returns true.
        fs::remove(file, error);
        return !error;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : corrections)
        list.push_back({{"original", c.original},
                        {"corrected", c.corrected},
                        {"admitsOrdinaryTrigger", c.admitsOrdinaryTrigger},
                        {"vocabularyOnly", c.vocabularyOnly},
                        {"taughtHomophone", c.taughtHomophone}});
    std::string data;
    try {
        // `dump` throws on invalid UTF-8. The text is built in full before the file is touched, so
        // on failure the earlier contents remain.
        data = list.dump(2);
    } catch (const nlohmann::json::exception&) {
        return false;  // text that is not UTF-8
    }
    return runtime::PrivateFile::replace(file, data);
}

}  // namespace orvel::learning
