// What the cards collect and how it travels: bug reports with their screenshots, survey answers,
// the refusals the card backs show, the e-mail plausibility test, the multipart body of a report,
// and the number formatting the card texts share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/interface_text.h"

namespace orvel::homecards {

using Bytes = std::vector<std::uint8_t>;

struct BugScreenshot {
    enum class Problem { notPNGOrJPEG, tooLarge };
    static std::string sentence(Problem problem);

    std::string id;    // fresh for every accepted image; identifies the chip on the card back
    std::string name;  // display name; shown, never sent
    Bytes jpeg;        // the shrunk JPEG that is sent
    bool operator==(const BugScreenshot&) const = default;
};

struct BugReport {
    std::string description;
    std::string email;
    std::vector<BugScreenshot> screenshots;  // only the first three are ever sent
    std::optional<Bytes> diagnostics;        // UTF-8 report text; absent when not attached
    bool operator==(const BugReport&) const = default;

    static bool plausibleEmail(std::string_view text);
};

// notSetUp: this build names no feedback service, so nothing was sent.
inline constexpr const char* kNotSetUpSentence =
    N_("Sending is not set up in this build. Copy the report and send it your own way.");
enum class BugReportRefusal { badEmail, tooLarge, rateLimited, network, failed, notSetUp };
std::string sentence(BugReportRefusal refusal);
std::string caseName(BugReportRefusal refusal);

enum class AnswersRefusal { alreadyAnswered, network, failed, notSetUp };
std::string sentence(AnswersRefusal refusal);
std::string caseName(AnswersRefusal refusal);

struct QuestionAnswer {
    std::string question;
    std::string answer;
    bool operator==(const QuestionAnswer&) const = default;
};

struct BugReportForm {
    static Bytes body(const BugReport& report, std::string_view boundary);
};

// Trims blanks and line breaks from both ends.
std::string trimmed(std::string_view text);

}  // namespace orvel::homecards
