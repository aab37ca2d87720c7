// Word errors of a transcript against the words spoken, for tests and benchmarks that judge the real
// recogniser: lower-case words compared by edit distance.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace orvel::testsupport {

// Words of a text for comparison: lower case, letters and apostrophes only.
inline std::vector<std::string> plainWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Substitutions, insertions and deletions per spoken word.
inline double wordErrorRate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<std::vector<std::size_t>> d(ref.size() + 1, std::vector<std::size_t>(hyp.size() + 1));
    for (std::size_t i = 0; i <= ref.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= hyp.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        }
    }
    return static_cast<double>(d[ref.size()][hyp.size()]) / static_cast<double>(std::max<std::size_t>(ref.size(), 1));
}

inline double wordErrorRate(const std::string& spoken, const std::string& heard) {
    return wordErrorRate(plainWords(spoken), plainWords(heard));
}

// The words of `ref` a transcript left out: those with no counterpart in an alignment of the fewest
// edits (a word heard otherwise is a substitution, not a word left out).
inline std::size_t wordsLeftOut(const std::string& reference, const std::string& transcript) {
    const std::vector<std::string> ref = plainWords(reference), hyp = plainWords(transcript);
    struct Cell {
        std::size_t edits = 0, leftOut = 0;
        bool operator<(const Cell& other) const {
            return edits != other.edits ? edits < other.edits : leftOut < other.leftOut;
        }
    };
    std::vector<std::vector<Cell>> d(ref.size() + 1, std::vector<Cell>(hyp.size() + 1));
    for (std::size_t i = 0; i <= ref.size(); ++i) d[i][0] = {i, i};
    for (std::size_t j = 0; j <= hyp.size(); ++j) d[0][j] = {j, 0};
    for (std::size_t i = 1; i <= ref.size(); ++i) {
        for (std::size_t j = 1; j <= hyp.size(); ++j) {
            const Cell& diagonal = d[i - 1][j - 1];
            d[i][j] = std::min({Cell{d[i - 1][j].edits + 1, d[i - 1][j].leftOut + 1},
                                Cell{d[i][j - 1].edits + 1, d[i][j - 1].leftOut},
                                Cell{diagonal.edits + (ref[i - 1] == hyp[j - 1] ? 0 : 1), diagonal.leftOut}});
        }
    }
    return d[ref.size()][hyp.size()].leftOut;
}

// For each word of `ref`, the index of the word of `hyp` an alignment of the fewest edits pairs it
// with when the two are the same word, or -1 (left out or heard otherwise).
inline std::vector<long> alignedWords(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    std::vector<std::vector<std::size_t>> d(ref.size() + 1, std::vector<std::size_t>(hyp.size() + 1));
    for (std::size_t i = 0; i <= ref.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= hyp.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= ref.size(); ++i)
        for (std::size_t j = 1; j <= hyp.size(); ++j)
            d[i][j] =
                std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    std::vector<long> paired(ref.size(), -1);
    for (std::size_t i = ref.size(), j = hyp.size(); i > 0 || j > 0;) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)) {
            if (ref[i - 1] == hyp[j - 1]) paired[i - 1] = static_cast<long>(j - 1);
            --i, --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    return paired;
}

}  // namespace orvel::testsupport
