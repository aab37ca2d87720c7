// The interface catalogs: small .po fixtures compiled by the real msgfmt, read back by the process
// itself, whatever locales the machine has generated.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/text/interface_text.h"
#include "app/text/bundle_location.h"

namespace fs = std::filesystem;
using namespace orvel;

namespace {

// Gives a test its own scratch tree, laid out as gettext expects, and deletes it afterwards. The
// path depends on the process id alone, so test processes running side by side stay apart, but two
// instances alive in one process would share the folder and the first to go would empty it for
// both.
class CatalogFolder {
public:
    CatalogFolder() : root_(fs::temp_directory_path() / ("orvel-catalogs-" + std::to_string(::getpid()))) {
        fs::create_directories(root_);
    }
    ~CatalogFolder() {
        // With the error_code overload a failed removal is dropped; the throwing one could raise
        // an exception inside a destructor, which ends the process.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // Compiles `entries` under the header's plural rule into <root>/<language>/LC_MESSAGES/orvel.mo.
    fs::path compile(const std::string& language, const std::string& pluralForms, const std::string& entries) {
        const fs::path folder = root_ / language / "LC_MESSAGES";
        fs::create_directories(folder);
        const fs::path po = root_ / (language + ".po");
        // The entry with the empty msgid is the catalog header, where gettext keeps the charset
        // and the plural rule. The stream is a temporary that closes at the end of this statement,
        // so the whole file is on disk before msgfmt reads it.
        std::ofstream(po) << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                          << "\"Plural-Forms: " << pluralForms << "\\n\"\n\n"
                          << entries;
        const fs::path mo = folder / "orvel.mo";
        // The single quotes keep a blank in the temporary path from splitting the argument. A
        // failed compile is recorded without leaving the function, so the path is returned either
        // way and the callers check what they read from it.
        EXPECT_EQ(std::system(("msgfmt --check-format -o '" + mo.string() + "' '" + po.string() + "'").c_str()), 0);
        return mo;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// Worked through: 21 ends in 1 and is not 11 modulo 100, so form 0; 24 ends in 4 and 24 >= 20, so
// form 1; 12 ends in 2, but 12 is neither below 10 nor at least 20, so form 2.
const char* kRussian =
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";

// "Polish" may stand here twice because msgctxt makes the two entries distinct keys. The msgstr
// numbers are the values the plural rule yields. msgfmt leaves fuzzy entries out by default, so
// "History" does not reach the compiled file.
const char* kEntries = R"(msgid "Restart now"
msgstr "Перезапустить"

msgctxt "feature"
msgid "Polish"
msgstr "Шлифовка"

msgid "Polish"
msgstr "Отшлифовать"

msgid "{0} word"
msgid_plural "{0} words"
msgstr[0] "{0} слово"
msgstr[1] "{0} слова"
msgstr[2] "{0} слов"

#, fuzzy
msgid "History"
msgstr "История"
)";

}  // namespace

TEST(InterfaceCatalog, ReadsTextsContextsAndPluralFormsOfACompiledCatalog) {
    CatalogFolder folder;
    const auto catalog = text::InterfaceCatalog::read(folder.compile("ru", kRussian, kEntries));
    // An assertion rather than an expectation, because the lines below dereference the catalog.
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->text("Restart now"), "Перезапустить");
    EXPECT_EQ(catalog->text("Polish"), "Отшлифовать");
    EXPECT_EQ(catalog->inContext("feature", "Polish"), "Шлифовка") << "one English word, two translations";
    EXPECT_EQ(catalog->text("History"), std::nullopt) << "a fuzzy translation is not used";
    EXPECT_EQ(catalog->text("Settings"), std::nullopt);
    // The counts sit on the edges of the rule: 11 and 111 end in 1 yet take the last form, since
    // both leave 11 modulo 100, while 21 goes back to the first.
    struct Case {
        long long count;
        const char* form;
    };
    for (const Case c : {Case{1, "{0} слово"},
                         {21, "{0} слово"},
                         {2, "{0} слова"},
                         {24, "{0} слова"},
                         {0, "{0} слов"},
                         {5, "{0} слов"},
                         {11, "{0} слов"},
                         {12, "{0} слов"},
                         {111, "{0} слов"}}) {
        // The singular msgid alone is the key, and the form comes back with its {0} still in
        // place; putting the number in is a separate step.
        EXPECT_EQ(catalog->plural("{0} word", c.count), c.form) << c.count;
    }
}

TEST(InterfaceCatalog, PluralRulesOfTheOtherLanguageFamilies) {
    CatalogFolder folder;
    struct Case {
        const char* rule;
        long long count;
        std::size_t index;
    };
    // A comparison in a plural rule yields 0 or 1, which is the index itself. For a count of 0, (n
    // != 1) gives 1 and (n > 1) gives 0, so zero tells the two rules apart.
    const Case cases[] = {
        {"nplurals=2; plural=(n != 1);", 1, 0}, {"nplurals=2; plural=(n != 1);", 0, 1},
        {"nplurals=2; plural=(n > 1);", 0, 0},  {"nplurals=2; plural=(n > 1);", 2, 1},
        {"nplurals=1; plural=0;", 1, 0},        {"nplurals=1; plural=0;", 7, 0},
    };
    for (const auto& c : cases) {
        // Each round overwrites the same xx catalog, so it has to be read before the next compile.
        // The entries are empty: the header alone must be enough to supply the plural rule.
        const auto catalog = text::InterfaceCatalog::read(folder.compile("xx", c.rule, ""));
        ASSERT_TRUE(catalog) << c.rule;
        EXPECT_EQ(catalog->pluralIndex(c.count), c.index) << c.rule << " n=" << c.count;
    }
}

TEST(InterfaceCatalog, AMissingTruncatedOrForeignFileIsNoCatalog) {
    CatalogFolder folder;
    const fs::path good = folder.compile("ru", kRussian, kEntries);
    EXPECT_FALSE(text::InterfaceCatalog::read(folder.root() / "absent.mo"));
    const fs::path truncated = folder.root() / "truncated.mo";
    std::ifstream in(good, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header of a .mo file takes 28 bytes, so 40 bytes leave it whole while the strings
    // it points to are cut off. Checking the header alone would not catch this.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, 40);
    EXPECT_FALSE(text::InterfaceCatalog::read(truncated));
    const fs::path foreign = folder.root() / "foreign.mo";
    // The text is longer than a .mo header, so it is the content and not a short length that has
    // to give it away.
    std::ofstream(foreign) << "not a catalog at all, just some text";
    EXPECT_FALSE(text::InterfaceCatalog::read(foreign));
}

TEST(InterfaceText, TheChosenLanguageSpeaksThroughTxAndEnglishFillsTheGaps) {
    CatalogFolder folder;
    folder.compile("ru", kRussian, kEntries);
    ::setenv("ORVEL_LOCALE_DIR", folder.root().c_str(), 1);
    // The chosen language and the environment variable outlive the test, so both are put back even
    // when an assertion leaves early. Declared after the folder, this object is destroyed first,
    // while the catalog files still exist.
    struct Restore {
        ~Restore() {
            text::InterfaceText::use(std::nullopt);
            ::unsetenv("ORVEL_LOCALE_DIR");
        }
    } restore;

    ASSERT_TRUE(text::InterfaceText::use("ru"));
    EXPECT_EQ(text::tx("Restart now"), "Перезапустить");
    EXPECT_EQ(text::txc("feature", "Polish"), "Шлифовка");
    // txn picks the form and fill puts in the number: 3 ends in 3 and is below 10, so the rule
    // gives form 1, "{0} слова", which becomes "3 слова".
    EXPECT_EQ(text::fill(text::txn("{0} word", "{0} words", 3), {"3"}), "3 слова");
    EXPECT_EQ(text::tx("Settings"), "Settings") << "a text the catalog lacks shows in English";
    // With no entry for this msgid the English pair is used, and a count of 1 takes its singular.
    EXPECT_EQ(text::txn("{0} line", "{0} lines", 1), "{0} line");

    EXPECT_FALSE(text::InterfaceText::use("../ru")) << "a language name never leaves the catalog folders";
    // A refused language does not leave the previous one in force: the Russian text chosen above
    // is gone and English shows.
    EXPECT_EQ(text::tx("Restart now"), "Restart now");
    EXPECT_FALSE(text::InterfaceText::use("nl"));
    EXPECT_EQ(text::txn("{0} word", "{0} words", 1), "{0} word");
    EXPECT_EQ(text::txn("{0} word", "{0} words", 2), "{0} words");
}

// The catalogs the build ships count the way their languages do: the Portuguese one is Brazilian
// (0 and 1 take the singular), Russian has three forms, Japanese one.
TEST(InterfaceText, ShippedCatalogsCountTheWayTheirLanguagesDo) {
    // Zero separates the families: form 0 in Portuguese and French, form 1 in German. Russian 3
    // and 11 reach its second and third forms.
    struct Case {
        const char* language;
        long long count;
        std::size_t index;
    } cases[] = {{"pt", 0, 0}, {"pt", 1, 0}, {"pt", 2, 1},  {"fr", 0, 0}, {"de", 0, 1},
                 {"de", 1, 0}, {"ru", 3, 1}, {"ru", 11, 2}, {"ja", 1, 0}};
    for (const auto& c : cases) {
        const auto catalog = text::InterfaceText::catalog(c.language);
        ASSERT_TRUE(catalog) << c.language << ": the build's catalog";
        EXPECT_EQ(catalog->pluralIndex(c.count), c.index) << c.language << " n=" << c.count;
    }
}

TEST(InterfaceText, FillPutsValuesInTheirNumberedPlaces) {
    struct Case {
        const char* format;
        std::vector<std::string> values;
        const char* filled;
    };
    // Places are filled by number and not by order, so "{1}中的{0}" swaps the values, and a place
    // may repeat. A number beyond the values, a name in braces and a lone brace stay as written.
    const Case cases[] = {
        {"{0} of {1}", {"3", "5"}, "3 of 5"},
        {"{1}中的{0}", {"3", "5"}, "5中的3"},
        {"{0} and {0}", {"a"}, "a and a"},
        {"{2} stays", {"a"}, "{2} stays"},
        {"{x} {", {"a"}, "{x} {"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::fill(c.format, c.values), c.filled) << c.format;
}

// A copied bundle finds its catalogs whatever its folder is called.
TEST(InterfaceText, TheBundleIsFoundFromItsExecutableWhateverItsName) {
    struct Case {
        const char* executable;
        std::optional<std::string> bundle;
    };
    // The bundle is the folder that holds Contents, however deep below it the executable lies and
    // with or without an .app ending. A path without Contents has no bundle.
    const Case cases[] = {
        {"/opt/Orvel.app/Contents/MacOS/OrvelShell", "/opt/Orvel.app"},
        {"/home/a/Downloads/orvel-1.4/Contents/MacOS/OrvelShell", "/home/a/Downloads/orvel-1.4"},
        {"/home/a/Orvel/Contents/MacOS/OrvelShell", "/home/a/Orvel"},
        {"/opt/Orvel.app/Contents/Resources/engine/bin/OrvelEngine", "/opt/Orvel.app"},
        {"/usr/bin/OrvelShell", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bundle = text::bundleOf(c.executable);
        // The optional path is turned into an optional string so that "no bundle" and a wrong
        // bundle are both caught by one comparison.
        EXPECT_EQ(bundle ? std::optional<std::string>(bundle->string()) : std::nullopt, c.bundle) << c.executable;
    }
}
