/*
 * Checks how a paste is judged afterwards, from the field's text or, where that cannot be read,
 * from a copy of it carried in the window title. The tests put a fake application in front, ask
 * `PasteVerification`, advance the rig's executor until the callback has run, and compare the
 * answer with the report and the log line. Desktop and log last for one whole test, so later steps
 * replace or clear what earlier ones left.
 */
#include "app/delivery/paste_verification.h"

#include <gtest/gtest.h>

#include "testsupport/fake_delivery.h"

namespace orvel::delivery {
namespace {

using testsupport::FieldRig;
using testsupport::textField;
using V = PasteVerification::Verdict;

class Verification : public ::testing::Test {
protected:
    // Stays empty when the callback does not run within the 5 s advanced here. `report` is cleared
    // first, so one left from an earlier call cannot pass for this one.
    std::optional<bool> landed(const std::string& chunk, bool entire) {
        std::optional<bool> result;
        report.reset();
        PasteVerification::lastPasteLanded(rig.context(), chunk, entire, [&](PasteVerification::VerifyReport r) {
            result = r.landed();
            report = r;
        });
        rig.executor.advance(runtime::Seconds(5));
        return result;
    }

    // An application whose field cannot be read through accessibility.
    void blindApp() {
        auto blind = std::make_shared<testsupport::FakeElement>();
        blind->pid = 42;
        blind->roleName = "AXWebArea";
        rig.desktop->bringToFront(42, "Browser", blind);
    }

    FieldRig rig;
    std::optional<PasteVerification::VerifyReport> report;
};

TEST_F(Verification, VerdictAndConfirmationFromTheField) {
    struct Case {
        const char* field;
        const char* chunk;
        bool entire;
        V verdict;
        bool result;
        bool confirmed;
    };
    // An empty field proves nothing when `entire` is false, yet counts as notLanded when it is
    // true. A chunk of seven characters is found but not confirmed, one of eight is, even with a
    // space after it. The last row's chunk is long enough, but more words follow it, so it stays
    // unconfirmed.
    const Case cases[] = {
        {"abc", "d", false, V::notLanded, false, false},
        {"", "d", false, V::uninformative, true, false},
        {"", "d", true, V::notLanded, false, false},
        {"say 1234567", "1234567", true, V::landed, true, false},
        {"say 12345678 ", "12345678", true, V::landed, true, true},
        {"hello 你好 world and more", "hello 你好 world", true, V::landed, true, false},
    };
    for (const auto& c : cases) {
        rig.desktop->bringToFront(42, "Editor", textField(42, c.field));
        EXPECT_EQ(landed(c.chunk, c.entire), c.result) << c.field;
        ASSERT_TRUE(report) << c.field;
        EXPECT_EQ(*report, (PasteVerification::VerifyReport{c.verdict, PasteVerification::Via::ax, c.confirmed}))
            << c.field;
        EXPECT_EQ(report->confirmed, c.confirmed);
    }
    // Lengths are in characters, not bytes: the two Chinese characters take 6 bytes in UTF-8, so
    // the chunk's 18 bytes count as 14.
    EXPECT_EQ(rig.log.back(), "verify: landed fieldChars=23 fieldTail=world and more frontmost=Editor chunkChars=14");
}

TEST_F(Verification, TitleMirrorStandsInForAnUnreadableField) {
    blindApp();
    rig.desktop->titles[42] = "orvel-field:see hello 你好 there - Browser";
    EXPECT_EQ(landed("hello 你好", true), true);
    EXPECT_EQ(*report, (PasteVerification::VerifyReport{V::landed, PasteVerification::Via::title, true}));
    // The prefix has 12 characters, the mirrored text 18 and the browser's ending 10, which gives
    // 40 for the title and 28 once the prefix is off.
    EXPECT_EQ(rig.log.back(),
              "verify(via title): landed titleChars=40 fieldChars=28 mirrorChars=18 fieldTail=here - Browser "
              "chunkChars=8");
    EXPECT_EQ(PasteVerification::mirrorText("orvel-field:hello - Browser"), "hello - Browser");
    // `mirrorText` keeps the browser's ending, while the own length leaves it out, so only `hello`
    // counts. A title without the prefix is no mirror.
    EXPECT_EQ(PasteVerification::mirrorOwnLength("hello - Browser"), 5u);
    EXPECT_FALSE(PasteVerification::mirrorText("Some page - Browser"));
}

TEST_F(Verification, NoFieldAndNoMirrorIsBlindAfterEightReadsOverTwoSeconds) {
    blindApp();
    rig.desktop->titles[42] = "Some page";
    std::optional<bool> result;
    const double start = rig.context().uptime();
    PasteVerification::lastPasteLanded(rig.context(), "chunk", true, [&](PasteVerification::VerifyReport r) {
        result = r.landed();
        report = r;
    });
    // The two advances bracket the answer: none at 2.99 s, there by 3.01 s. It is true although
    // nothing was seen to land; `blind()` tells the two apart.
    rig.executor.advance(runtime::Seconds(2.99));
    EXPECT_FALSE(result);
    rig.executor.advance(runtime::Seconds(0.02));
    EXPECT_EQ(result, true);
    EXPECT_NEAR(rig.context().uptime() - start, 3.01, 1e-6);  // 1.0 s patient lookup + 2.0 s of title reads
    EXPECT_EQ(rig.desktop->titleReads, 8);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->blind());
    EXPECT_EQ(rig.log.back(), "verify: field unreadable, no title bridge, frontmost=Browser");
}

TEST_F(Verification, PreRetryGuardTrustsAMirrorOnlyForPresence) {
    blindApp();
    rig.desktop->titles[42] = "orvel-field:other text";
    // The outer optional tells whether the callback ran; the inner one is its answer, nullopt when
    // neither presence nor absence was shown.
    std::optional<std::optional<bool>> result;
    PasteVerification::confirmTailPresent(rig.context(), "chunk", false, [&](std::optional<bool> r) { result = r; });
    rig.executor.advance(runtime::Seconds(5));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt) << "a mirror without the chunk proves nothing";
    EXPECT_EQ(rig.log.back(), "pre-retry guard(title): no presence in window samples=3 chunkChars=5");

    rig.log.clear();
    rig.desktop->titleReads = 0;
    // The first title is no mirror, so the guard has to read again to find the chunk. `result`
    // still holds nullopt from the step before, so true can come only from this call.
    rig.desktop->titleSequence = {"Loading", "orvel-field:the chunk is here"};
    PasteVerification::confirmTailPresent(rig.context(), "chunk", false, [&](std::optional<bool> r) { result = r; });
    rig.executor.advance(runtime::Seconds(5));
    EXPECT_EQ(*result, true);
    EXPECT_EQ(rig.log, (std::vector<std::string>{"pre-retry guard(ax): unreadable chunkChars=5",
                                                 "pre-retry guard(title): present fieldChars=17 chunkChars=5"}));

    // A readable field can prove absence, which a mirror cannot: the answer here is false, not
    // nullopt.
    rig.desktop->bringToFront(42, "Editor", textField(42, "abc"));
    PasteVerification::confirmTailPresent(rig.context(), "d", false, [&](std::optional<bool> r) { result = r; });
    rig.executor.advance(runtime::Seconds(1));
    EXPECT_EQ(*result, false);
}

TEST_F(Verification, EarlyLandingProbeNeedsTheChunkAtTheEnd) {
    rig.desktop->bringToFront(42, "Editor", textField(42, "text hello world\n"));
    // The newline after the chunk does not stop it from counting as the end. The probe answers at
    // once, without the executor being advanced.
    EXPECT_TRUE(PasteVerification::landedAlready(rig.context(), "hello world", true));
    EXPECT_FALSE(PasteVerification::landedAlready(rig.context(), "world", true)) << "too short to be sure";
    rig.desktop->bringToFront(42, "Editor", textField(42, "hello world and after"));
    EXPECT_FALSE(PasteVerification::landedAlready(rig.context(), "hello world", true));
    EXPECT_TRUE(rig.log.empty());
}

TEST(PasteVerificationLine, LatencyLine) {
    using R = PasteVerification::VerifyReport;
    // A missing time or freshness prints `none`, so it is not mistaken for 0 ms or `no`.
    EXPECT_EQ(PasteVerification::latencyLine(std::nullopt, std::nullopt,
                                             R{V::uninformative, PasteVerification::Via::blind, false}, 3),
              "paste latency: ms=none fresh=none verdict=uninformative via=blind chunkChars=3 confirmed=no");
    EXPECT_EQ(PasteVerification::latencyLine(212, true, R{V::landed, PasteVerification::Via::ax, true}, 14),
              "paste latency: ms=212 fresh=yes verdict=landed via=ax chunkChars=14 confirmed=yes");
    EXPECT_EQ(PasteVerification::latencyLine(5, false, R{V::notLanded, PasteVerification::Via::title, false}, 1),
              "paste latency: ms=5 fresh=no verdict=notLanded via=title chunkChars=1 confirmed=no");
}

}  // namespace
}  // namespace orvel::delivery
