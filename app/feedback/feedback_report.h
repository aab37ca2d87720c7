// Two small text builders for feedback outside the home cards: the report of a spoken feedback note
// with the last dictation, and the mail draft to the maker's feedback address, opened in the
// user's mail application through xdg-open (an argument vector, never a shell).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel::feedback {

struct FeedbackReport {
    struct Dictation {
        std::string transcript;
        std::optional<std::string> polished;  // only when it differs from the transcript
    };
    static std::string compose(const std::string& description, const std::optional<Dictation>& dictation,
                               const std::string& appVersion, const std::string& timestamp, bool includeDictation);
};

struct FeedbackEmailComposer {
    // Unset (the key table's default, ""): the draft opens without a recipient, for the user to address.
    static constexpr const char* kAddressKey = "FeedbackMailAddress";

    // Runs a program with an argument vector; true when it started and exited with status 0.
    using Runner = std::function<bool(const std::vector<std::string>& argv)>;
    static Runner systemRunner();

    static std::string body(const std::string& version, const std::string& systemVersion,
                            const std::string& interfaceLanguage);
    // "mailto:" + address + "?subject=...&body=..." with the query percent-encoded (no recipient for an
    // empty address); none when the address is not a plain mail address.
    static std::optional<std::string> mailURL(const std::string& address, const std::string& version,
                                              const std::string& systemVersion, const std::string& interfaceLanguage);
    static std::string percentEncode(const std::string& text);
    static bool open(const std::string& address, const std::string& version, const std::string& systemVersion,
                     const std::string& interfaceLanguage, const Runner& run = systemRunner());
};

}  // namespace orvel::feedback
