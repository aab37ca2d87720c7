// The multipart body byte for byte, the e-mail plausibility test and the number format.
#include <gtest/gtest.h>

#include "app/homecards/feedback_records.h"

namespace orvel::homecards {
namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Description and e-mail are expected trimmed. Each part opens with two hyphens and the boundary,
// and the closing boundary has two more hyphens behind it.
TEST(BugReportForm, BodyIsByteExact) {
    BugReport report;
    report.description = "  It crashed\n";
    report.email = " a@b.de ";
    // Five screenshots go in and only the first three, J0 to J2, are expected out, with file names
    // counted from 1.
    for (int i = 0; i < 5; ++i)
        report.screenshots.push_back({"id", "shot", Bytes{'J', static_cast<std::uint8_t>('0' + i)}});
    // The newline is part of the content and must survive; the CRLF that ends the part follows it.
    report.diagnostics = Bytes{'d', '\n'};
    const std::string expected =
        "--B\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\nIt crashed\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\na@b.de\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"screenshot\"; filename=\"Bildschirmfoto-1.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\nJ0\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"screenshot\"; filename=\"Bildschirmfoto-2.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\nJ1\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"screenshot\"; filename=\"Bildschirmfoto-3.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\nJ2\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"diagnostics\"; filename=\"Orvel-Diagnose.txt\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nd\n\r\n"
        "--B--\r\n";
    EXPECT_EQ(text(BugReportForm::body(report, "B")), expected);

    // An empty report still carries the description and email parts, with empty values, but no
    // screenshot or diagnostics part.
    const std::string bare =
        "--B\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"email\"\r\n\r\n\r\n--B--\r\n";
    EXPECT_EQ(text(BugReportForm::body({}, "B")), bare);
}

// Whitespace around an address is tolerated, inside it is not, and a domain without a dot fails.
TEST(BugReport, PlausibleEmail) {
    // With the 9 characters of @exam.ple this makes 254, the longest length accepted here; one
    // more letter makes 255.
    const std::string local(245, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"anna@example.org", true},    {"  anna@example.org\n", true},
        {"anna@example", false},       {"an na@example.org", false},
        {"an,na@example.org", false},  {"an;na@example.org", false},
        {"a@b@example.org", false},    {"", false},
        {"<a@b.org>", false},          {local + "@exam.ple", true},
        {local + "a@exam.ple", false},  // 254 pass, 255 not
    };
    for (const auto& [address, plausible] : cases) EXPECT_EQ(BugReport::plausibleEmail(address), plausible) << address;
}

}  // namespace
}  // namespace orvel::homecards
