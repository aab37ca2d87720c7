// Feedback report text and the mail draft; see feedback_report.h.
#include "app/feedback/feedback_report.h"

#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; systemRunner() passes it on so the child gets the
// same environment.
extern char** environ;

namespace orvel::feedback {

// Without a dictation nothing is said about one. With one that is not to be included, a fixed line
// takes its place, so neither the transcript nor the polished text enters the report.
std::string FeedbackReport::compose(const std::string& description, const std::optional<Dictation>& dictation,
                                    const std::string& appVersion, const std::string& timestamp,
                                    bool includeDictation) {
    std::vector<std::string> lines{description, "", "\u2014\u2014", "Orvel " + appVersion + " \u00b7 " + timestamp};
    if (dictation) {
        if (includeDictation) {
            lines.push_back("\u539f\u6587\uff1a" + dictation->transcript);
            if (dictation->polished) lines.push_back("\u6da6\u8272\uff1a" + *dictation->polished);
        } else {
            lines.push_back("\uff08\u672a\u9644\u4e0a\u53e3\u8ff0\u5185\u5bb9\uff09");
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

std::string FeedbackEmailComposer::body(const std::string& version, const std::string& systemVersion,
                                        const std::string& interfaceLanguage) {
    // The leading newlines leave room above the signature for the user's message.
    return "\n\n\u2014\u2014\nOrvel " + version + " \u00b7 " + systemVersion +
           " \u00b7 Interface language: " + interfaceLanguage;
}

// Encodes byte by byte, so a UTF-8 character gives several escapes: the middle dot, C2 B7, becomes
// "%C2%B7" and a newline "%0A".
std::string FeedbackEmailComposer::percentEncode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: isalnum is undefined for negative values, and `c >> 4` has to
    // stay within 0 to 15 to index `hex`.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// An empty address is accepted and gives a draft without a recipient. Otherwise an "@" is needed
// with something on both sides, so "@x" and "x@" are refused.
std::optional<std::string> FeedbackEmailComposer::mailURL(const std::string& address, const std::string& version,
                                                          const std::string& systemVersion,
                                                          const std::string& interfaceLanguage) {
    const auto at = address.find('@');
    if (!address.empty() && (at == std::string::npos || at == 0 || at + 1 == address.size())) return std::nullopt;
    // The address goes into the link unencoded, so its characters are limited here; a "?" or "&"
    // would start fields of its own.
    for (unsigned char c : address) {
        if (!(std::isalnum(c) || std::string("@.-_+").find(static_cast<char>(c)) != std::string::npos))
            return std::nullopt;
    }
    return "mailto:" + address + "?subject=" + percentEncode("Orvel feedback (" + version + ")") +
           "&body=" + percentEncode(body(version, systemVersion, interfaceLanguage));
}

FeedbackEmailComposer::Runner FeedbackEmailComposer::systemRunner() {
    return [](const std::vector<std::string>& argv) {
        std::vector<char*> args;
        // These pointers refer to the strings in `argv`, which outlive the call. No shell is
        // involved, so the arguments need no quoting.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
        // Blocks until the child ends. Only a normal exit with status 0 counts as success, not an
        // end by signal.
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
}

bool FeedbackEmailComposer::open(const std::string& address, const std::string& version,
                                 const std::string& systemVersion, const std::string& interfaceLanguage,
                                 const Runner& run) {
    const auto url = mailURL(address, version, systemVersion, interfaceLanguage);
    // Calling an empty runner would throw, so it is reported as a failure, like an address that
    // was refused.
    if (!url || !run) return false;
    return run({"xdg-open", *url});
}

}  // namespace orvel::feedback
