// Finding English left in a translated interface: in German, words of an English interface that
// German does not share; in Chinese, any Latin word but names, units and key names. Host and file
// names ("updates.orvelapp.com", "program.log") and paths are the user's or the system's, not texts.
#pragma once

#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/accessibility_tree.h"

namespace orvel::testsupport {

inline std::vector<std::string> englishWordsIn(const std::string& language, const std::string& text,
                                               const std::set<std::string>& userWords = {}) {
    static const std::set<std::string> english = {
        "the",     "and",      "you",        "your",      "with",  "show",    "files",   "file",    "check",
        "now",     "settings", "general",    "launch",    "when",  "privacy", "policy",  "notices", "undo",
        "got",     "move",     "up",         "down",      "look",  "open",    "save",    "cancel",  "size",
        "date",    "modified", "type",       "directory", "back",  "forward", "parent",  "detail",  "list",
        "view",    "folder",   "create",     "choose",    "all",   "of",      "is",      "are",     "this",
        "that",    "for",      "from",       "copy",      "paste", "delete",  "select",  "redo",    "cut",
        "ctrl",    "another",  "dictionary", "could",     "not",   "added",   "learned", "feed",    "automatically",
        "updates", "backup",   "manager",    "startup"};
    static const std::set<std::string> latinInChinese = {"Orvel", "JSON", "Ctrl", "Alt", "Shift",
                                                         "Super", "Esc",  "KB",   "MB",  "GB"};
    // Paths, host names and file names are not interface texts.
    static const std::regex names(R"((/[^\s]*)|([*A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)+))");
    const std::string plain = std::regex_replace(text, names, " ");
    std::vector<std::string> found;
    std::string word;
    auto flush = [&] {
        if (word.empty() || userWords.count(word)) {
            word.clear();
            return;
        }
        std::string lower = word;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool chinese = language.rfind("zh", 0) == 0;
        // German shares "Feed", "Updates" and "Backup" with English as loan words.
        const bool germanLoan = language == "de" && (lower == "feed" || lower == "updates" || lower == "backup");
        if (chinese ? (word.size() > 1 && !latinInChinese.count(word)) : (english.count(lower) && !germanLoan))
            found.push_back(word);
        word.clear();
    };
    // A hyphen joins a compound ("Open-Source-Lizenzen"): one word.
    for (const char c : plain) {
        if (std::isalpha(static_cast<unsigned char>(c)) || (c == '-' && !word.empty()))
            word += c;
        else
            flush();
    }
    flush();
    return found;
}

// Each English word among the names the process shows on screen, with the name it sits in.
inline std::vector<std::string> englishOnScreen(AccessibilityTree& tree, pid_t pid, const std::string& language) {
    std::vector<std::string> found;
    for (const auto& element : tree.find(pid, "")) {
        if (!element.onScreen()) continue;
        // A file list's rows name the user's files.
        if (element.role == "table cell" || element.role == "list item" || element.role == "tree item") continue;
        for (const auto& word : englishWordsIn(language, element.name))
            found.push_back(word + " in \"" + element.name + "\" (" + element.role + ")");
    }
    return found;
}

}  // namespace orvel::testsupport
