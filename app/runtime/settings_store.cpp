// The settings store: value coercions, the in-memory and file-backed stores, and the process-wide
// standard and shared stores.
#include "app/runtime/settings_store.h"
#include "app/runtime/private_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/app_support_location.h"
#include "app/runtime/logger.h"
#include "app/runtime/never_destroyed.h"
#include "app/runtime/utc_stamp.h"

namespace orvel::runtime {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Typed views

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmedAscii(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r");
    return text.substr(first, last - first + 1);
}

// Accepts a number only when it fills the whole trimmed text: " 1.5 " gives 1.5, while "12px", an
// empty text and the out-of-range "1e999" give none.
std::optional<double> parseDouble(const std::string& text) {
    const std::string trimmed = trimmedAscii(text);
    if (trimmed.empty()) return std::nullopt;
    double value = 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // std::from_chars does not take a leading plus sign, so it is stepped over here.
    if (*begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

std::optional<std::int64_t> doubleToInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    // The bound is 2^63, which a double holds exactly but int64 does not, hence >= above and <
    // below: -2^63 itself still fits. Casting a value outside this range would be undefined
    // behaviour.
    if (value >= 9.2233720368547758e18 || value < -9.2233720368547758e18) return std::nullopt;
    return static_cast<std::int64_t>(value);  // truncates toward zero, as user defaults do
}

// Seventeen significant digits are enough for a double to be read back unchanged, at the price of
// longer text: 0.1 becomes "0.10000000000000001".
std::string formatDouble(double value) {
    std::ostringstream out;
    out.precision(17);
    out << value;
    return out.str();
}

}  // namespace

// Numbers count as true when they are not zero. Text is tried as a word first, then as a number: "
// YES " is true, "0.0" is false, and "maybe" or an empty text has no answer. Data, arrays and
// dictionaries have none either.
std::optional<bool> SettingsValue::asBool() const {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
    if (const auto* d = std::get_if<double>(&value)) return *d != 0.0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string word = lowercase(trimmedAscii(*s));
        if (word == "yes" || word == "true") return true;
        if (word == "no" || word == "false") return false;
        if (const auto number = parseDouble(word)) return *number != 0.0;
    }
    return std::nullopt;
}

// Text is tried as an integer before it is tried as a double, because a double would round large
// integers. "3.9" gives 3 and "1e3" gives 1000 through the second step; "9223372036854775808"
// overflows the first and is refused by doubleToInt in the second.
std::optional<std::int64_t> SettingsValue::asInt() const {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&value)) return doubleToInt(*d);
    if (const auto* s = std::get_if<std::string>(&value)) {
        const std::string trimmed = trimmedAscii(*s);
        std::int64_t integer = 0;
        const auto result = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), integer);
        if (!trimmed.empty() && result.ec == std::errc() && result.ptr == trimmed.data() + trimmed.size()) {
            return integer;
        }
        if (const auto number = parseDouble(trimmed)) return doubleToInt(*number);
        const std::string word = lowercase(trimmed);
        if (word == "yes" || word == "true") return 1;
        if (word == "no" || word == "false") return 0;
    }
    return std::nullopt;
}

// An integer beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992. Callers
// that need it exact must use asInt().
std::optional<double> SettingsValue::asDouble() const {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* b = std::get_if<bool>(&value)) return *b ? 1.0 : 0.0;
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (const auto number = parseDouble(*s)) return number;
        const std::string word = lowercase(trimmedAscii(*s));
        if (word == "yes" || word == "true") return 1.0;
        if (word == "no" || word == "false") return 0.0;
    }
    return std::nullopt;
}

// A bool has no text form here, although asInt() and asDouble() turn it into 1 or 0. Data, arrays
// and dictionaries also give none.
std::optional<std::string> SettingsValue::asString() const {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return formatDouble(*d);
    return std::nullopt;
}

std::optional<SettingsData> SettingsValue::asData() const {
    if (const auto* data = std::get_if<SettingsData>(&value)) return *data;
    return std::nullopt;
}

// The pointer refers into this value, so it is good only while the value lives and is not
// reassigned; null when another kind is held.
const SettingsArray* SettingsValue::asArray() const { return std::get_if<SettingsArray>(&value); }

const SettingsDictionary* SettingsValue::asDictionary() const { return std::get_if<SettingsDictionary>(&value); }

// The typed views all go through object(), so they see registered defaults as well as stored
// values. None means either that the key is absent or that its value cannot be converted; the two
// cases look the same to the caller.
std::optional<bool> SettingsStore::boolValue(const std::string& key) const {
    const auto v = object(key);
    return v ? v->asBool() : std::nullopt;
}
std::optional<std::int64_t> SettingsStore::intValue(const std::string& key) const {
    const auto v = object(key);
    return v ? v->asInt() : std::nullopt;
}
std::optional<double> SettingsStore::doubleValue(const std::string& key) const {
    const auto v = object(key);
    return v ? v->asDouble() : std::nullopt;
}
std::optional<std::string> SettingsStore::stringValue(const std::string& key) const {
    const auto v = object(key);
    return v ? v->asString() : std::nullopt;
}
std::optional<SettingsData> SettingsStore::dataValue(const std::string& key) const {
    const auto v = object(key);
    return v ? v->asData() : std::nullopt;
}
std::optional<SettingsArray> SettingsStore::arrayValue(const std::string& key) const {
    const auto v = object(key);
    if (!v) return std::nullopt;
    // Arrays and dictionaries are handed over without conversion, and as copies, because the value
    // they sit in is local to this call.
    if (const auto* array = v->asArray()) return *array;
    return std::nullopt;
}
std::optional<SettingsDictionary> SettingsStore::dictionaryValue(const std::string& key) const {
    const auto v = object(key);
    if (!v) return std::nullopt;
    if (const auto* dictionary = v->asDictionary()) return *dictionary;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// JSON form of a domain. Every kind round-trips: data is {"$data": base64}; a dictionary that
// could be mistaken for such a wrapper is itself wrapped as {"$dict": {...}}; a double that JSON
// cannot hold (NaN, infinities) is {"$double": "nan" | "inf" | "-inf"}.

namespace {

constexpr const char* kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const SettingsData& data) {
    std::string out;
    // Room for the padded length: 4 bytes take (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size, since size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < data.size(); i += 3) {
        // Three bytes form one 24-bit number, which is then cut into four 6-bit indexes, highest
        // first.
        const unsigned n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    // One byte left over fills two characters and two left over fill three, with "=" making up the
    // group of four: 0x4D gives "TQ==" and 0x4D 0x61 gives "TWE=". When nothing is left over,
    // neither branch runs.
    if (i + 1 == data.size()) {
        const unsigned n = data[i] << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned n = (data[i] << 16) | (data[i + 1] << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict about form: the length must be a multiple of four, and line breaks, spaces or other
// foreign characters make the whole text fail. An empty text decodes to empty data.
std::optional<SettingsData> base64Decode(const std::string& text) {
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    SettingsData out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only as the third or fourth character of the last group. Elsewhere
            // "=" reaches sextet() and fails as a foreign character.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
            } else {
                // Nothing may follow padding within the group, so "TQ=A" is refused.
                if (padding > 0) return std::nullopt;
                v[k] = sextet(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>((n >> 16) & 0xff));
        // Each padding character stands for one byte fewer: "TWE=" yields two bytes and "TQ=="
        // yields one.
        if (padding < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n & 0xff));
    }
    return out;
}

// Only a dictionary with a single key can be mistaken, because fromJson() looks for the markers
// only in objects of size one. The two checks must stay in step, and a new marker has to be added
// to both.
bool looksLikeWrapper(const SettingsDictionary& dictionary) {
    return dictionary.size() == 1 &&
           (dictionary.count("$data") != 0 || dictionary.count("$dict") != 0 || dictionary.count("$double") != 0);
}

// Declared ahead because values and dictionaries convert each other recursively.
json toJson(const SettingsValue& value);

json dictionaryToJson(const SettingsDictionary& dictionary) {
    json object = json::object();
    for (const auto& [key, item] : dictionary) object[key] = toJson(item);
    return object;
}

json toJson(const SettingsValue& value) {
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::string>) {
                return json(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // The JSON library writes non-finite numbers as null, which fromJson() drops, so
                // the setting would vanish on the next read without this wrapper.
                if (std::isnan(v)) return json{{"$double", "nan"}};
                if (std::isinf(v)) return json{{"$double", v > 0 ? "inf" : "-inf"}};
                // A whole double is written with its decimal point, 2.0 as 2.0, and so comes back
                // as a double rather than an integer.
                return json(v);
            } else if constexpr (std::is_same_v<T, SettingsData>) {
                return json{{"$data", base64Encode(v)}};
            } else if constexpr (std::is_same_v<T, SettingsArray>) {
                json array = json::array();
                for (const auto& item : v) array.push_back(toJson(item));
                return array;
            } else {
                json object = dictionaryToJson(v);
                // The user's own {"$data": "x"} is stored as {"$dict": {"$data": "x"}}; without
                // the extra layer it could come back as bytes.
                if (looksLikeWrapper(v)) return json{{"$dict", object}};
                return object;
            }
        },
        value.value);
}

std::optional<SettingsValue> fromJson(const json& node);

SettingsDictionary dictionaryFromJson(const json& object) {
    SettingsDictionary dictionary;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An item with no settings form, such as null, is left out while the rest of the
        // dictionary is kept.
        if (auto item = fromJson(it.value())) dictionary.emplace(it.key(), std::move(*item));
    }
    return dictionary;
}

std::optional<SettingsValue> fromJson(const json& node) {
    switch (node.type()) {
        case json::value_t::boolean: return SettingsValue(node.get<bool>());
        case json::value_t::number_integer: return SettingsValue(node.get<std::int64_t>());
        // The parser reports integers without a minus sign as unsigned, so ordinary values such as
        // 5 arrive here and become int64. Only those above INT64_MAX turn into a double, losing
        // precision rather than wrapping to a negative number.
        case json::value_t::number_unsigned: {
            const auto u = node.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return SettingsValue(static_cast<std::int64_t>(u));
            return SettingsValue(static_cast<double>(u));
        }
        case json::value_t::number_float: return SettingsValue(node.get<double>());
        case json::value_t::string: return SettingsValue(node.get<std::string>());
        case json::value_t::array: {
            SettingsArray array;
            for (const auto& item : node) {
                // Items without a settings form are skipped and later ones move up: [1, null, 2]
                // reads as two items.
                if (auto value = fromJson(item)) array.push_back(std::move(*value));
            }
            return SettingsValue(std::move(array));
        }
        case json::value_t::object: {
            if (node.size() == 1) {
                if (const auto it = node.find("$data"); it != node.end() && it->is_string()) {
                    // Text that is not valid base64 falls through to the end of the case, where
                    // the object is kept as a plain dictionary.
                    if (auto data = base64Decode(it->get<std::string>())) return SettingsValue(std::move(*data));
                }
                if (const auto it = node.find("$dict"); it != node.end() && it->is_object()) {
                    // The contents are read as a dictionary directly, not through fromJson(),
                    // which would take an inner {"$data": ...} for a wrapper again. Values deeper
                    // inside are still unwrapped as usual.
                    return SettingsValue(dictionaryFromJson(*it));
                }
                if (const auto it = node.find("$double"); it != node.end() && it->is_string()) {
                    const auto text = it->get<std::string>();
                    if (text == "nan") return SettingsValue(std::nan(""));
                    if (text == "inf") return SettingsValue(HUGE_VAL);
                    if (text == "-inf") return SettingsValue(-HUGE_VAL);
                }
            }
            return SettingsValue(dictionaryFromJson(node));
        }
        default: return std::nullopt;
    }
}

// Invalid UTF-8 in a string is replaced rather than failing the whole write.
std::string encodeDomain(const SettingsDictionary& values) {
    return dictionaryToJson(values).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

const Logger& settingsLogger() {
    static const Logger logger(kShellSubsystem, "Settings");
    return logger;
}

// The suffix is appended to the text, since domain names contain dots themselves and replacing an
// extension would cut off their last part.
fs::path domainFile(const fs::path& folder, const std::string& domain) {
    return folder / (domain + SettingsDomains::fileSuffix());
}

// Writes through a temporary file in the same folder and renames it into place, so a crash
// leaves either the old file or the new one, never half of either.
// Settings hold the user's choices and never shrink to a part: the one private atomic write.
PrivateFile::Written writeFileAtomically(const fs::path& file, const std::string& bytes) {
    if (!Paths::ensurePrivateFolder(file.parent_path())) return {file, std::strerror(errno)};
    return PrivateFile::write(file, bytes);
}

// The difference decides whether a store may write: "missing" means it can start empty and create
// the file, "unreadable" means something is there that must not be replaced. A corrupt file that
// was moved aside counts as missing, because its name is free again.
enum class ReadResult { ok, missing, unreadable };

// Reads a domain file. A file that exists but does not parse is moved aside (never overwritten),
// so the user's settings can still be recovered by hand.
ReadResult readDomainFile(const fs::path& file, SettingsDictionary& out) {
    std::error_code statusError;
    const auto status = fs::status(file, statusError);
    // Tested before the error code, which may be set for an absent file too.
    if (status.type() == fs::file_type::not_found) return ReadResult::missing;
    // Directories, pipes and devices are refused before opening; opening a pipe could block while
    // the caller holds its lock.
    if (statusError || status.type() != fs::file_type::regular) return ReadResult::unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        // The file may have gone between the status check and the opening, which makes it missing
        // and not unreadable.
        return fs::exists(file, error) ? ReadResult::unreadable : ReadResult::missing;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return ReadResult::unreadable;
    // With exceptions turned off the parser returns a discarded value on bad input. An empty file
    // is bad input too, and so is moved aside.
    const json parsed = json::parse(buffer.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        const fs::path aside = file.string() + ".corrupt-" + utcFileStamp(std::chrono::system_clock::now());
        std::error_code error;
        fs::rename(file, aside, error);
        settingsLogger().error("settings file " + file.string() + " does not parse; kept as " + aside.string());
        // If the rename failed, the damaged file still holds the name; calling it unreadable keeps
        // persist() from writing over it.
        return error ? ReadResult::unreadable : ReadResult::missing;
    }
    out = dictionaryFromJson(parsed);
    return ReadResult::ok;
}

// What tells one state of a file from another without reading it. The default value stands for an
// absent file, so two absent states compare equal. The inode matters because an atomic write puts
// a new file under the name, which shows even when size and time happen to match.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Any failure of stat, not only absence, gives the absent stamp. Seconds and nanoseconds are
// joined into one number: 5 s and 20 ns become 5000000020.
FileStamp stampOf(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    return FileStamp{true, info.st_dev, info.st_ino, info.st_size,
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

using ObserverMap = std::map<std::uint64_t, SettingsStore::Observer>;

// Must be called without the store's mutex held, on a copy of the observers: an observer may then
// read or change the store, or remove itself, without a deadlock or a broken iteration. A
// notification already under way can therefore still reach an observer that has just been removed.
void notify(const ObserverMap& observers, const std::string& key) {
    for (const auto& [token, observer] : observers) {
        if (observer) observer(key);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// InMemorySettingsStore

struct InMemorySettingsStore::State {
    std::string domain;
    mutable std::mutex mutex;
    SettingsDictionary stored;
    // Kept apart from the stored values, so that a default is never reported as stored.
    SettingsDictionary defaults;
    ObserverMap observers;
    // Goes up and is not reused after a removal, so an old token cannot remove a newer observer.
    std::uint64_t nextToken = 1;
};

InMemorySettingsStore::InMemorySettingsStore(std::string domain) : state_(std::make_shared<State>()) {
    state_->domain = std::move(domain);
}

std::string InMemorySettingsStore::domain() const { return state_->domain; }

// A stored value hides the default for the same key; removing it brings the default back.
std::optional<SettingsValue> InMemorySettingsStore::object(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    if (const auto it = state_->stored.find(key); it != state_->stored.end()) return it->second;
    if (const auto it = state_->defaults.find(key); it != state_->defaults.end()) return it->second;
    return std::nullopt;
}

// Observers are told of every set, even when the new value equals the old one.
SettingsWrite InMemorySettingsStore::set(const std::string& key, const SettingsValue& value) {
    ObserverMap observers;
    {
        std::lock_guard lock(state_->mutex);
        state_->stored[key] = value;
        observers = state_->observers;
    }
    notify(observers, key);
    return {};
}

SettingsWrite InMemorySettingsStore::remove(const std::string& key) {
    ObserverMap observers;
    {
        std::lock_guard lock(state_->mutex);
        // Removing a key that is not stored changes nothing, so nobody is notified, even if a
        // default exists for it.
        if (state_->stored.erase(key) == 0) return {};
        observers = state_->observers;
    }
    notify(observers, key);
    return {};
}

// Later calls add to the earlier defaults and replace those with the same key. Observers are not
// told.
void InMemorySettingsStore::registerDefaults(const SettingsDictionary& defaults) {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, value] : defaults) state_->defaults[key] = value;
}

bool InMemorySettingsStore::hasStoredValue(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    return state_->stored.count(key) != 0;
}

// Gives a copy without the defaults, which the caller can go through without the lock.
SettingsDictionary InMemorySettingsStore::storedValues() const {
    std::lock_guard lock(state_->mutex);
    return state_->stored;
}

std::uint64_t InMemorySettingsStore::addObserver(Observer observer) {
    std::lock_guard lock(state_->mutex);
    const auto token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void InMemorySettingsStore::removeObserver(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

// ---------------------------------------------------------------------------------------------
// FileSettingsStore
//
// The file is the truth: each access re-reads it when it changed on disk (another store object
// or another process may have written it), and each change writes the whole domain atomically.

struct FileSettingsStore::State {
    std::string domain;
    fs::path file;
    mutable std::mutex mutex;
    // Mutable, like the fields below it, because const reads call refresh() and may replace the
    // contents.
    mutable SettingsDictionary stored;
    mutable FileStamp stamp;
    // Needed beside the stamp: a file that does not exist has the default stamp, which alone would
    // look as if it had already been read.
    mutable bool loaded = false;
    // Set by refresh() and obeyed by persist(), which refuses to write while it is true.
    mutable bool unreadable = false;
    SettingsDictionary defaults;
    ObserverMap observers;
    std::map<std::uint64_t, WriteFailureObserver> failureObservers;
    // One counter serves both kinds of observer, so a token from one kind never matches an entry
    // of the other.
    std::uint64_t nextToken = 1;

    // Call with the mutex held, before any use of `stored`. An unchanged file costs one stat call
    // and no parsing.
    void refresh() const {
        const FileStamp now = stampOf(file);
        if (loaded && now == stamp) return;
        SettingsDictionary fresh;
        const ReadResult result = readDomainFile(file, fresh);
        unreadable = result == ReadResult::unreadable;
        if (unreadable && loaded) return;  // keep what we had
        // A file that has been deleted empties the store, leaving only the defaults. One that is
        // unreadable on the very first load also starts empty, with persist() blocked.
        stored = result == ReadResult::ok ? std::move(fresh) : SettingsDictionary{};
        stamp = stampOf(file);
        loaded = true;
    }

    // Call with the mutex held and after refresh(): the whole domain is written, so `stored` must
    // first have taken in what other writers saved, or their keys would be undone.
    SettingsWrite persist() {
        // A file that exists but cannot be read is never replaced by what little we know: the
        // change lives in memory for this run only.
        if (unreadable) {
            settingsLogger().error("settings file " + file.string() + " cannot be read; change kept for this run only");
            return {"the settings file cannot be read"};
        }
        const auto written = writeFileAtomically(file, encodeDomain(stored));
        if (!written) settingsLogger().error("could not write settings file " + file.string() + ": " + written.failure);
        stamp = stampOf(file);
        return {written.failure};
    }
};

// Only works out the path, which then stays fixed for the life of the store; the file is first
// read on first access.
FileSettingsStore::FileSettingsStore(std::string domain, std::optional<std::string> folder)
    : state_(std::make_shared<State>()) {
    state_->domain = std::move(domain);
    state_->file = domainFile(folder ? fs::path(*folder) : fs::path(SettingsDomains::folder()), state_->domain);
}

std::string FileSettingsStore::domain() const { return state_->domain; }

// Refreshing first lets a value written by another process show up on the next read, without any
// notification.
std::optional<SettingsValue> FileSettingsStore::object(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    state_->refresh();
    if (const auto it = state_->stored.find(key); it != state_->stored.end()) return it->second;
    if (const auto it = state_->defaults.find(key); it != state_->defaults.end()) return it->second;
    return std::nullopt;
}

namespace {
// Called after the lock is released, for the same reason as notify().
void tellFailure(const std::map<std::uint64_t, SettingsStore::WriteFailureObserver>& observers, const std::string& key,
                 const SettingsWrite& written) {
    if (written) return;
    for (const auto& [token, observer] : observers) observer(key, written.failure);
}
}  // namespace

// The order is refresh, change, write, all under one lock, so that threads sharing this store
// cannot lose each other's keys. If the write fails the new value still stays in memory and is
// what object() answers, which is why ordinary observers are told as well; the next successful
// write includes it unless the file was re-read in between.
SettingsWrite FileSettingsStore::set(const std::string& key, const SettingsValue& value) {
    ObserverMap observers;
    std::map<std::uint64_t, WriteFailureObserver> failureObservers;
    SettingsWrite written;
    {
        std::lock_guard lock(state_->mutex);
        state_->refresh();
        state_->stored[key] = value;
        written = state_->persist();
        // Copied under the lock so that the callbacks can run after it is released.
        observers = state_->observers;
        failureObservers = state_->failureObservers;
    }
    notify(observers, key);
    tellFailure(failureObservers, key, written);
    return written;
}

SettingsWrite FileSettingsStore::remove(const std::string& key) {
    ObserverMap observers;
    std::map<std::uint64_t, WriteFailureObserver> failureObservers;
    SettingsWrite written;
    {
        std::lock_guard lock(state_->mutex);
        state_->refresh();
        // Checked after the refresh, so a key that another process has already removed leads to no
        // write and no notification.
        if (state_->stored.erase(key) == 0) return {};
        written = state_->persist();
        observers = state_->observers;
        failureObservers = state_->failureObservers;
    }
    notify(observers, key);
    tellFailure(failureObservers, key, written);
    return written;
}

// Refreshes first, so the answer reflects the file as it is now and not as the last access found
// it.
std::optional<std::filesystem::path> FileSettingsStore::unreadableFile() const {
    std::lock_guard lock(state_->mutex);
    state_->refresh();
    if (!state_->unreadable) return std::nullopt;
    return state_->file;
}

std::uint64_t FileSettingsStore::addWriteFailureObserver(WriteFailureObserver observer) {
    std::lock_guard lock(state_->mutex);
    const auto token = state_->nextToken++;
    state_->failureObservers.emplace(token, std::move(observer));
    return token;
}

void FileSettingsStore::removeWriteFailureObserver(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    state_->failureObservers.erase(token);
}

// Defaults live in memory only and are not written to the file, so each process has to register
// its own.
void FileSettingsStore::registerDefaults(const SettingsDictionary& defaults) {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, value] : defaults) state_->defaults[key] = value;
}

// Ignores defaults, which lets a caller tell a choice that was saved from one that is merely
// assumed.
bool FileSettingsStore::hasStoredValue(const std::string& key) const {
    std::lock_guard lock(state_->mutex);
    state_->refresh();
    return state_->stored.count(key) != 0;
}

SettingsDictionary FileSettingsStore::storedValues() const {
    std::lock_guard lock(state_->mutex);
    state_->refresh();
    return state_->stored;
}

// Observers hear of changes made through this store object; a change that refresh() picks up from
// disk is not announced.
std::uint64_t FileSettingsStore::addObserver(Observer observer) {
    std::lock_guard lock(state_->mutex);
    const auto token = state_->nextToken++;
    state_->observers.emplace(token, std::move(observer));
    return token;
}

void FileSettingsStore::removeObserver(std::uint64_t token) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

// ---------------------------------------------------------------------------------------------
// SettingsDomains

std::string SettingsDomains::folder() { return (Paths::configHome() / "orvel").string(); }

const char* SettingsDomains::fileSuffix() { return ".json"; }

// Lists the domains that have a file in the folder. A folder that is missing or cannot be read
// gives an empty list, and an error midway ends the listing with the names found so far.
std::vector<std::string> SettingsDomains::domainNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    const std::string suffix = fileSuffix();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The strict size comparison leaves out a file named only ".json", and hidden files are
        // skipped. Files set aside as corrupt carry their stamp after the suffix, so they do not
        // match either.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name[0] != '.') {
            names.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    // The directory's own order is arbitrary; a sorted listing makes "the first match" stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads straight from disk, outside any store. None covers both a missing and an unreadable file,
// and a file that does not parse is moved aside here too, so this call can change the folder.
std::optional<SettingsDictionary> SettingsDomains::readDomain(const std::string& folder, const std::string& domain) {
    SettingsDictionary values;
    if (readDomainFile(domainFile(folder, domain), values) != ReadResult::ok) return std::nullopt;
    return values;
}

// Replaces the whole domain: keys absent from `values` are gone afterwards, so a caller changing a
// few must start from readDomain(). Observers are not called; an open store on the same file sees
// the new contents on its next access.
bool SettingsDomains::writeDomain(const std::string& folder, const std::string& domain,
                                  const SettingsDictionary& values) {
    return static_cast<bool>(writeFileAtomically(domainFile(folder, domain), encodeDomain(values)));
}

// ---------------------------------------------------------------------------------------------
// Settings

SettingsStore& Settings::standard() {
    // References handed out stay valid until the process ends.
    static NeverDestroyed<FileSettingsStore> store(kShellBundleIdentifier);
    return *store;
}

// Uses another file than standard(), because files are named after their domain and the two
// identifiers differ. The store is made on the first call, which also fixes its folder.
SettingsStore& Settings::shared() {
    static NeverDestroyed<FileSettingsStore> store(kSharedSuiteIdentifier);
    return *store;
}

}  // namespace orvel::runtime
