// The redacted diagnostics report; see diagnostic_export.h.
#include "app/feedback/diagnostic_export.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/runtime/app_support_location.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"
#include "app/updates/update_archive.h"

namespace orvel::feedback {

namespace fs = std::filesystem;

// The same two names filter the log in unifiedLogLines() and are printed in the section heading by
// compose(), so the heading states exactly what the filter let through.
const std::vector<std::string>& DiagnosticExport::unifiedLogSubsystems() {
    static const std::vector<std::string> subsystems{runtime::kSharedSubsystem, runtime::kShellSubsystem};
    return subsystems;
}

namespace {

// One file the report names but does not carry: compose() prints these strings in its closing
// section, and nothing here opens the path.
struct Excluded {
    const char* name;
    const char* path;
    const char* reason;
};
const Excluded kExcluded[] = {
    {"orvel-delivery.log", "~/.local/state/orvel/logs/orvel-delivery.log",
     "records the tail of whatever text field you were typing into, and which app it was"},
    {"learning-gates.jsonl", "~/.local/share/com.orvelapp.orvel/learning-gates.jsonl",
     "records the words the learner is still deciding about, which are often names"},
};

// `ok` tells only whether the file could be opened. An empty file gives an empty string with `ok`
// true, which lets compose() tell an empty log from a missing one.
std::string readAll(const fs::path& p, bool& ok) {
    std::ifstream in(p, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string localTime(runtime::WallTime t, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[64];
    // strftime returns 0 when the text does not fit, so a format too long for the buffer gives an
    // empty string, not a cut one.
    const auto n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

// Takes the first 19 characters and drops the milliseconds, so the result can lie up to a second
// before the stamp; unifiedLogLines() allows for that.
std::optional<runtime::WallTime> parseLocalStamp(std::string_view stamp) {
    // "yyyy-MM-dd HH:mm:ss.SSS"
    if (stamp.size() < 19) return std::nullopt;
    std::tm tm{};
    const std::string s(stamp.substr(0, 19));
    if (!::strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) return std::nullopt;
    // -1 lets mktime work out whether daylight saving applied at that time. Left at 0, stamps from
    // summer time would come out an hour off.
    tm.tm_isdst = -1;
    const std::time_t t = ::mktime(&tm);
    if (t == -1) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// The ranges are spelled out because they also hold punctuation and full-width forms, which a test
// for non-Latin letters alone would let through. Any other letter counts when text::isLatinLetter
// refuses it.
bool isRedactedScriptChar(char32_t c) {
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF))
        return true;
    return text::isLetter(c) && !text::isLatinLetter(c);
}

// A traceback line quotes a source path. redactedLogLine() leaves such a line's quotes alone, as
// the path is what makes the traceback useful.
const std::regex& tracebackFile() {
    static const std::regex re(R"re(^\s*File ".*", line \d+)re");
    return re;
}

}  // namespace

// Works on code points, not bytes, so that a run is measured in characters. "ok да я x" has a run
// of three letters with one blank inside and becomes "ok [text removed] x"; the blank before "x"
// stays, since no such letter follows it.
std::string DiagnosticExport::removeNonLatinRuns(std::string_view line) {
    const std::u32string cps = text::toU32(line);
    std::u32string out;
    std::size_t i = 0;
    while (i < cps.size()) {
        if (!isRedactedScriptChar(cps[i])) {
            out += cps[i++];
            continue;
        }
        // A run: such characters, with blanks between them counted in.
        std::size_t j = i, count = 0, lastEnd = i;
        while (j < cps.size()) {
            // Combining marks lengthen a run but cannot start one, so an accent after a Latin
            // letter is left in place.
            if (isRedactedScriptChar(cps[j]) || (cps[j] >= 0x300 && cps[j] <= 0x36F)) {
                ++count;
                lastEnd = ++j;
            } else if (cps[j] == U' ' && j + 1 < cps.size() && isRedactedScriptChar(cps[j + 1])) {
                // A single blank is stepped over without being counted, and only when the run goes
                // on right after it. Two blanks in a row end the run.
                ++j;
            } else {
                break;
            }
        }
        // One or two characters are copied back unchanged, with any blank between them; from three
        // on the whole run is replaced by one marker.
        if (count >= 3) {
            out += U"[text removed]";
        } else {
            out.append(cps, i, lastEnd - i);
        }
        // The character at `i` was itself counted, so `lastEnd` is past it and the outer loop
        // moves on each time.
        i = lastEnd;
    }
    return text::toUtf8(out);
}

// Script runs go first, quotes second, so the second pass sees the markers of the first. A quoted
// word of six Cyrillic letters is first turned into the 14-character "[text removed]" and then
// reported as "[quoted 14 chars removed]".
std::string DiagnosticExport::redactedLogLine(std::string_view input) {
    std::string line = removeNonLatinRuns(input);
    if (std::regex_search(line, tracebackFile())) return line;
    // Quoted text of three or more characters within the line, leftmost first.
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char q = line[i];
        if (q == '\'' || q == '"') {
            const auto close = line.find(q, i + 1);
            if (close != std::string::npos) {
                const std::string_view inner(line.data() + i + 1, close - i - 1);
                // The minimum of three is counted in code points while the printed length is in
                // graphemes, so the printed number can be smaller than three.
                if (inner.find('\n') == std::string_view::npos && text::codePointCount(inner) >= 3) {
                    out += "[quoted " + std::to_string(text::graphemeCount(inner)) + " chars removed]";
                    i = close + 1;
                    continue;
                }
            }
        }
        // A quote with no partner, or with too little inside, is copied as an ordinary byte and
        // the scan resumes right after it. In "'ok'" both quotes therefore stay, as two characters
        // are below the minimum.
        out += line[i++];
    }
    return out;
}

// Walks back from the last line and keeps whole lines while they fit, charging one byte more for
// each line's newline. With lengths 10, 20 and 30 and a limit of 55, the costs 31 and 21 make 52,
// the next 11 would make 63, so two lines stay under a note of one omitted.
std::vector<std::string> DiagnosticExport::newest(const std::vector<std::string>& lines, std::uint64_t maxBytes) {
    std::uint64_t total = 0;
    std::size_t kept = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::uint64_t cost = it->size() + 1;
        if (total + cost > maxBytes) break;
        total += cost;
        ++kept;
    }
    if (kept == lines.size()) return lines;
    std::vector<std::string> result;
    // The note is not charged to the limit. If even the newest line is too long, the note is all
    // that is returned.
    result.push_back("[" + std::to_string(lines.size() - kept) + " older unified log lines omitted]");
    result.insert(result.end(), lines.end() - static_cast<std::ptrdiff_t>(kept), lines.end());
    return result;
}

// The pattern must match a whole line: stamp, level, subsystem, category and message. Continuation
// lines of a longer message have no stamp and are dropped. Input order is kept, which newest()
// relies on to find the latest entries at the end.
std::vector<std::string> DiagnosticExport::unifiedLogLines(std::string_view logText, runtime::WallTime since) {
    static const std::regex lineForm(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\w+) \[([^:\]]+):([^\]]*)\] (.*)$)");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < logText.size()) {
        auto end = logText.find('\n', start);
        if (end == std::string_view::npos) end = logText.size();
        const std::string raw(logText.substr(start, end - start));
        // For a last line without a newline this goes one past the end, which ends the loop.
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(raw, m, lineForm)) continue;
        const auto& subs = unifiedLogSubsystems();
        if (std::find(subs.begin(), subs.end(), m[3].str()) == subs.end()) continue;
        const auto when = parseLocalStamp(m[1].str());
        // The second of slack makes up for the dropped milliseconds: an entry at 12:00:00.900 is
        // parsed as 12:00:00 and would otherwise miss a `since` of 12:00:00.500.
        if (!when || *when < since - std::chrono::seconds(1)) continue;
        std::string level = m[2].str();
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        for (auto& c : level) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (level != "DEBUG" && level != "INFO" && level != "NOTICE" && level != "ERROR" && level != "FAULT")
            level = "UNKNOWN";
        lines.push_back("[" + m[1].str() + "] [" + level + "] [" + m[4].str() + "] " + redactedLogLine(m[5].str()));
    }
    return lines;
}

// Keeps the end of the log, repairs its encoding, then redacts it line by line. With 100 bytes and
// a limit of 30, a newline at offset 4 of the tail leaves 25 bytes, and the note says 75 of 100
// omitted.
std::string DiagnosticExport::sanitizedEngineLog(std::string_view data, std::uint64_t maxBytes) {
    std::string note;
    std::string_view kept = data;
    if (data.size() > maxBytes) {
        kept = data.substr(data.size() - maxBytes);
        // The cut can fall inside a line or a multi-byte character, so the broken first piece is
        // dropped. A tail without a newline is kept as it is.
        const auto lf = kept.find('\n');
        if (lf != std::string_view::npos) kept = kept.substr(lf + 1);
        note = "[older engine log omitted: " + std::to_string(data.size() - kept.size()) + " of " +
               std::to_string(data.size()) + " bytes; newest " + std::to_string(kept.size()) + " bytes kept]";
    }
    std::string decoded;
    if (text::isValidUtf8(kept)) {
        decoded.assign(kept);
    } else {
        // Invalid sequences become the replacement character, byte by byte.
        std::size_t i = 0;
        while (i < kept.size()) {
            std::size_t len = 1;
            const auto b = static_cast<unsigned char>(kept[i]);
            if (b >= 0xF0)
                len = 4;
            else if (b >= 0xE0)
                len = 3;
            else if (b >= 0xC0)
                len = 2;
            // Bytes 0x80 to 0xC1 can never start a character. The length check comes before
            // substr, which would otherwise hand over a shortened sequence.
            if (b >= 0x80 && (b < 0xC2 || i + len > kept.size() || !text::isValidUtf8(kept.substr(i, len)))) {
                decoded += "\xEF\xBF\xBD";
                // Only one byte is given up, so good text after a broken lead byte is found again:
                // E2 82 41 gives two replacement characters and then "A".
                ++i;
            } else {
                decoded.append(kept.substr(i, len));
                i += len;
            }
        }
    }
    std::string out = note;
    std::size_t start = 0;
    bool first = true;
    // Runs once more after the last newline, so a trailing newline survives as an empty last
    // piece. Splitting first also keeps a quote on one line from pairing with one on the next.
    while (true) {
        const auto end = decoded.find('\n', start);
        const std::string_view piece(decoded.data() + start, (end == std::string::npos ? decoded.size() : end) - start);
        if (!first || !note.empty()) out += '\n';
        first = false;
        out += redactedLogLine(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// The order matters: the exact home path goes first, as it may lie outside /home, then other
// accounts' homes, then the names.
std::string DiagnosticExport::hideIdentity(std::string text, const Identity& identity) {
    auto replaceAll = [&](const std::string& what, const std::string& with) {
        if (what.empty()) return;
        std::size_t at = 0;
        while ((at = text.find(what, at)) != std::string::npos) {
            text.replace(at, what.size(), with);
            // Stepping past the inserted text keeps a replacement that contains the search text
            // from being matched again without end.
            at += with.size();
        }
    };
    const std::string home = identity.home.string();
    // A home of "/" is skipped, or every slash in the report would turn into "~".
    if (home.size() > 1) replaceAll(home, "~");
    // Turns "/home/ann/x" into "~/x". "/Users/Shared" is left, being a common folder and not an
    // account.
    static const std::regex homes(R"((/home|/Users)/(?!Shared(?:/|\b))[^/\s"'<>:]+)");
    text = std::regex_replace(text, homes, "~");
    auto replaceWord = [&](const std::string& word, const std::string& with) {
        // A one-byte name would match far too much ordinary text.
        if (word.size() < 2) return;
        std::string pattern;
        for (char c : word) {
            // Escapes regex metacharacters, so the dot in "a.b" matches only a dot.
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
            pattern += c;
        }
        // The pattern has no lookbehind to use, so it consumes the character before the word and
        // "$1" puts it back. Underscores and digits count as part of a word: "ann" is not replaced
        // in "joann" or "ann_2".
        text = std::regex_replace(
            text, std::regex("(^|[^A-Za-z0-9_])" + pattern + "(?![A-Za-z0-9_])", std::regex::icase), "$1" + with);
    };
    // The real name goes before the login. With the login "ann" replaced first, "Ann Lee" would
    // become "[user] Lee" and the full name would no longer be found.
    replaceWord(identity.realName, "[name]");
    replaceWord(identity.login, "[user]");
    return text;
}

std::vector<std::string> DiagnosticExport::otherCopyLines(const std::vector<OtherCopy>& copies) {
    std::vector<std::string> lines;
    for (const auto& c : copies)
        lines.push_back("  " + c.url.string() + " \u2014 " + (c.version ? "version " + *c.version : "version unknown"));
    return lines;
}

std::vector<DiagnosticExport::OtherCopy> DiagnosticExport::otherCopies(const fs::path& bundle, const fs::path& home) {
    std::vector<fs::path> folders{"/opt", home / "Applications", home / ".local/opt"};
    // The running bundle's own folder is searched too, but only if not listed already, or its
    // copies would be reported twice.
    if (bundle.has_parent_path() && std::find(folders.begin(), folders.end(), bundle.parent_path()) == folders.end())
        folders.push_back(bundle.parent_path());
    std::error_code ec;
    const auto own = fs::weakly_canonical(bundle, ec);
    std::vector<OtherCopy> copies;
    for (const auto& folder : folders) {
        // With the error code given, a folder that is missing or unreadable yields no entries
        // instead of an exception.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const auto name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::string ext = entry.path().extension().string(), lower = name;
            for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".app") continue;
            std::error_code e2;
            // Canonical paths are compared so that a symlink to the running bundle is not taken
            // for another copy.
            if (fs::weakly_canonical(entry.path(), e2) == own) continue;
            const auto info = updates::UpdateArchive::readBundleInfo(entry.path());
            // The file name alone is enough, so a copy whose bundle information cannot be read is
            // still listed, with its version unknown.
            if ((info && info->identifier == updates::kBundleIdentifier) || lower == "orvel.app")
                copies.push_back({entry.path(), info && !info->shortVersion.empty() ? std::optional(info->shortVersion)
                                                                                    : std::nullopt});
        }
    }
    // Directory order is unspecified; sorting gives the same report each time.
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.url < b.url; });
    return copies;
}

// The bundle's short version is used only when it differs from its build version: "1.4" and "12"
// give "1.4 (12)". If they are equal, or nothing can be read, the built-in version stands in
// front.
std::string DiagnosticExport::appVersion(const fs::path& bundle) {
    const auto info = updates::UpdateArchive::readBundleInfo(bundle);
    std::string shortVersion = ORVEL_APP_VERSION, build = "?";
    if (info && !info->version.empty()) build = info->version;
    if (info && !info->shortVersion.empty() && info->shortVersion != info->version) shortVersion = info->shortVersion;
    return shortVersion + " (" + build + ")";
}

// "Linux" remains when os-release is missing or has no such line; the kernel part is left off if
// uname fails.
std::string DiagnosticExport::systemVersionString() {
    std::string pretty = "Linux";
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"')
                pretty = pretty.substr(1, pretty.size() - 2);
        }
    }
    utsname u{};
    if (::uname(&u) == 0) pretty += std::string(" (kernel ") + u.release + ")";
    return pretty;
}

// Without an account entry the names stay empty, and hideIdentity() skips them. The real name is
// the GECOS text up to its first comma, or all of it if there is none.
DiagnosticExport::Identity DiagnosticExport::Identity::current() {
    Identity id;
    id.home = runtime::Paths::home();
    if (const passwd* pw = ::getpwuid(::getuid())) {
        id.login = pw->pw_name ? pw->pw_name : "";
        std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
        id.realName = gecos.substr(0, gecos.find(','));
    }
    return id;
}

DiagnosticExport::Sources DiagnosticExport::Sources::current() {
    Sources s;
    s.logsDirectory = runtime::Paths::logsFolder();
    s.appLogFile = runtime::Logger::logFile().empty() ? s.logsDirectory / "orvel.log" : runtime::Logger::logFile();
    s.systemVersion = systemVersionString();
    s.identity = Identity::current();
    return s;
}

std::string DiagnosticExport::gather(runtime::WallTime now, std::optional<std::uint64_t> maxUnifiedLogBytes,
                                     std::uint64_t engineLogMaxBytes, const Sources& sources) {
    // Without a bundle path there is nothing to tell other copies from, so no search is made and
    // the version below is the built-in one with "(?)".
    const auto copies =
        sources.bundle.empty() ? std::vector<OtherCopy>{} : otherCopies(sources.bundle, sources.identity.home);
    const auto since = now - std::chrono::seconds(static_cast<long>(kLookBackSeconds));
    bool ok = false;
    // `ok` is not looked at here: a log that cannot be opened reads as empty and shows up as "No
    // entries."
    const std::string logText = readAll(sources.appLogFile, ok);
    auto lines = unifiedLogLines(logText, since);
    // The limit is applied after filtering and redaction, so it counts the lines as they will be
    // printed. None means no limit.
    if (maxUnifiedLogBytes) lines = newest(lines, *maxUnifiedLogBytes);
    return compose(lines, sources.logsDirectory, now, copies, engineLogMaxBytes,
                   sources.bundle.empty() ? std::string(ORVEL_APP_VERSION) + " (?)" : appVersion(sources.bundle),
                   sources.systemVersion, sources.identity);
}

// An entry of `lines` may itself hold many lines, as the engine log does. The entries are joined
// first and hideIdentity() then runs over the whole text, so paths in the headings and in the list
// of copies are masked too; anything added to the report belongs before that step.
std::string DiagnosticExport::compose(const std::vector<std::string>& logLines, const fs::path& logsDirectory,
                                      runtime::WallTime now, const std::vector<OtherCopy>& copies,
                                      std::uint64_t engineLogMaxBytes, const std::string& appVersion,
                                      const std::string& systemVersion, const Identity& identity) {
    std::vector<std::string> lines{"=== Orvel diagnostics ===", "Exported: " + localTime(now, "%Y-%m-%d %H:%M:%S"),
                                   "App: " + appVersion, "System: " + systemVersion};
    if (copies.empty()) {
        lines.push_back("Other copies of Orvel on this computer: none found");
    } else {
        lines.push_back("Other copies of Orvel on this computer:");
        for (auto& l : otherCopyLines(copies)) lines.push_back(l);
    }
    lines.push_back("");
    std::string subsystems;
    for (const auto& s : unifiedLogSubsystems()) subsystems += (subsystems.empty() ? "" : ", ") + s;
    lines.push_back("--- Unified log (subsystems " + subsystems + ") ---");
    if (logLines.empty()) {
        lines.push_back("No entries.");
    } else {
        for (const auto& l : logLines) lines.push_back(l);
    }
    lines.push_back("");
    for (const char* name : {"orvel-engine.log"}) {
        lines.push_back(std::string("--- ") + name + " ---");
        bool ok = false;
        const auto data = readAll(logsDirectory / name, ok);
        lines.push_back(ok ? sanitizedEngineLog(data, engineLogMaxBytes)
                           : "Not found at " + (logsDirectory / name).string() + ".");
        lines.push_back("");
    }
    lines.push_back("--- Deliberately not included ---");
    lines.push_back("These hold text you typed, so they are never bundled automatically:");
    for (const auto& e : kExcluded) {
        lines.push_back(std::string("  ") + e.name + " \u2014 " + e.path);
        lines.push_back(std::string("      ") + e.reason);
    }
    lines.push_back("Send one only after looking at it and deciding to.");
    lines.push_back("");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return hideIdentity(std::move(text), identity);
}

}  // namespace orvel::feedback
