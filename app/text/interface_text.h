// The interface texts in the user's language: GNU gettext catalogs (po/<language>.po compiled by
// msgfmt into <language>/LC_MESSAGES/orvel.mo), read by this process itself so that a language
// works on a machine without generated system locales (glibc's gettext ignores LANGUAGE while the
// message locale is "C"). Qt views and Qt-free models call the same three functions; the English
// text is the key, and a text missing from the catalog shows in English.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Marks a text for the catalog template where it is stored untranslated (a table of names) and
// translated with tx() where it is shown.
#define N_(text) text

namespace orvel::text {

// The text in the interface language.
std::string tx(const char* english);
// The plural form for `count` ("{0} word" / "{0} words"); the count is not filled in.
std::string txn(const char* one, const char* many, long long count);
// For one English text that needs two translations ("Polish" the verb and the feature).
std::string txc(const char* context, const char* english);
// Puts the values in place of "{0}", "{1}" … of a translated format.
std::string fill(const std::string& format, const std::vector<std::string>& values);

// One language's compiled catalog.
class InterfaceCatalog {
public:
    // Reads a compiled catalog (.mo); none when the file is missing or malformed.
    static std::shared_ptr<const InterfaceCatalog> read(const std::filesystem::path& file);

    std::optional<std::string> text(std::string_view english) const;
    std::optional<std::string> plural(std::string_view one, long long count) const;
    std::optional<std::string> inContext(std::string_view context, std::string_view english) const;
    // The index of the plural form for `count` from the catalog's "Plural-Forms" rule.
    std::size_t pluralIndex(long long count) const;

    struct PluralRule;

private:
    std::map<std::string, std::vector<std::string>, std::less<>> entries_;
    std::shared_ptr<const PluralRule> rule_;
};

// Which catalog this process speaks, and where catalogs are found.
struct InterfaceText {
    // The folders searched for <language>/LC_MESSAGES/orvel.mo: ORVEL_LOCALE_DIR, the resources of
    // the bundle the program runs from, the installed share/locale beside the program, and the
    // build tree's catalogs.
    static std::vector<std::filesystem::path> catalogFolders();
    // The catalog of a language folder ("de", "zh-Hans"); none when no catalog exists.
    static std::shared_ptr<const InterfaceCatalog> catalog(const std::string& language);
    // Makes `language` the interface language of this process; none (or a language without a
    // catalog) means English. Returns whether a catalog was found.
    static bool use(const std::optional<std::string>& language);
    static std::shared_ptr<const InterfaceCatalog> current();
    // The language folder of the catalog in use ("de", "zh-Hans"); none while English shows.
    static std::optional<std::string> language();
};

}  // namespace orvel::text
