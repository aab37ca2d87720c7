// The one way the bias code splits a text into terms: maximal runs of Unicode letters, numbers and
// the hyphen-minus; every other character separates runs.
#pragma once

#include <string>
#include <vector>

namespace orvel::dictionary {

std::vector<std::u32string> termRuns(const std::string& utf8);

}  // namespace orvel::dictionary
