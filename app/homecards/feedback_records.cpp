/*
 * Turns the cards' refusals into translated sentences and fixed log names, tests e-mail addresses,
 * and lays out a bug report as a multipart body. The sentences go through text::tx; the caseName
 * strings do not, so log lines stay the same in every language. trimmed() serves both the address
 * test and the form, so outer blanks neither fail an address nor travel with it.
 */
#include "app/homecards/feedback_records.h"

#include <cstdlib>
#include <regex>

#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::homecards {

std::string BugScreenshot::sentence(Problem problem) {
    switch (problem) {
        case Problem::notPNGOrJPEG: return text::tx("Only PNG or JPEG images.");
        case Problem::tooLarge: return text::tx("An image may be at most 10 MB.");
    }
    // Reached only by a value outside the enum; as the switch has no default, the compiler can
    // warn when a new case lacks its sentence.
    return {};
}

std::string sentence(BugReportRefusal refusal) {
    switch (refusal) {
        case BugReportRefusal::badEmail:
            return text::tx("This email address does not look right. Check it and try again.");
        case BugReportRefusal::tooLarge:
            return text::tx("The attachments are too large. Leave out a screenshot and try again.");
        case BugReportRefusal::rateLimited:
            return text::tx("Enough reports came from this computer today. Try again tomorrow.");
        case BugReportRefusal::network: return text::tx("No connection. Try again in a moment.");
        case BugReportRefusal::failed: return text::tx("Sending did not work. Try again in a moment.");
        case BugReportRefusal::notSetUp: return text::tx(kNotSetUpSentence);
    }
    return {};
}

std::string caseName(BugReportRefusal refusal) {
    switch (refusal) {
        case BugReportRefusal::badEmail: return "badEmail";
        case BugReportRefusal::tooLarge: return "tooLarge";
        case BugReportRefusal::rateLimited: return "rateLimited";
        case BugReportRefusal::network: return "network";
        case BugReportRefusal::failed: return "failed";
        case BugReportRefusal::notSetUp: return "notSetUp";
    }
    return {};
}

std::string sentence(AnswersRefusal refusal) {
    switch (refusal) {
        case AnswersRefusal::alreadyAnswered: return text::tx("You have already answered this round.");
        case AnswersRefusal::network: return text::tx("No connection. Try again in a moment.");
        case AnswersRefusal::failed: return text::tx("Sending did not work. Try again in a moment.");
        case AnswersRefusal::notSetUp: return text::tx(kNotSetUpSentence);
    }
    return {};
}

std::string caseName(AnswersRefusal refusal) {
    switch (refusal) {
        case AnswersRefusal::alreadyAnswered: return "alreadyAnswered";
        case AnswersRefusal::network: return "network";
        case AnswersRefusal::failed: return "failed";
        case AnswersRefusal::notSetUp: return "notSetUp";
    }
    return {};
}

// Moves both ends inwards over six ASCII blanks and copies the rest: for "  a b \n" begin stops at
// 2 and end at 5, giving "a b". Blanks alone give an empty string. Other Unicode spaces, such as
// the no-break space, stay.
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool BugReport::plausibleEmail(std::string_view text) {
    const std::string t = trimmed(text);
    if (orvel::text::graphemeCount(t) > 254) return false;
    static const std::regex pattern(R"(^[^\s@<>",;]+@[^\s@<>",;]+\.[^\s@<>",;]+$)");
    return std::regex_match(t, pattern);
}

namespace {
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void line(Bytes& out, std::string_view text) {
    append(out, text);
    append(out, "\r\n");
}
// Both names go between the quotes unescaped, so they must hold no quote or line break. The calls
// below pass only fixed field names and file names made here.
std::string disposition(std::string_view field, std::string_view file = {}) {
    std::string s = "Content-Disposition: form-data; name=\"" + std::string(field) + "\"";
    if (!file.empty()) s += "; filename=\"" + std::string(file) + "\"";
    return s;
}
}  // namespace

// Each part is a delimiter line, its headers, an empty line, the content and a line break that
// belongs to the next delimiter, so image bytes arrive unchanged. The boundary must match the one
// in the request's Content-Type and must not occur in any content. Description and email get a
// part even when empty.
Bytes BugReportForm::body(const BugReport& report, std::string_view boundary) {
    const std::string dashes = "--" + std::string(boundary);
    Bytes out;
    line(out, dashes);
    line(out, disposition("description"));
    line(out, "");
    line(out, trimmed(report.description));
    line(out, dashes);
    line(out, disposition("email"));
    line(out, "");
    line(out, trimmed(report.email));
    for (std::size_t i = 0; i < report.screenshots.size() && i < 3; ++i) {
        line(out, dashes);
        line(out, disposition("screenshot", "Bildschirmfoto-" + std::to_string(i + 1) + ".jpg"));
        line(out, "Content-Type: image/jpeg");
        line(out, "");
        out.insert(out.end(), report.screenshots[i].jpeg.begin(), report.screenshots[i].jpeg.end());
        append(out, "\r\n");
    }
    if (report.diagnostics) {
        line(out, dashes);
        line(out, disposition("diagnostics", "Orvel-Diagnose.txt"));
        line(out, "Content-Type: text/plain; charset=utf-8");
        line(out, "");
        out.insert(out.end(), report.diagnostics->begin(), report.diagnostics->end());
        append(out, "\r\n");
    }
    // The two trailing dashes close the form; without them a reader cannot tell a complete body
    // from one cut short.
    line(out, dashes + "--");
    return out;
}

}  // namespace orvel::homecards
