// The key files' reader and writer: groups and keys as GLib's reader takes them, string values and
// their escapes both ways, the Exec command's arguments and the program it starts, files written whole.
#include "app/desktopentry/desktop_entry_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace orvel::desktopentry {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

TEST(KeyFileTest, EachGroupKeepsTheLastValueOfEachKeyAsWritten) {
    // The sample mixes a CRLF line end, blanks around "=", a localized key, a repeated Exec and a
    // second group that reuses Name and Exec.
    const auto file = KeyFile::parse(
        "# a comment\n[Desktop Entry]\r\nName = Text Editor\nName[de]=Texteditor\nExec=first\nExec=gedit %U\n"
        "not a key line\n\n[Desktop Action new]\nName=New Window\nExec=gedit --new-window\n");
    EXPECT_EQ(file.value(kMainGroup, "Name"), "Text Editor");
    EXPECT_EQ(file.value(kMainGroup, "Name[de]"), "Texteditor");
    EXPECT_EQ(file.value(kMainGroup, "Exec"), "gedit %U");
    // The same key in another group is separate: neither Exec overwrites the other.
    EXPECT_EQ(file.value("Desktop Action new", "Exec"), "gedit --new-window");
    EXPECT_EQ(file.value(kMainGroup, "Icon"), std::nullopt);
    EXPECT_EQ(file.group("Desktop Action old"), nullptr);
    ASSERT_NE(file.group(kMainGroup), nullptr);
    // Name, Name[de] and Exec make three: the repeated Exec counts once and a localized name is a
    // key of its own.
    EXPECT_EQ(file.group(kMainGroup)->size(), 3u) << "lines before any group or without \"=\" hold no key";

    // A key ahead of any group header does not bring the main group into being.
    EXPECT_EQ(KeyFile::parse("Name=Orphan\n").group(kMainGroup), nullptr);
    EXPECT_EQ(KeyFile::read("/nonexistent/orvel.desktop"), std::nullopt);
}

TEST(StringValueTest, WhatIsWrittenIsReadBackAndUnknownEscapesAreRefusedOrKept) {
    // The texts must not be empty, because written.front() is read below.
    for (const std::string text : {"plain", " leading blank", "tab\there", "two\nlines", "back\\slash\\", "\r",
                                   "say \"hi\" $HOME 100%", "Ünïcödé 中文"}) {
        SCOPED_TRACE(text);
        const std::string written = escapedString(text);
        // The file is read line by line, so a raw line break inside a value would end it early.
        EXPECT_EQ(written.find_first_of("\n\r\t"), std::string::npos) << written;
        // The reader drops blanks after "=", as "Name = Text Editor" shows above, so a leading
        // blank survives only in escaped form.
        EXPECT_NE(written.front(), ' ');
        EXPECT_EQ(unescapedString(written), text);
    }
    EXPECT_EQ(unescapedString(R"(a\sb\\c\td)"), "a b\\c\td");
    const struct Case {
        std::string value;
        std::optional<std::string> refused, kept;
    } cases[] = {
        {R"(say \"hi\")", std::nullopt, R"(say \"hi\")"},
        {R"(trailing\)", std::nullopt, R"(trailing\)"},
        {R"(\$HOME)", std::nullopt, R"(\$HOME)"},
    };
    // Each value runs in both modes; a lone backslash at the end counts as an unknown escape too,
    // and keep returns the three values unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(unescapedString(c.value, UnknownEscape::refuse), c.refused) << c.value;
        EXPECT_EQ(unescapedString(c.value, UnknownEscape::keep), c.kept) << c.value;
    }
    // The empty item between the two semicolons and the one after the last are both dropped.
    EXPECT_EQ(listItems("GNOME;GTK;;Utility;"), (Arguments{"GNOME", "GTK", "Utility"}));
}

// An Exec value as written in the file, and the arguments a launch without files starts.
TEST(ExecTest, TheValueIsUnescapedExpandedAndSplitAsGLibSplitsIt) {
    const struct Case {
        const char* value;
        std::optional<Arguments> arguments;
    } cases[] = {
        {"/usr/bin/chatter %U", Arguments{"/usr/bin/chatter"}},
        {R"("/opt/My Apps/orvel" %U --x)", Arguments{"/opt/My Apps/orvel", "--x"}},
        {R"(/opt/"odd dir"/tool 'single "kept"')", Arguments{"/opt/odd dir/tool", "single \"kept\""}},
        {R"("/a \\"q\\" \\$HOME \\\\ \\`id\\`")", Arguments{R"(/a "q" $HOME \ `id`)"}},
        {R"(plain\\ blank "100%%" %f%i)", Arguments{"plain blank", "100%"}},
        {R"(run # a comment "unclosed)", Arguments{"run"}},
        {R"(run "a\sb"	tab)", Arguments{"run", "a b", "tab"}},
        {R"("/opt/never closed %U)", std::nullopt},
        {R"('/opt/never closed)", std::nullopt},
        {R"(unknown \q escape)", std::nullopt},
        {"", std::nullopt},
        {"%U", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(execArguments(c.value), c.arguments) << c.value;

    // A path written by the writer comes back as one argument, whatever it holds.
    for (const std::string path : {"/opt/100%/a b", R"(/x/back\slash/say \"hi\"/$HOME/`id`)", "/t\tab/ü"}) {
        // The order matters: the argument is quoted first, then execValue() escapes the result and
        // doubles percent signs. "/opt/100%/a b" is stored with "100%%" inside double quotes, and
        // execArguments() undoes the steps in reverse.
        EXPECT_EQ(execArguments(execValue(quotedArgument(path))), Arguments{path}) << path;
    }
}

TEST(ExecTest, TheProgramIsFoundPastEnvAndThroughAShellsScript) {
    // After env, -u takes DISPLAY as its operand and LANG=C is a setting, so "editor" is the
    // program; with settings alone there is none. A script is split in turn and may itself begin
    // with settings, exec or env. Where it names its program by a variable or cannot be split, the
    // shell is the answer.
    const struct Case {
        Arguments arguments;
        std::optional<std::string> program;
    } cases[] = {
        {{"/usr/bin/chatter"}, "/usr/bin/chatter"},
        {{"env", "MOZ_X=1", "/usr/lib/firefox-esr/firefox-esr"}, "/usr/lib/firefox-esr/firefox-esr"},
        {{"/usr/bin/env", "-u", "DISPLAY", "LANG=C", "editor"}, "editor"},
        {{"env", "A=1"}, std::nullopt},
        {{"/bin/sh", "-c", "exec \"$0\"", "/opt/100%/OrvelShell"}, "/opt/100%/OrvelShell"},
        {{"sh", "-c", "exec /opt/tools/run --fast"}, "/opt/tools/run"},
        {{"bash", "-c", "LANG=C exec env X=1 tool"}, "tool"},
        {{"sh", "-c", "$TOOL --go"}, "sh"},
        {{"sh", "-c", "\"unclosed"}, "sh"},
        {{""}, std::nullopt},
    };
    // front() labels a failure, so a case needs at least one argument, even if that is an empty
    // string.
    for (const auto& c : cases) EXPECT_EQ(startedProgram(c.arguments), c.program) << c.arguments.front();
}

TEST(WriteWholeTest, TheFileIsReplacedWholeReadableByAllOrTheFailureIsNamed) {
    // The random suffix keeps runs side by side out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("orvel-entry-file-" + std::to_string(std::random_device{}()));
    // "made" does not exist yet, so the first write has to create it and the second has to replace
    // an existing file.
    const fs::path file = root / "made" / "orvel.desktop";
    ASSERT_EQ(writeWhole(file, "[Desktop Entry]\nName=One\n"), std::nullopt);
    ASSERT_EQ(writeWhole(file, "[Desktop Entry]\nName=Two\n"), std::nullopt);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Desktop Entry]\nName=Two\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves just the permission bits, without the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Two writes must leave one name in the folder, the entry itself, so each scratch file was
    // renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no scratch file is left";

    // A file where the folder should be: no one, root included, makes the folder.
    std::ofstream(root / "blocked") << "a file";
    EXPECT_NE(writeWhole(root / "blocked" / "orvel.desktop", "x"), std::nullopt);
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvel::desktopentry
