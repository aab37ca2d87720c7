// Corrects a new mis-hearing of a term the user's rewrite rules have corrected several times: when
// three or more different misheard spellings lead to one Latin-script term, a Latin word that sounds
// like the term or one of those spellings is written as the term. Real words, protected terms,
// parts of addresses and file names, and words the user dictates often are never touched.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/textcleanup/rewrite_rule_source.h"

namespace orvel::textcleanup {

struct SoundAlikeRewrite {
    struct Rule {
        std::vector<std::string> triggers;  // the misheard spellings
        std::string replacement;
        bool isEnabled = true;
    };
    // The sound key of one spelling.
    struct Reference {
        char32_t firstSound = U' ';
        std::u32string skeleton;
        std::u32string sound;
    };
    struct Target {
        std::string replacement;
        std::vector<Reference> references;
    };

    using IsWord = std::function<bool(const std::string&)>;
    using EarlierDictations = std::function<int(const std::string&)>;

    // `knownTerms` are lower-cased protected terms (the vocabulary); `earlierDictations` tells how many
    // stored dictations already hold a word.
    static std::string apply(const std::string& text, const std::vector<Rule>& rules,
                             const std::set<std::string>& knownTerms, const IsWord& isWord,
                             const EarlierDictations& earlierDictations);

    // One rule per stored rewrite rule, its trigger split at commas like the word replacements do.
    static std::vector<Rule> rulesFrom(const std::vector<RewriteRule>& rules);

    static std::vector<Target> targets(const std::vector<Rule>& rules, const IsWord& isWord);
    static std::set<std::string> protectedTerms(const std::vector<Rule>& rules,
                                                const std::set<std::string>& knownTerms);
    static std::string ascii(const std::string& word);
    static std::u32string skeleton(const std::string& word);
    static char32_t firstSound(const std::string& word);
    static std::u32string soundSpelling(const std::string& word);
    static double distance(const std::u32string& a, const std::u32string& b);
};

}  // namespace orvel::textcleanup
