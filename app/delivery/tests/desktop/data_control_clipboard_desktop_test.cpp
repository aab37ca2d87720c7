// The Wayland clipboard through data-control under a real compositor (headless KWin, whose
// data-control lists offered types garbled and leaves a cleared selection unanswered; sway): the user's
// copy read back, a text set and read as it was, an emptied clipboard still answering, and a copy of
// any type kept and offered again as it was.
#include "app/delivery/linux/data_control_clipboard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/wayland_desktop.h"

namespace orvel::delivery {
namespace {

// The clipboard as another application reads it; "timeout" when nothing answered.
std::string pasted() {
    std::string out;
    if (FILE* pipe = ::popen("timeout 3 wl-paste --no-newline 2>/dev/null || echo \" rc=$?\"", "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The same tool on every compositor with data-control: KWin's mends must hold under sway too.
void readSetAndEmpty(const std::string& wanted) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != wanted)
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << wanted << " scripts/test-desktop";
    DataControlClipboard clipboard;
    ASSERT_TRUE(clipboard.available());
    orvel::testsupport::copyOnWayland("the user's copy");
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>("the user's copy"));

    const std::string dictated = "grüße, 你好 — \"quoted\" -n";
    ASSERT_TRUE(clipboard.writeText(dictated));
    EXPECT_EQ(pasted(), dictated);
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>(dictated));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(clipboard.writeText(""));
    EXPECT_EQ(pasted(), "") << "an emptied clipboard must still answer a paste";
    EXPECT_EQ(clipboard.readText(), std::optional<std::string>(""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// What another application copied, of any type, kept and offered again byte for byte with its types;
// a copy over the bound is not kept (and stays as it was).
void keepAndOfferAgain(const std::string& wanted) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != wanted)
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << wanted << " scripts/test-desktop";
    DataControlClipboard clipboard;
    ASSERT_TRUE(clipboard.available());
    const auto folder = std::filesystem::temp_directory_path() / ("orvel-kept-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::string type;
        std::string bytes;
    };
    const Case cases[] = {
        {"a picture", "image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\0tail\n", 23)},
        {"rich text", "text/html", "<b>bold</b> words\n"},
        {"plain text", "text/plain", "grüße, 你好\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = folder / "copy";
        std::ofstream(file, std::ios::binary) << c.bytes;
        testsupport::copyFileOnWayland(file.string(), c.type);
        ASSERT_TRUE(testsupport::eventually([&] { return testsupport::waylandClipboardTypes().find(c.type) == 0; },
                                            std::chrono::seconds(5)));
        const std::string types = testsupport::waylandClipboardTypes();
        const std::string sum = testsupport::waylandClipboardSum(c.type);
        const auto kept = clipboard.keep();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes, c.bytes);
        ASSERT_TRUE(clipboard.writeText("the dictation"));
        EXPECT_EQ(pasted(), "the dictation");
        ASSERT_TRUE(clipboard.offerAgain(*kept));
        EXPECT_EQ(testsupport::waylandClipboardSum(c.type), sum);
        // The same types, none twice, wherever the copy was text.
        auto sorted = [](std::string list) {
            std::vector<std::string> lines;
            std::istringstream in(list);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::sort(lines.begin(), lines.end());
            return lines;
        };
        EXPECT_EQ(sorted(testsupport::waylandClipboardTypes()), sorted(types));
    }
    {
        // KWin lists its one type garbled.
        SCOPED_TRACE("a text copied without a type");
        testsupport::copyOnWayland("the user's copy");
        ASSERT_TRUE(testsupport::eventually([] { return pasted() == "the user's copy"; }, std::chrono::seconds(5)));
        const auto kept = clipboard.keep();
        ASSERT_TRUE(kept);
        ASSERT_TRUE(clipboard.writeText("the dictation"));
        ASSERT_TRUE(clipboard.offerAgain(*kept));
        EXPECT_EQ(pasted(), "the user's copy");
    }
    {
        // KWin answers no list for a cleared selection: still nothing copied, pasted over and left empty.
        SCOPED_TRACE("a cleared clipboard");
        ASSERT_EQ(std::system("wl-copy --clear"), 0);
        ASSERT_TRUE(testsupport::eventually([] { return testsupport::waylandClipboardTypes().empty(); },
                                            std::chrono::seconds(10)));
        const auto kept = clipboard.keep();
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->bytes, "");
        ASSERT_TRUE(clipboard.writeText("the dictation"));
        EXPECT_EQ(pasted(), "the dictation");
        ASSERT_TRUE(clipboard.offerAgain(*kept));
        EXPECT_EQ(pasted(), "");
    }
    {
        SCOPED_TRACE("nothing copied");
        ASSERT_TRUE(clipboard.writeText(""));
        const auto kept = clipboard.keep();
        ASSERT_TRUE(kept);
        ASSERT_TRUE(clipboard.writeText("the dictation"));
        ASSERT_TRUE(clipboard.offerAgain(*kept));
        EXPECT_EQ(pasted(), "");
    }
    {
        SCOPED_TRACE("a picture over the bound");
        const auto file = folder / "huge";
        {
            std::ofstream huge(file, std::ios::binary);
            huge << std::string(DataControlClipboard::kKeptBytesLimit + 1, '\x7f');
        }
        testsupport::copyFileOnWayland(file.string(), "image/png");
        ASSERT_TRUE(testsupport::eventually([&] { return testsupport::waylandClipboardTypes() == "image/png\n"; },
                                            std::chrono::seconds(5)));
        EXPECT_EQ(clipboard.keep(), std::nullopt);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

TEST(DataControlClipboardDesktopTest, UnderKWinACopyOfAnyTypeIsKeptAndOfferedAgain) { keepAndOfferAgain("kwin"); }

TEST(DataControlClipboardDesktopTest, UnderSwayACopyOfAnyTypeIsKeptAndOfferedAgain) { keepAndOfferAgain("sway"); }

TEST(DataControlClipboardDesktopTest, UnderKWinTheUsersCopyIsReadAndTheClipboardSetAndEmptied) {
    readSetAndEmpty("kwin");
}

TEST(DataControlClipboardDesktopTest, UnderSwayTheUsersCopyIsReadAndTheClipboardSetAndEmptied) {
    readSetAndEmpty("sway");
}

}  // namespace
}  // namespace orvel::delivery
