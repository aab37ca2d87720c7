// The order a file browser sorts names in (case does not separate words, digit runs compare by value)
// and the containment test that ignores case and accents: the comparisons of the dictionary's lists.
#pragma once

#include <string>

namespace orvel::dictionary {

struct LocalizedStandard {
    // Negative, zero or positive, like strcmp, in the current locale's collation with numeric runs.
    static int compare(const std::string& a, const std::string& b);
    static bool less(const std::string& a, const std::string& b) { return compare(a, b) < 0; }
    // Whether `text` contains `part`, ignoring case and diacritics.
    static bool contains(const std::string& text, const std::string& part);
};

}  // namespace orvel::dictionary
