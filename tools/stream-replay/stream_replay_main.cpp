// orvel-stream-replay: plays a script of window decodes through a stream session and prints, round by
// round, the committed and partial text and the commit lines, so the commit rule can be watched on a
// scripted stream without an engine or a model.
//
// Script: one round per line, "<seconds of new audio><TAB or blanks><decoded text>". The decode is
// observed only when the session finds a window due, as the engine would. A line "end<TAB><text>" ends
// the stream with that final decode. "#" starts a comment line; "\n", "\t" and "\\" in the text stand
// for a line feed, a tab and a backslash.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stream_session/streaming.h"

namespace {

using namespace orvel::engine::stream_session;

void usage() {
    std::cerr << "usage: orvel-stream-replay [--agreement N] [--lag N] [--first-language CODE] [--verbose] "
                 "SCRIPT|-\n"
                 "  Settings not given come from the ORVEL_STREAM_* environment, as in the engine.\n"
                 "  --verbose also prints the script-mix lines.\n";
}

// Reads left to right and consumes both characters of a known pair, so an escaped backslash cannot
// begin a second escape: backslash, backslash, n comes out as a backslash and an n, not as a line
// feed. A backslash before another character, or at the very end, is kept as it stands.
std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Text shown in quotes with line ends visible, so trailing blanks and line feeds can be seen.
std::string shown(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// One script line after parsing. The text is already unescaped, seconds stays 0 for an end round,
// and line is the 1-based place in the script, kept so that the output can point back to it.
struct Round {
    bool end = false;
    double seconds = 0;
    std::string text;
    int line = 0;
};

// Appends one Round for each script line that is neither empty nor a comment, and stops at the
// first line whose head is not valid. Rounds read before that stay in the vector, so the result
// counts only when this returns true. For example, "1.5", a tab and "hello" become 1.5 seconds
// with the decode "hello".
bool parseScript(std::istream& in, std::vector<Round>& rounds) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before the skips below, so that comment and empty lines keep the numbers in step
        // with an editor's.
        ++number;
        // A script with CRLF line ends would otherwise carry the carriage return into the decoded
        // text, or into the head of a line without text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        // Without a blank this is npos, so the head is the whole line and the text stays empty:
        // "2" alone is two seconds of audio with an empty decode.
        const std::size_t gap = line.find_first_of(" \t");
        const std::string head = line.substr(0, gap);
        std::string text;
        if (gap != std::string::npos) {
            // The whole run of blanks after the head is skipped, while blanks at the end of the
            // line remain part of the text. A decode that must begin with a tab or line feed can
            // have it written as an escape.
            const std::size_t start = line.find_first_not_of(" \t", gap);
            if (start != std::string::npos) text = line.substr(start);
        }
        Round round;
        round.line = number;
        round.text = unescape(text);
        if (head == "end") {
            round.end = true;
        } else {
            char* rest = nullptr;
            round.seconds = std::strtod(head.c_str(), &rest);
            // strtod leaves rest at the first character it cannot use, so "1.5s" is refused. An
            // empty head, from a line that begins with a blank, needs its own test because rest
            // then already points at the terminator. Negative values are refused because main
            // turns the seconds into an unsigned sample count.
            if (head.empty() || *rest != '\0' || round.seconds < 0) {
                std::cerr << "line " << number << ": expected seconds of audio or \"end\", got \"" << head << "\"\n";
                return false;
            }
        }
        rounds.push_back(std::move(round));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<int> agreement;
    std::optional<int> lag;
    std::optional<std::string> language;
    bool verbose = false;
    std::string path;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the value, so the loop does not take it for the script path next. arg is
        // bound to the option's own element and still names the option after this call.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (arg == "--agreement" || arg == "--lag" || arg == "--first-language") {
            const auto v = value();
            if (!v) {
                usage();
                return 2;
            }
            if (arg == "--first-language") {
                language = *v;
            } else {
                (arg == "--agreement" ? agreement : lag) = std::atoi(v->c_str());
            }
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else if (path.empty()) {
            path = arg;
        } else {
            usage();
            return 2;
        }
    }
    if (path.empty()) {
        usage();
        return 2;
    }

    // The same reading as the engine's, with the command line's values laid over the environment.
    const StreamSettingsLoad load = readStreamSettings([&](std::string_view name) -> std::optional<std::string> {
        // The command line is asked before the environment, so --lag 3 wins over a lag set there.
        // It is handed over as text, so both sources go through the same reading in
        // readStreamSettings.
        if (name == "ORVEL_STREAM_AGREEMENT_N" && agreement) return std::to_string(*agreement);
        if (name == "ORVEL_STREAM_COMMIT_LAG_UNITS" && lag) return std::to_string(*lag);
        if (name == "ORVEL_FIRST_SPOKEN_LANGUAGE" && language) return *language;
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        const char* found = std::getenv(std::string(name).c_str());
        if (found == nullptr) return std::nullopt;
        return std::string(found);
    });
    if (!load.settings) {
        std::cerr << "settings: " << load.error << "\n";
        return 2;
    }
    for (const std::string& note : load.notes) std::cout << note << "\n";

    std::vector<Round> rounds;
    // The whole script is parsed before the session is made, so a bad line ends the run before any
    // round has been played.
    if (path == "-") {
        if (!parseScript(std::cin, rounds)) return 2;
    } else {
        std::ifstream file(path);
        if (!file) {
            std::cerr << "cannot read " << path << "\n";
            return 2;
        }
        if (!parseScript(file, rounds)) return 2;
    }

    const StreamSettings& s = *load.settings;
    std::cout << "settings: agreement=" << s.agreementN << " lag=" << s.commitLagUnits << " window=" << s.window_seconds
              << "s head_guard=" << (s.headGuardOn ? "on" : "off")
              << " edge_born_mark_waits=" << (s.edgeBornMarkWaitsForTheHold ? "on" : "off") << "\n";

    std::vector<std::string> lines;
    // The session's lines are held back here and printed by flushLines, which puts them beneath
    // the heading of the round that caused them. The callback keeps a reference to lines, so that
    // vector must outlive the session and is declared before it.
    StreamSession session(std::nullopt, s, [&](std::string_view line) { lines.emplace_back(line); });
    auto flushLines = [&] {
        for (const std::string& line : lines) {
            // rfind with position 0 tests only the start of the line, so the prefix further along
            // in a line does not hide it.
            if (verbose || line.rfind("orvel-script:", 0) != 0) std::cout << "  " << line << "\n";
        }
        lines.clear();
    };

    int index = 0;
    for (const Round& round : rounds) {
        ++index;
        if (round.end) {
            std::string final_text;
            if (session.needsFinalDecode()) {
                session.window();
                final_text = session.finalize(round.text);
                std::cout << "end (line " << round.line << "): final decode " << shown(round.text) << "\n";
            } else {
                // With nothing left to decode, the script's final text is not used: the result is
                // what is already committed plus the open partial.
                final_text = session.committed() + session.partial();
                std::cout << "end (line " << round.line << "): no undecoded audio, final decode not run\n";
            }
            session.close();
            flushLines();
            std::cout << "  final:     " << shown(final_text) << "\n";
            // Rounds after the end line are not played. A script without one simply stops after
            // its last round, with no final text printed.
            break;
        }
        // Silence of the right length is enough, since the decoded text comes from the script and
        // only the amount of audio is taken from the round. The cast drops a fraction of a sample.
        const std::vector<float> audio(static_cast<std::size_t>(round.seconds * SAMPLE_RATE), 0.0f);
        const AudioPostReply reply =
            session.postAudio(audio, false, [&](std::vector<float>, std::size_t, std::function<bool()>) {
                // The promise is fulfilled before its future is handed back, so the scripted
                // decode is ready at once and waiting on it cannot block. The audio and the other
                // arguments offered to the decoder are ignored.
                std::promise<std::optional<std::string>> decoded;
                decoded.set_value(round.text);
                return decoded.get_future();
            });
        // The window length is read after the audio was posted, so it shows the session's state
        // after this round and not before it.
        std::printf("round %d (line %d): +%.2fs audio, window %.2fs, %s\n", index, round.line, round.seconds,
                    session.window_seconds(), reply.decoded ? "decoded" : "not due, decode skipped");
        std::fflush(stdout);
        if (reply.decoded) std::cout << "  decode:    " << shown(round.text) << "\n";
        flushLines();
        std::cout << "  committed: " << shown(reply.committed) << "\n"
                  << "  partial:   " << shown(reply.partial) << "\n";
    }
    return 0;
}
