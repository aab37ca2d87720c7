/*
 * Turns the dictionary, polish prompts, excluded apps and registered settings into one JSON
 * document and reads such a document back under fixed limits. Decoding goes from a size check over
 * a walk of the file's shape to the parsed tree, then member by member into a Document, which
 * refusal judges as a whole. The reading helpers throw a ReadError that carries the member's path,
 * and decode turns it into a returned Failure. The registration lists join each carried key to a
 * kind and to the check of the code that reads it; refusal, carriedAsRead and carriedKeys all work
 * from them. The unrestorable checks apply the same rules to what is about to be written, with
 * failures worded for the user's own data.
 */
#include "app/settings/backup/settings_backup.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

#include <nlohmann/json.hpp>

#include "app/delivery/paste_method.h"
#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/row_check.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/history/audio_retention_preference.h"
#include "app/polish/polish_engines.h"
#include "app/preferences/chinese_output_script.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/preferences/spoken_language.h"
#include "app/runtime/utc_stamp.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/text/unicode_text.h"
#include "app/updates/update_check_policy.h"
#include "app/livedelivery/streaming_input_settings.h"

#include <algorithm>
#include <memory>
#include <cmath>
#include <ctime>
#include <limits>

namespace orvel::settings {

using namespace preferences;

namespace {

using nlohmann::json;
using Kind = SettingsBackup::Failure::Kind;

// A read error with the path of the member that failed, as a JSON reader reports it.
struct ReadError {
    // Thrown by the reading helpers and caught in decode, so a bad member deep in the file ends
    // the reading without each level passing an error up.
    SettingsBackup::Failure failure;
};

// Marked noreturn so that callers such as member and wholeNumber can end on it without a return
// value. The path is written from the root, as in "$.dictionary.terms[3].word".
[[noreturn]] void unreadable(const std::string& path, const std::string& what) {
    throw ReadError{
        {Kind::unreadable, text::fill(text::tx("The data couldn't be read: {0} at {1}."), {what, path}), 0}};
}

// JSON's own type names ("object", "string") are the file format's words and stay as they are.
std::string wrongType(const char* expected, const json& found) {
    return text::fill(text::tx("the value should be of type {0} but is of type {1}"), {expected, found.type_name()});
}

// The result refers into the parsed tree, so it is valid only while decode's root lives.
const json& member(const json& object, const char* name, const std::string& path) {
    const auto it = object.find(name);
    if (it == object.end()) unreadable(path + "." + name, text::tx("a required member is missing"));
    return *it;
}

const json& typed(const json& object, const char* name, const std::string& path, json::value_t type) {
    const json& value = member(object, name, path);
    // number_float stands for any number here: a date written as 1700000000 is parsed as an
    // integer and must still count. Other types have to match exactly.
    const bool matches = type == json::value_t::number_float ? value.is_number() : value.type() == type;
    if (!matches) {
        // A json value built from a bare type is empty but knows its type name, which gives the
        // expected name in the same words as the found one.
        unreadable(path + "." + name, wrongType(json(type).type_name(), value));
    }
    return value;
}

std::string stringMember(const json& object, const char* name, const std::string& path) {
    return typed(object, name, path, json::value_t::string).get<std::string>();
}
bool boolMember(const json& object, const char* name, const std::string& path) {
    return typed(object, name, path, json::value_t::boolean).get<bool>();
}
// A date a clock can show: between 1900 and 2200. Far outside, the conversion to a moment would
// overflow (1e300 seconds is no moment at all).
double dateMember(const json& object, const char* name, const std::string& path) {
    const double seconds = typed(object, name, path, json::value_t::number_float).get<double>();
    // Finiteness is tested on its own because NaN would pass the two range tests, both comparisons
    // being false for it. The limits themselves are allowed.
    if (!std::isfinite(seconds) || seconds < SettingsBackup::kEarliestDate || seconds > SettingsBackup::kLatestDate) {
        unreadable(path + "." + name, text::tx("the date is out of range"));
    }
    return seconds;
}

// A whole number in the signed 64-bit range; an integral float counts, a fraction does not.
std::int64_t wholeNumber(const json& value, const std::string& path) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        unreadable(path, text::tx("the number does not fit a 64-bit integer"));
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2.0 is taken as 2 and 2.5 is refused. The bounds lie a little inside the 64-bit range of
        // about 9.22e18, so the cast is defined; a cast of a double outside that range would not
        // be.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
        unreadable(path, text::tx("the number is not a whole number"));
    }
    // Reached only by values that are not numbers, such as a text or a list.
    unreadable(path, wrongType("number", value));
}

const json& arrayMember(const json& object, const char* name, const std::string& path) {
    return typed(object, name, path, json::value_t::array);
}
const json& objectMember(const json& object, const char* name, const std::string& path) {
    return typed(object, name, path, json::value_t::object);
}

void requireObject(const json& value, const std::string& path) {
    if (!value.is_object()) unreadable(path, wrongType("object", value));
}

// Reads the form valueJson writes: an object whose member name tells the kind. The first of
// "string", "bool" and "int" that is present and not null wins, so a null string beside an int of
// 3 reads as 3.
SettingsBackup::Value readValue(const json& object, const std::string& path) {
    requireObject(object, path);
    if (const auto it = object.find("string"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) unreadable(path + ".string", wrongType("string", *it));
        return {it->get<std::string>()};
    }
    if (const auto it = object.find("bool"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) unreadable(path + ".bool", wrongType("boolean", *it));
        return {it->get<bool>()};
    }
    if (const auto it = object.find("int"); it != object.end() && !it->is_null())
        return {wholeNumber(*it, path + ".int")};
    // None of the three kinds is present. This has its own failure kind, and its message calls the
    // file no backup at all.
    throw ReadError{{Kind::corruptValue, path, 0}};
}

// C0 and C1 controls, DEL and the line and paragraph separators: none belongs in a name or a
// one-line setting.
bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

// Judged on the bytes: C0 controls and DEL are single bytes, C1 controls and the two separators
// fixed sequences.
bool holdsControl(const std::string& text) {
    // Past the end this gives 0, so a text that breaks off in the middle of a sequence is judged
    // without reading beyond it. The unsigned type keeps bytes from 0x80 up from turning negative.
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned c = at(i);
        if (c < 0x20 || c == 0x7f) return true;
        // C1 controls in UTF-8: U+0085, for example, is C2 85. The byte C2 alone is not enough, as
        // it also starts ordinary characters such as C2 A9.
        if (c == 0xc2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9f) return true;
        // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; other characters that start with E2 80, such
        // as dashes, pass.
        if (c == 0xe2 && at(i + 1) == 0x80 && (at(i + 2) == 0xa8 || at(i + 2) == 0xa9)) return true;
    }
    return false;
}

// Every carried text is a short name or list: a longer one, or one with control characters (a NUL in
// a shortcut), is no value any reader wrote.
bool plainShortText(const std::string& text) {
    // The limit counts bytes, not characters, so a name in a script with three bytes to the
    // character reaches it at a third of the letters.
    return text.size() <= SettingsBackup::kMaxNameBytes && !holdsControl(text);
}

// Whether a carried key can hold the value: what the key's reader takes, so that a backup never
// stores a value a reader would misread (a retention of "-5" read as a week, and recordings swept)
// or one that only weighs on every later settings write. The registration asks the reader; the
// value is of the registration's kind.
bool allowed(const SettingsBackup::Registration& registration, const SettingsBackup::Value& value) {
    const auto* text = std::get_if<std::string>(&value.value);
    // Tested before the key's reader is asked, so this also binds the text keys that have no
    // reader of their own.
    if (text && !plainShortText(*text)) return false;
    // An empty function means that any value of the registered kind will do, as for the on-and-off
    // settings.
    return !registration.takes || registration.takes(value);
}

// A registration's question to the reader of a text key: whatever the reader makes of the text
// (an optional choice, or its own yes or no).
template <class Reader>
std::function<bool(const SettingsBackup::Value&)> textReadBy(Reader reads) {
    // The reader is copied into the returned function, so the registration can outlive the call. A
    // value of another kind answers no, and an optional counts as yes when it holds something.
    return [reads](const SettingsBackup::Value& value) {
        const auto* text = std::get_if<std::string>(&value.value);
        return text && static_cast<bool>(reads(*text));
    };
}

template <class Reader>
std::function<bool(const SettingsBackup::Value&)> numberReadBy(Reader reads) {
    // The same for whole numbers: a text or a boolean gives a null pointer and so a no.
    return [reads](const SettingsBackup::Value& value) {
        const auto* number = std::get_if<std::int64_t>(&value.value);
        return number && static_cast<bool>(reads(*number));
    };
}

// A value as the refusal names it: a long text is cut, so the message stays a message.
std::string valueText(const SettingsBackup::Value& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The kinds are chosen at compile time, one branch for each type the variant holds.
            if constexpr (std::is_same_v<T, std::string>) return "\"" + SettingsBackup::quoted(v) + "\"";
            if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
            if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
        },
        value.value);
}

// The first row of the document the dictionary's row check refuses: words, then rules (their
// triggers as the import stores them, spaced between scripts), then prompts.
struct RefusedRow {
    std::string path;
    std::string text;  // the field refused; a duplicate: the word or trigger met again
    dictionary::RowCheck::Refusal refusal;
};

// Returns the first row refused, in the order words, rules, prompts, or none when all pass. It
// reports a path for messages about a file and the row's text for messages about the user's own
// dictionary.
std::optional<RefusedRow> firstRefusedRow(const SettingsBackup::Document& document) {
    using dictionary::RowCheck;
    const auto item = [](const char* list, std::size_t i, const char* name) {
        return std::string("$.") + list + "[" + std::to_string(i) + "]." + name;
    };
    // One checker sees the words and rules in turn, so a word or trigger can be compared with
    // those before it. Prompts go through a check that takes one row at a time.
    RowCheck::Rows rows;
    const auto& terms = document.dictionary.terms;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (auto refused = rows.word(terms[i].word))
            return RefusedRow{item("dictionary.terms", i, "word"), terms[i].word, *refused};
    }
    const auto& rules = document.dictionary.rules;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // The check sees the trigger in its spaced form, but the refusal below names it as the
        // document has it, so the user can find it there.
        if (auto refused =
                rows.rule(text::ScriptBoundaryWhitespace::spaced(rules[i].originalText), rules[i].replacementText)) {
            const bool replacement = refused->field == RowCheck::Field::replacement;
            return RefusedRow{item("dictionary.rules", i, replacement ? "replacementText" : "originalText"),
                              replacement ? rules[i].replacementText : rules[i].originalText, *refused};
        }
    }
    const auto& prompts = document.prompts;
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        if (auto refused = RowCheck::prompt(prompts[i].id, prompts[i].title, prompts[i].promptText)) {
            // Picks the member's name and a pointer to its text in one go. The pair stores the
            // names as plain character pointers, so the three branches share a type, and the const
            // reference keeps the temporary pair alive.
            const auto& [name, value] = refused->field == RowCheck::Field::promptId ? std::pair{"id", &prompts[i].id}
                                        : refused->field == RowCheck::Field::promptTitle
                                            ? std::pair{"title", &prompts[i].title}
                                            : std::pair{"promptText", &prompts[i].promptText};
            return RefusedRow{item("prompts", i, name), *value, *refused};
        }
    }
    return std::nullopt;
}

// A carried key holding a value of another kind (an "int" for a text) is refused like a value out
// of range: importing the file would skip it and still report success.
std::optional<SettingsBackup::Failure> refusedValue(const SettingsBackup::Values& values,
                                                    const std::vector<SettingsBackup::Registration>& registrations) {
    for (const auto& [key, value] : values) {
        const auto it =
            std::find_if(registrations.begin(), registrations.end(), [&](const auto& r) { return r.key == key; });
        // A key that no registration knows is passed over, not refused.
        if (it == registrations.end()) continue;
        // The kind is compared first because allowed relies on it: the value handed to a reader
        // must be of the registered kind.
        if (it->kind != value.kind() || !allowed(*it, value)) {
            return SettingsBackup::Failure{Kind::valueNotAllowed, key + " (" + valueText(value) + ")", 0};
        }
    }
    return std::nullopt;
}

SettingsBackup::Values readValues(const json& object, const std::string& path) {
    SettingsBackup::Values values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The path takes a shortened form of the key, as the name comes from the file and may be
        // long or hold control characters. The map keeps the key in full.
        values[it.key()] = readValue(it.value(), path + "." + SettingsBackup::quoted(it.key()));
    }
    return values;
}

// Walks the file without building its tree, so nesting and a count of values that no backup reaches
// are refused before the parser allocates for them: 16 MB of "[" would otherwise become a tree of
// gigabytes, and 16 MB of "{}," one of hundreds of megabytes.
class FileShape final : public json::json_sax_t {
public:
    // A callback that returns false stops the walk, and sax_parse then returns false as well; the
    // verdict is what tells decode why.
    enum class Verdict { fine, tooDeep, tooManyValues, notJson };
    Verdict verdict = Verdict::fine;
    std::size_t errorByte = 0;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(); }
    // Member names are not counted, only the values under them.
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    // Returning false ends the walk at the first syntax error; the position is kept for the
    // message.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        verdict = Verdict::notJson;
        errorByte = position;
        return false;
    }

private:
    bool value() {
        // Counts first and then compares, so exactly kMaxJsonValues values pass and the next one
        // stops the walk.
        if (++values_ <= SettingsBackup::kMaxJsonValues) return true;
        verdict = Verdict::tooManyValues;
        return false;
    }
    bool open() {
        // Depth is judged before the count. A list or object is also a value itself: [[1]] reaches
        // depth 2 and counts as 3 values.
        if (++depth_ > SettingsBackup::kMaxNesting) {
            verdict = Verdict::tooDeep;
            return false;
        }
        return value();
    }
    bool close() {
        // Needs no guard against going below zero: the parser reports an end only for something it
        // has opened.
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
    std::size_t values_ = 0;
};

// The trailing 0 in this and the other failures is the format version, which only the
// unsupported-version message uses.
SettingsBackup::Failure notJson(std::size_t byte) {
    // The parser's own account is English: the user gets where it stopped.
    return {Kind::unreadable,
            text::fill(text::tx("The data couldn't be read because it isn't valid JSON (it breaks off at byte {0})."),
                       {std::to_string(byte)}),
            0};
}

// The refused text is shortened and its control characters replaced before it goes into the
// message.
SettingsBackup::Failure notAllowed(const std::string& path, const std::string& text) {
    return {Kind::valueNotAllowed, path + " (\"" + SettingsBackup::quoted(text) + "\")", 0};
}

std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The bytes are taken as unsigned; a negative char would shift to a negative index into the
    // digits. The high half comes first, so byte 0xC3 becomes "c3".
    for (const unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// The exact inverse of toHex: an odd length, a capital digit or any other character gives none. An
// empty input gives empty bytes, which is a valid result.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "c3" gives 12 * 16 + 3 = 195, the byte 0xC3 again.
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

// Dictionary text that is not UTF-8 (a word stored by an older store or a tool) cannot be a JSON
// string: it is written as its readable form with its exact bytes beside it ("<name>Hex"), so neither
// an export nor an import's safety copy is blocked by it, and reading the file back restores it.
void carryText(json& object, const std::string& name, const std::string& text) {
    // The usual case: valid text goes in as it is, and no second member is written.
    if (text::isValidUtf8(text)) {
        object[name] = text;
        return;
    }
    object[name] = text::toUtf8(text::toU32(text));  // stray bytes as U+FFFD
    object[name + "Hex"] = toHex(text);
}

std::string carriedText(const json& object, const char* name, const std::string& path) {
    // The readable member is required even when the exact bytes stand beside it.
    std::string text = stringMember(object, name, path);
    const std::string hexName = std::string(name) + "Hex";
    // The bytes win over the readable form, which may have lost some of them to U+FFFD. A member
    // of this name that is not a string is ignored.
    if (const auto it = object.find(hexName); it != object.end() && it->is_string()) {
        auto bytes = fromHex(it->get<std::string>());
        if (!bytes) unreadable(path + "." + hexName, text::tx("hexadecimal digits were expected"));
        return std::move(*bytes);
    }
    return text;
}

json valueJson(const SettingsBackup::Value& value) {
    // Gives an object with one member named after the kind, such as "int" with 3, which lets
    // readValue restore the same kind.
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) return json{{"string", v}};
            if constexpr (std::is_same_v<T, bool>) return json{{"bool", v}};
            if constexpr (std::is_same_v<T, std::int64_t>) return json{{"int", v}};
        },
        value.value);
}

json valuesJson(const SettingsBackup::Values& values) {
    // Starts as an object so that an empty map is written as {}. A default json value would be
    // null, and decode insists on an object here.
    json object = json::object();
    for (const auto& [key, value] : values) object[key] = valueJson(value);
    return object;
}

}  // namespace

// The list is built once and lives as long as the program, so references and pointers into it stay
// valid. A shortcut has two or more keys, each judged alone: a text key by its reader, an
// on-and-off key by its kind.
const std::vector<SettingsBackup::Registration>& SettingsBackup::hotkeyRegistrations() {
    using K = SettingsKeys;
    // One function serves the four shortcuts, so they accept the same texts.
    static const auto key = textReadBy(dictation::recordingHotkeyKey);
    static const std::vector<Registration> list = {
        {K::kPrimaryRecordingShortcut, ValueKind::string, key},
        {K::kPrimaryRecordingShortcutMode, ValueKind::string, textReadBy(dictation::recordingHotkeyMode)},
        {K::kFeedbackNoteShortcut, ValueKind::string, key},
        {K::kFeedbackNoteShortcutEnabled, ValueKind::boolean, {}},
        {K::kPasteLastShortcut, ValueKind::string, key},
        {K::kPasteLastShortcutEnabled, ValueKind::boolean, {}},
        {K::kRetryTranscriptionShortcut, ValueKind::string, key},
        {K::kRetryTranscriptionShortcutEnabled, ValueKind::boolean, {}},
    };
    return list;
}

const std::vector<SettingsBackup::Registration>& SettingsBackup::preferenceRegistrations() {
    using livedelivery::StreamingDeliveryPreferences;
    using livedelivery::StreamingFreshnesses;
    // The kind is how the setting is stored, not what it means: the retention in days is
    // registered as text, so an "int" under that key is refused. A key missing here is not judged,
    // and carriedAsRead gives none for it.
    static const std::vector<Registration> list = {
        {SettingsKeys::kPasteMethod, ValueKind::string, textReadBy(delivery::PasteMethods::fromRaw)},
        // Any name reads as the one waveform style there is.
        {SettingsKeys::kWaveformStyle, ValueKind::string, {}},
        {SettingsKeys::kSkipShortEnhancement, ValueKind::boolean, {}},
        {SettingsKeys::kShortEnhancementWordThreshold, ValueKind::integer,
         numberReadBy(polish::ShortPolishGate::takesThreshold)},
        {SettingsKeys::kAudioRetentionDays, ValueKind::string, textReadBy(history::AudioRetention::fromRawValue)},
        {SettingsKeys::kIsSystemMuteEnabled, ValueKind::boolean, {}},
        {SettingsKeys::kShowAllAudioInputDevices, ValueKind::boolean, {}},
        {InterfaceLanguageChoice::kKey, ValueKind::string, textReadBy(InterfaceLanguageChoice::fromRawValue)},
        {SettingsKeys::kPolishEngineSelection, ValueKind::string,
         textReadBy(polish::PolishEngineRouter::selectionFromRaw)},
        {SettingsKeys::kShellIsMenuBarOnly.name, ValueKind::boolean, {}},
        {SettingsKeys::kStreamingDeliveryGate, ValueKind::string,
         textReadBy(StreamingDeliveryPreferences::takesStored)},
        {SettingsKeys::kInputMode, ValueKind::string, textReadBy(livedelivery::inputModeFromRaw)},
        {SettingsKeys::kStreamingAgreementN, ValueKind::integer, numberReadBy(StreamingFreshnesses::fromAgreement)},
        {SettingsKeys::kLearningNotificationsEnabled, ValueKind::boolean, {}},
        {SpokenLanguagePreference::kKey, ValueKind::string, textReadBy(SpokenLanguagePreference::takesStored)},
        {ChineseScriptPreference::kKey, ValueKind::string, textReadBy(OutputScripts::fromRawValue)},
        {SettingsKeys::kUpdateChecksAllowed, ValueKind::boolean, {}},
        {SettingsKeys::kUpdateConsentAnswered, ValueKind::boolean, {}},
        {SettingsKeys::kUpdateConsentRevision, ValueKind::integer,
         numberReadBy(updates::UpdateCheckPolicy::takesRevision)},
    };
    return list;
}

const std::set<std::string>& SettingsBackup::carriedKeys() {
    // Filled by a function called on the spot, so the set is built once and constant afterwards.
    static const std::set<std::string> keys = [] {
        std::set<std::string> all;
        // Holds the addresses of the two lists, because an initializer list of the vectors
        // themselves would copy them.
        for (const auto* list : {&hotkeyRegistrations(), &preferenceRegistrations()}) {
            for (const auto& r : *list) all.insert(r.key);
        }
        return all;
    }();
    return keys;
}

// The last line needs no test: a value that is neither text nor boolean is a whole number.
SettingsBackup::ValueKind SettingsBackup::Value::kind() const {
    if (std::holds_alternative<std::string>(value)) return ValueKind::string;
    if (std::holds_alternative<bool>(value)) return ValueKind::boolean;
    return ValueKind::integer;
}

// Gives the sentence shown to the user. For most kinds the detail is a path, a name or a quoted
// text set into a translated sentence; only the newer-format message uses the version.
std::string SettingsBackup::Failure::description() const {
    switch (kind) {
        case Kind::unsupportedVersion:
            return text::fill(
                text::tx(
                    "That backup was written by a newer version of Orvel (format {0}) and cannot be imported here"),
                {std::to_string(version)});
        case Kind::corruptValue: return text::tx("That file is not an Orvel settings backup");
        case Kind::snapshotCouldNotBeWritten:
            return text::tx("The safety copy of your current settings could not be written — nothing was changed");
        case Kind::tooLarge: return text::tx("That file is too large to be an Orvel settings backup");
        case Kind::valueNotAllowed:
            return text::fill(text::tx("That backup holds a value Orvel cannot use for {0} — nothing was changed"),
                              {detail});
        case Kind::duplicateEntry:
            return text::fill(text::tx("That backup holds the same dictionary entry twice ({0}) — nothing was changed"),
                              {detail});
        case Kind::entryCannotBeRestored:
            return text::fill(
                text::tx("The dictionary holds an entry a backup could not restore ({0}) — change or delete it on "
                         "the Dictionary page, then try again"),
                {detail});
        case Kind::settingCannotBeRestored:
            return text::fill(text::tx("Your settings hold a value a backup could not restore ({0}) — change or "
                                       "remove it, then try again"),
                              {detail});
        case Kind::backupTooLarge:
            // Whole MiB by integer division, taken from the limit itself so the message follows
            // it.
            return text::fill(text::tx("Your dictionary and settings come to more than {0} MiB, more than a backup "
                                       "file can hold — nothing was written"),
                              {std::to_string(kMaxFileBytes / (1024 * 1024))});
        case Kind::settingsNotWritten:
            return text::fill(text::tx("The dictionary was imported, but these settings could not be saved: {0} — the "
                                       "disk may be full or the settings folder not writable"),
                              {detail});
        case Kind::tooManyEntries:
            // This number is written into the sentence and not filled in from kMaxTermsOrRules, so
            // a change of the limit needs a change here and in the translations.
            return text::tx("That backup holds more than 50,000 dictionary words or rules and cannot be imported");
        case Kind::tooManyInList:
            return text::fill(text::tx("That backup holds more entries in {0} than Orvel takes — nothing was changed"),
                              {detail});
        case Kind::tooManyPinned:
            return text::fill(text::tx("That backup pins more than {0} dictionary words — nothing was changed"),
                              {std::to_string(dictionary::DictionaryPageModel::kPinCap)});
        case Kind::notABackup: return text::tx("That file is not an Orvel settings backup");
        case Kind::promptsUnreadable:
            return text::tx(
                "Your stored polish prompts could not be read, so they cannot be backed up — nothing was changed");
        case Kind::dictionaryInUse:
            return text::tx(
                "Orvel is running and holds the dictionary: import the backup from its settings, or quit it first "
                "— nothing was changed");
        case Kind::dictionaryBackupFailed:
            return text::fill(
                text::tx("The dictionary could not be backed up before the import ({0}) — nothing was changed"),
                {detail});
        // For these three kinds the detail is already the full message, as unreadable builds it.
        case Kind::unreadable:
        case Kind::store:
        case Kind::file: return detail;
    }
    // Reached only by a kind outside the cases above; it gives the function a result on every
    // path.
    return detail;
}

// Writes the document as it stands and judges nothing. Whether decode would take the result back
// is asked through the two unrestorable checks.
std::string SettingsBackup::encode(const Document& document) {
    json terms = json::array();
    for (const auto& t : document.dictionary.terms) {
        json term = {{"dateAdded", t.dateAdded}, {"isAlwaysInjected", t.isAlwaysInjected}};
        // May add two members, the readable word and its exact bytes, so it works on the object
        // and does not return a value.
        carryText(term, "word", t.word);
        terms.push_back(std::move(term));
    }
    json rules = json::array();
    for (const auto& r : document.dictionary.rules) {
        json rule = {{"dateAdded", r.dateAdded}, {"isEnabled", r.isEnabled}};
        carryText(rule, "originalText", r.originalText);
        carryText(rule, "replacementText", r.replacementText);
        rules.push_back(std::move(rule));
    }
    // The prompts' own encoder returns JSON text. It is parsed again so that the list is nested in
    // the document as a list and not as one long string.
    json prompts = json::parse(polish::CustomPrompt::encodeList(document.prompts));
    json exclusions = json::array();
    for (const auto& app : document.polishExclusions)
        exclusions.push_back({{"bundleID", app.bundleID}, {"name", app.name}});
    // nlohmann's objects keep their members sorted by name.
    json root = {
        {"version", document.version},
        {"exportedAt", document.exportedAt},
        {"dictionary", {{"terms", terms}, {"rules", rules}}},
        {"prompts", prompts},
        {"hotkeys", valuesJson(document.hotkeys)},
        {"polishExclusions", exclusions},
        {"preferences", valuesJson(document.preferences)},
    };
    // Written only when the document has a list. An empty list is still written, so decode can
    // tell it from no list at all.
    if (document.unsetKeys) root["unsetKeys"] = *document.unsetKeys;
    // Goes under a name decode does not look at, so these bytes do not come back as prompts when
    // the file is read.
    if (document.unreadablePrompts) root["unreadablePromptsHex"] = toHex(*document.unreadablePrompts);
    // dump throws on a string that is not UTF-8, which is why the dictionary's texts go through
    // carryText first.
    return root.dump(2) + "\n";
}

// Returns either a whole Document that passed every check or one Failure; a half-read document is
// not handed out. The checks run from cheap to costly, so an oversized or oddly shaped input ends
// early.
SettingsBackup::Result<SettingsBackup::Document> SettingsBackup::decode(const std::string& bytes) {
    // Comes before any parsing. A file of exactly the limit is still read.
    if (bytes.size() > kMaxFileBytes) return Failure{Kind::tooLarge, {}, 0};
    FileShape shape;
    // First of two passes over the bytes. This one builds no tree; it proves the syntax, the
    // nesting and the number of values before json::parse allocates.
    if (!json::sax_parse(bytes, &shape)) {
        if (shape.verdict == FileShape::Verdict::notJson) return notJson(shape.errorByte);
        // Well-formed so far, but too deep or with too many values: reported as no backup, without
        // a position.
        return Failure{Kind::notABackup, {}, 0};
    }
    try {
        // The references taken below point into this tree, so it has to outlive all the reading in
        // this block.
        const json root = json::parse(bytes);
        const std::string at = "$";
        // The later lookups assume an object; a file that holds just a list or a number stops
        // here.
        requireObject(root, at);
        Document document;
        document.version = wholeNumber(member(root, "version", at), at + ".version");
        document.exportedAt = dateMember(root, "exportedAt", at);
        const json& dictionary = objectMember(root, "dictionary", at);
        const json& terms = arrayMember(dictionary, "terms", at + ".dictionary");
        const json& rules = arrayMember(dictionary, "rules", at + ".dictionary");
        // Counted before the loops, so a file over the limit is turned away without copying its
        // rows.
        if (terms.size() > kMaxTermsOrRules || rules.size() > kMaxTermsOrRules)
            return Failure{Kind::tooManyEntries, {}, 0};
        const json& prompts = arrayMember(root, "prompts", at);
        const json& exclusions = arrayMember(root, "polishExclusions", at);
        if (exclusions.size() > kMaxExcludedApps) return Failure{Kind::tooManyInList, "$.polishExclusions", 0};
        if (prompts.size() > kMaxPrompts) return Failure{Kind::tooManyInList, "$.prompts", 0};
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const std::string path = at + ".dictionary.terms[" + std::to_string(i) + "]";
            requireObject(terms[i], path);
            // Values in braces are evaluated from left to right, so when several members are bad,
            // the word is reported before the date and the date before the flag.
            document.dictionary.terms.push_back({carriedText(terms[i], "word", path),
                                                 dateMember(terms[i], "dateAdded", path),
                                                 boolMember(terms[i], "isAlwaysInjected", path)});
        }
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const std::string path = at + ".dictionary.rules[" + std::to_string(i) + "]";
            requireObject(rules[i], path);
            // The trigger is kept as the file has it. Spacing between scripts is applied when the
            // rows are checked, not here.
            document.dictionary.rules.push_back(
                {carriedText(rules[i], "originalText", path), carriedText(rules[i], "replacementText", path),
                 dateMember(rules[i], "dateAdded", path), boolMember(rules[i], "isEnabled", path)});
        }
        for (std::size_t i = 0; i < prompts.size(); ++i) {
            const std::string path = at + ".prompts[" + std::to_string(i) + "]";
            requireObject(prompts[i], path);
            Prompt prompt;
            prompt.id = stringMember(prompts[i], "id", path);
            prompt.title = stringMember(prompts[i], "title", path);
            prompt.promptText = stringMember(prompts[i], "promptText", path);
            prompt.useSystemInstructions = boolMember(prompts[i], "useSystemInstructions", path);
            document.prompts.push_back(std::move(prompt));
        }
        // Keeps keys that are not registered; refusal passes over them later. A value of unknown
        // form still ends the reading, whatever its key.
        document.hotkeys = readValues(objectMember(root, "hotkeys", at), at + ".hotkeys");
        for (std::size_t i = 0; i < exclusions.size(); ++i) {
            const std::string path = at + ".polishExclusions[" + std::to_string(i) + "]";
            requireObject(exclusions[i], path);
            document.polishExclusions.push_back(
                {stringMember(exclusions[i], "bundleID", path), stringMember(exclusions[i], "name", path)});
        }
        document.preferences = readValues(objectMember(root, "preferences", at), at + ".preferences");
        if (const auto it = root.find("unsetKeys"); it != root.end()) {
            // The member may be missing, which leaves the document without a list. A null is not
            // the same and is refused as the wrong type.
            if (!it->is_array()) unreadable(at + ".unsetKeys", wrongType("array", *it));
            std::vector<std::string> keys;
            for (std::size_t i = 0; i < it->size(); ++i) {
                const json& key = (*it)[i];
                if (!key.is_string())
                    unreadable(at + ".unsetKeys[" + std::to_string(i) + "]", wrongType("string", key));
                keys.push_back(key.get<std::string>());
            }
            document.unsetKeys = std::move(keys);
        }
        // Older safety copies carried stored prompts as bytes. They stand in for "prompts" only as a
        // list polish reads, so the preview counts what the import would store; anything else is
        // refused, never stored over prompts that work.
        if (const auto it = root.find("storedPromptsHex"); it != root.end() && it->is_string()) {
            // Must be lower-case hexadecimal of even length. A member of this name that is not a
            // string was passed over by the condition above.
            const auto stored = fromHex(it->get<std::string>());
            if (!stored) unreadable(at + ".storedPromptsHex", text::tx("hexadecimal digits were expected"));
            auto decoded = polish::CustomPrompt::decodeList(*stored);
            // The limit is tested again because this list did not go through the count of
            // "prompts" above.
            if (!decoded || decoded->size() > kMaxPrompts)
                return Failure{Kind::valueNotAllowed, at + ".storedPromptsHex", 0};
            // Replaces the list already read, so "prompts" must be present and well formed even in
            // a file whose prompts come from here.
            document.prompts = std::move(*decoded);
        }
        // The version is judged only once the whole document has been read.
        if (document.version >= 2) return Failure{Kind::unsupportedVersion, {}, document.version};
        // Comes after the version test, so a newer format is reported as such and not as a value
        // this version cannot use.
        if (auto refused = refusal(document)) return *refused;
        return document;
    } catch (const ReadError& error) {
        return error.failure;
    } catch (const json::parse_error& error) {
        // parse_error derives from json::exception, so this handler has to stand before the
        // general one; in the other order the byte would be lost.
        return notJson(error.byte);
    } catch (const json::exception&) {
        return Failure{Kind::unreadable, text::tx("The data couldn't be read because it isn't valid JSON."), 0};
    }
}

// Judges a complete document, whether read from a file or put together for a backup, and returns
// the first failure found. The counts come first, which bounds the work of the row checks after
// them. None means that all passed.
std::optional<SettingsBackup::Failure> SettingsBackup::refusal(const Document& document) {
    const auto& terms = document.dictionary.terms;
    const auto& rules = document.dictionary.rules;
    // decode has made these count tests already, but a document handed to unrestorable has not
    // been through it.
    if (terms.size() > kMaxTermsOrRules || rules.size() > kMaxTermsOrRules) return Failure{Kind::tooManyEntries, {}, 0};
    if (document.polishExclusions.size() > kMaxExcludedApps)
        return Failure{Kind::tooManyInList, "$.polishExclusions", 0};
    if (document.prompts.size() > kMaxPrompts) return Failure{Kind::tooManyInList, "$.prompts", 0};
    const auto pinned = std::count_if(terms.begin(), terms.end(), [](const Term& t) { return t.isAlwaysInjected; });
    // Exactly the cap is allowed. Only words can be pinned, so rules are not counted.
    if (pinned > dictionary::DictionaryPageModel::kPinCap) return Failure{Kind::tooManyPinned, {}, 0};
    const auto item = [](const char* list, std::size_t i, const char* name) {
        return std::string("$.") + list + "[" + std::to_string(i) + "]." + name;
    };
    // The rows as the Dictionary page would take them: a row it refuses is refused here by its path.
    if (const auto row = firstRefusedRow(document)) {
        // A repeat gets a kind of its own, because the text is fine by itself and the message has
        // to say that it appears twice.
        if (row->refusal.problem == dictionary::RowCheck::Problem::duplicate) {
            return Failure{Kind::duplicateEntry, row->path + " (\"" + quoted(row->text) + "\")", 0};
        }
        return notAllowed(row->path, row->text);
    }
    // Every later settings write and the exclusion check before each polish go through this list.
    const auto& apps = document.polishExclusions;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        // Both the identifier and the name must be short and free of control characters. An empty
        // text passes this test.
        if (!plainShortText(apps[i].bundleID))
            return notAllowed(item("polishExclusions", i, "bundleID"), apps[i].bundleID);
        if (!plainShortText(apps[i].name)) return notAllowed(item("polishExclusions", i, "name"), apps[i].name);
    }
    // The shortcuts are checked against their own list, so a preference key placed under "hotkeys"
    // is passed over there as unknown.
    if (auto refused = refusedValue(document.hotkeys, hotkeyRegistrations())) return refused;
    if (auto refused = refusedValue(document.preferences, preferenceRegistrations())) return refused;
    // Each name costs a settings write on the interface thread: only carried keys, each once.
    if (document.unsetKeys) {
        const auto& carried = carriedKeys();
        // Holds views and not copies. The strings belong to the document, which outlives the loop.
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < document.unsetKeys->size(); ++i) {
            const std::string& key = (*document.unsetKeys)[i];
            // The insert reports false for a key seen before. It runs only for carried keys, and
            // either failure names the position in the list.
            if (!carried.count(key) || !seen.insert(key).second)
                return notAllowed("$.unsetKeys[" + std::to_string(i) + "]", key);
        }
    }
    return std::nullopt;
}

// Tells what a stored setting goes into a backup as: itself when allowed, otherwise the form its
// reader would make of it, otherwise none. Two kinds of value can be changed this way: the list of
// spoken languages and two numbers that are too large.
std::optional<SettingsBackup::Value> SettingsBackup::carriedAsRead(const std::string& key, const Value& value) {
    // The kind must match as well as the key, so a number stored under a text key finds no
    // registration. The pointer stays valid because the lists are static.
    const auto registered = [&](const std::vector<Registration>& list) -> const Registration* {
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const Registration& r) { return r.key == key && r.kind == value.kind(); });
        return it == list.end() ? nullptr : &*it;
    };
    const Registration* registration = registered(hotkeyRegistrations());
    if (!registration) registration = registered(preferenceRegistrations());
    if (!registration) return std::nullopt;
    if (allowed(*registration, value)) return value;
    // At most one of the two pointers is set; for a boolean both are null and the function ends
    // with none.
    const auto* text = std::get_if<std::string>(&value.value);
    const auto* number = std::get_if<std::int64_t>(&value.value);
    // The reader keeps the languages it knows, each once.
    if (key == SpokenLanguagePreference::kKey && text) {
        std::vector<SpokenLanguage> known;
        for (const auto& code : text::split(*text, ",")) {
            // A code that is not known is dropped and the others stay, so one stray entry does not
            // cost the whole list.
            if (const auto language = SpokenLanguages::fromCode(code)) known.push_back(*language);
        }
        known = SpokenLanguagePreference::normalized(known);
        // With no known language left there is nothing to carry, and an empty list would not say
        // the same as no value.
        if (known.empty()) return std::nullopt;
        return Value{text::join(SpokenLanguages::codes(known), ",")};
    }
    // Both readers only compare it (with a dictation's word count, with the current consent
    // revision): past the largest a backup carries, the largest compares alike.
    if ((key == SettingsKeys::kShortEnhancementWordThreshold || key == SettingsKeys::kUpdateConsentRevision) &&
        number && *number > std::numeric_limits<std::int32_t>::max()) {
        // 5000000000 becomes 2147483647. Only numbers that are too large are changed; a negative
        // one the reader refuses falls through to none.
        return Value{std::int64_t{std::numeric_limits<std::int32_t>::max()}};
    }
    return std::nullopt;
}

// Asks before writing whether decode would refuse the document, so that a backup which cannot be
// imported is not made. The rows come first, to name the entry by its text, which the user can
// look up, and not by a path in a file.
std::optional<SettingsBackup::Failure> SettingsBackup::unrestorable(const Document& document) {
    if (const auto row = firstRefusedRow(document))
        return Failure{Kind::entryCannotBeRestored, "\"" + quoted(row->text) + "\"", 0};
    auto refused = refusal(document);
    // The rows have passed by now, so a refused value here belongs to a setting, an excluded app
    // or an unset key. The kind is changed to point at the user's settings; other kinds keep their
    // own message.
    if (refused && refused->kind == Kind::valueNotAllowed) refused->kind = Kind::settingCannotBeRestored;
    return refused;
}

std::optional<SettingsBackup::Failure> SettingsBackup::unrestorable(const std::string& encoded) {
    // The same limit decode applies to the file, measured on the finished text because escaping,
    // indentation and hexadecimal copies add to its size.
    if (encoded.size() > kMaxFileBytes) return Failure{Kind::backupTooLarge, {}, 0};
    return std::nullopt;
}

// Lets other code ask by the same rule that refusal applies to the excluded apps.
bool SettingsBackup::carriesName(const std::string& text) { return plainShortText(text); }

// Fits an app's display name to the backup's rules so that a strange name does not block it. The
// identifier is left alone, since a changed one would name another app.
polish::ExcludedApp SettingsBackup::carriedExclusion(polish::ExcludedApp app) {
    if (plainShortText(app.name)) return app;
    // Four times the limit is enough to work from, even where a separator of three bytes shrinks
    // to a space of one, and a huge name is not decoded whole.
    std::u32string shown = text::toU32(std::string_view(app.name).substr(0, 4 * kMaxNameBytes));
    for (char32_t& c : shown)
        if (isControl(c)) c = U' ';
    std::string name;
    for (const char32_t c : shown) {
        const std::string piece = text::toUtf8(std::u32string(1, c));
        // The cut falls between characters: with one byte left, a character of two bytes ends the
        // loop, so the name stays valid UTF-8 within the limit.
        if (name.size() + piece.size() > kMaxNameBytes) break;
        name += piece;
    }
    app.name = std::move(name);
    return app;
}

// Makes a foreign text fit for a message: at most 40 characters, with nothing that breaks the line
// or reorders it. The result is for display and cannot be turned back into the text.
std::string SettingsBackup::quoted(const std::string& text) {
    constexpr std::size_t kShown = 40;
    // Only the head is decoded: a name of megabytes costs what a short one does. 41 characters take
    // at most 164 bytes.
    const std::u32string head = text::toU32(std::string_view(text).substr(0, 4 * (kShown + 1)));
    std::u32string shown = head.substr(0, kShown);
    for (char32_t& c : shown) {
        // Controls, and the marks that turn the direction of what follows, in the message's own text.
        const bool directional =
            c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
        // Each such character becomes one question mark, so the user sees that something stood
        // there.
        if (isControl(c) || directional || dictionary::RowCheck::isHiddenCharacter(c)) c = U'?';
    }
    // A text of exactly 40 characters is shown without the ellipsis, one of 41 with it.
    return text::toUtf8(shown) + (head.size() > kShown ? "…" : "");
}

// Counts what the document holds, including settings under keys no registration knows, so the
// numbers describe the file and not what an import will change.
std::string SettingsBackup::previewSummary(const Document& d) {
    // Counts grouped and parts joined in the interface language, whatever the process's own locale.
    const auto counted = [](const std::string& format, long long count) {
        return text::fill(format, {text::InterfaceFormat::integer(count)});
    };
    const auto n = [](std::size_t count) { return static_cast<long long>(count); };
    const long long terms = n(d.dictionary.terms.size()), rules = n(d.dictionary.rules.size()),
                    prompts = n(d.prompts.size()), excluded = n(d.polishExclusions.size()),
                    hotkeys = n(d.hotkeys.size()), preferences = n(d.preferences.size());
    // Each count is used twice: once to choose the singular or plural sentence for the language,
    // once to fill in the grouped number. Parts with a count of zero are listed too.
    return text::InterfaceFormat::list({
        counted(text::txn("{0} dictionary term", "{0} dictionary terms", terms), terms),
        counted(text::txn("{0} replacement rule", "{0} replacement rules", rules), rules),
        counted(text::txn("{0} prompt", "{0} prompts", prompts), prompts),
        counted(text::txn("{0} excluded app", "{0} excluded apps", excluded), excluded),
        counted(text::txn("{0} hotkey setting", "{0} hotkey settings", hotkeys), hotkeys),
        counted(text::txn("{0} preference", "{0} preferences", preferences), preferences),
    });
}

std::string SettingsBackup::timestamp(runtime::WallTime moment) { return runtime::utcFileStamp(moment); }

}  // namespace orvel::settings
