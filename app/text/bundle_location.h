// Where the bundle a program runs from lies: the folder holding Contents/MacOS/<program>, whatever
// it is named (a copied or renamed bundle), else the nearest folder named "*.app" above the program.
#pragma once

#include <filesystem>
#include <optional>

namespace orvel::text {

// None when the program does not run from a bundle.
std::optional<std::filesystem::path> bundleOf(const std::filesystem::path& executable);

}  // namespace orvel::text
